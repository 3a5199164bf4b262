// The simulated board: GPIO pins, software PWM, the I2C bus with the colour
// sensor on it, a clock, and the record of every library call.
#ifndef SIM_BOARD_H
#define SIM_BOARD_H

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "clock.h"
#include "scene.h"
#include "settings.h"
#include "tcs34725_model.h"

namespace sim {

// One library call as the program made it.
struct Call {
    std::string function;
    std::vector<long long> args;
    std::optional<long long> result;  // empty for calls that return nothing

    bool operator==(const Call& other) const;
    bool operator!=(const Call& other) const { return !(*this == other); }
};
std::ostream& operator<<(std::ostream& out, const Call& call);

class Board {
public:
    static constexpr int kPinCount = 54;   // Broadcom GPIO 0..53
    static constexpr int kLightPin = 18;   // the lamp the sensor sees
    static constexpr int kInterruptPin = 17;  // wired to the sensor's INT output

    // A board on a virtual clock with the sensor's power-on registers.
    Board();
    explicit Board(const Settings& settings);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // The library, call by call.
    int wiringPiSetupGpio();
    int wiringPiI2CSetup(int dev_id);
    int wiringPiI2CReadReg8(int fd, int reg);
    int wiringPiI2CReadReg16(int fd, int reg);
    int wiringPiI2CWriteReg8(int fd, int reg, int data);
    int wiringPiI2CWriteReg16(int fd, int reg, int data);
    void pinMode(int pin, int mode);
    void pullUpDnControl(int pin, int pud);
    int digitalRead(int pin);
    int softPwmCreate(int pin, int value, int range);
    void softPwmWrite(int pin, int value);
    void delay(unsigned int ms);
    // Board time in whole milliseconds, wrapping at 2^32 like the library's.
    unsigned int millis();

    // Knobs and views for tests.
    Tcs34725Model& sensor() { return sensor_; }
    Scene& scene() { return scene_; }
    Clock& clock() { return *clock_; }
    // Only valid on a board with a virtual clock.
    VirtualClock& virtual_clock();
    const std::vector<Call>& calls() const { return calls_; }
    void clear_calls() { calls_.clear(); }
    void set_logging(bool on) { logging_ = on; }
    void set_setup_fails(bool fails) { setup_fails_ = fails; }
    // The next n I2C transfers fail with -1 and do not reach the device.
    void fail_next_transfers(int n) { fail_next_ = n; }
    // Every transfer fails with probability rate while board time is in
    // [from_ms, until_ms).
    void set_fault_rate(double rate, uint32_t seed, uint64_t from_ms = 0,
                        std::optional<uint64_t> until_ms = std::nullopt);
    // Bring the sensor's registers and the interrupt line up to board time now.
    void sync();
    // Level on the interrupt pin as the board sees it, without a logged call.
    int interrupt_line();
    std::optional<int> pwm_duty(int pin) const;
    // The handle currently open for an I2C address, if any.
    std::optional<int> handle_for(int dev_id) const;
    uint64_t library_calls() const { return call_count_; }

private:
    struct Pin {
        int mode = 0;  // INPUT after reset
        int pud = 0;   // no resistor
    };
    struct Pwm {
        int value = 0;
        int range = 100;
    };
    struct Handle {
        int address;
        unsigned long inode;  // tells our descriptor from a reused number
        uint64_t serial;      // order of opening
    };

    void begin_call();
    void log(const char* function, std::vector<long long> args, std::optional<long long> result);
    // The device behind fd, or nullptr when the transfer must fail.
    Tcs34725Model* device_for_transfer(int fd);
    int pin_level(int pin);
    double light_fraction() const;

    std::unique_ptr<Clock> clock_;
    Scene scene_;
    Tcs34725Model sensor_;
    std::array<Pin, kPinCount> pins_{};
    std::map<int, Pwm> pwm_;
    std::map<int, Handle> handles_;
    uint64_t handles_opened_ = 0;
    std::vector<Call> calls_;
    bool logging_ = true;
    bool setup_fails_ = false;
    int fail_next_ = 0;
    double fault_rate_ = 0.0;
    uint64_t fault_from_ms_ = 0;
    std::optional<uint64_t> fault_until_ms_;
    std::mt19937 fault_rng_;
    uint64_t call_count_ = 0;
    std::optional<uint64_t> sigint_at_call_;
    std::optional<uint64_t> sigint_at_ms_;
};

// The board behind the library functions. Made on first use with a virtual
// clock unless install_board put another one in place.
Board& board();
// Replace the board behind the library; returns the new one.
Board& install_board(std::unique_ptr<Board> next);

}  // namespace sim

#endif
