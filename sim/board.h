// The simulated board: the I2C bus with the colour sensor on it, the GPIO
// pins and PWM, a clock, and the record of every library call, composed
// behind the library's calls. One board at a time answers the library.
#ifndef SIM_BOARD_H
#define SIM_BOARD_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus_faults.h"
#include "call_log.h"
#include "clock.h"
#include "gpio.h"
#include "i2c_bus.h"
#include "power_cycles.h"
#include "register_pokes.h"
#include "scene.h"
#include "settings.h"
#include "tcs34725_model.h"

namespace sim {

class Board {
public:
    static constexpr int kLightPin = 18;      // the lamp the sensor sees
    static constexpr int kInterruptPin = 17;  // wired to the sensor's INT output

    // A board on a virtual clock with the sensor's power-on registers.
    Board();
    explicit Board(const Settings& settings);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // The library, call by call. Every call is counted and recorded; the
    // I2C calls return -1 with errno set when they fail (rule in i2c_bus.h).
    // wiringPiSetupGpio: 0, or -1 with errno EACCES when set to fail.
    int wiringPiSetupGpio();
    // A handle for dev_id. When the bus cannot be opened it writes "Unable to
    // open I2C device: <reason>" on standard error and ends the process with
    // status 1, as the library does by default; in return-codes mode it
    // returns -1 with errno instead.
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

    // The parts, for tests.
    Tcs34725Model& sensor() { return sensor_; }
    Scene& scene() { return scene_; }
    Clock& clock() { return *clock_; }
    // Only valid on a board with a virtual clock.
    VirtualClock& virtual_clock();
    I2cBus& bus() { return bus_; }
    BusFaults& faults() { return faults_; }
    Gpio& gpio() { return gpio_; }
    CallLog& call_log() { return log_; }

    // Shortcuts and knobs for tests.
    const std::vector<Call>& calls() const { return log_.calls(); }
    void clear_calls() { log_.clear(); }
    void set_logging(bool on) { log_.set_keeping(on); }
    void set_setup_fails(bool fails) { setup_fails_ = fails; }
    void set_return_codes(bool on) { return_codes_ = on; }
    // Bring the sensor's registers and the interrupt line up to board time now.
    void sync();
    // Level on the interrupt pin as the board sees it, without a logged call.
    int interrupt_line();
    std::optional<int> pwm_duty(int pin) const { return gpio_.pwm_duty(pin); }
    // The handle currently open for an I2C address, if any.
    std::optional<int> handle_for(int dev_id) const { return bus_.handle_for(dev_id); }
    uint64_t library_calls() const { return log_.count(); }
    // What the program has left on the board, as one line: the light's duty
    // and the sensor registers the program writes.
    std::string describe_state() const;

private:
    // Counts the call, power-cycles the sensor or pokes its registers when
    // their time has come, and stops or interrupts the process where told to.
    void begin_call();
    int i2c_call(const char* function, int fd, I2cOp op, int reg, int data);

    std::unique_ptr<Clock> clock_;
    Scene scene_;
    Tcs34725Model sensor_;
    BusFaults faults_;
    I2cBus bus_;
    Gpio gpio_;
    CallLog log_;
    bool setup_fails_ = false;
    bool return_codes_ = false;
    std::optional<uint64_t> sigint_at_call_;
    std::optional<uint64_t> sigint_at_ms_;
    int stop_signal_;
    PowerCycles power_cycles_;
    RegisterPokes pokes_;
    std::optional<uint64_t> pause_at_call_;
};

// The board behind the library functions. Made on first use with a virtual
// clock unless install_board put another one in place.
Board& board();
// Replace the board behind the library; returns the new one.
Board& install_board(std::unique_ptr<Board> next);

}  // namespace sim

#endif
