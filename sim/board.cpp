#include "board.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

Settings virtual_board()
{
    Settings s;
    s.clock = ClockKind::Virtual;
    return s;
}

std::unique_ptr<Clock> make_clock(const Settings& settings)
{
    if (settings.clock == ClockKind::Virtual) {
        return std::make_unique<VirtualClock>();
    }
    return std::make_unique<RealClock>(settings.time_scale);
}

}  // namespace

Board::Board() : Board(virtual_board()) {}

Board::Board(const Settings& settings)
    : clock_(make_clock(settings)),
      sensor_([this](uint64_t at_us) { return scene_.light_at(at_us, gpio_.pwm_fraction(kLightPin)); },
              settings.sensor_id),
      bus_(*clock_, faults_),
      setup_fails_(settings.setup_fails),
      return_codes_(settings.return_codes),
      sigint_at_call_(settings.sigint_at_call),
      sigint_at_ms_(settings.sigint_at_ms),
      stop_signal_(settings.stop_signal),
      power_cycles_(settings.reset_at_ms, settings.reset_every_ms, settings.reset_at_call),
      pokes_(settings.poke_at_ms.value_or(0), settings.poke),
      pause_at_call_(settings.pause_at_call)
{
    if (settings.scene) {
        scene_.set_fixed(*settings.scene);
    }
    scene_.set_reflectance(settings.reflectance);
    faults_.set_rate(settings.fault_rate, settings.fault_seed, settings.fault_from_ms, settings.fault_until_ms,
                     settings.fault_error);
    bus_.set_present(!settings.no_bus);
    bus_.attach(Tcs34725Model::kAddress, sensor_);
    gpio_.wire_open_drain(kInterruptPin, [this] {
        sync();
        return sensor_.interrupt_asserted();
    });
}

Board::~Board() = default;

VirtualClock& Board::virtual_clock()
{
    return dynamic_cast<VirtualClock&>(*clock_);
}

void Board::begin_call()
{
    const uint64_t n = log_.begin();
    const auto reset_at_us = power_cycles_.due(n, clock_->now_us());
    const auto poke_at_us = pokes_.due(clock_->now_us());
    const auto reset = [&] {
        // Conversions up to the reset complete; none after it.
        sensor_.advance_to(*reset_at_us);
        sensor_.power_on_reset();
        log_.trace_note("sensor power-cycled at " + std::to_string(*reset_at_us / 1000) + " ms");
    };
    const auto poke = [&] {
        // As a write from another bus master: conversions up to then complete
        // with the old values.
        sensor_.advance_to(*poke_at_us);
        for (const Poke& p : pokes_.pokes()) {
            sensor_.write_byte(Tcs34725Model::kCommand | p.reg, p.value);
        }
        log_.trace_note("registers poked at " + std::to_string(*poke_at_us / 1000) + " ms: " + pokes_.describe());
    };
    // Both within one wait: in the order of their times.
    if (reset_at_us && poke_at_us && *poke_at_us <= *reset_at_us) {
        poke();
        reset();
    } else {
        if (reset_at_us) {
            reset();
        }
        if (poke_at_us) {
            poke();
        }
    }
    if (pause_at_call_ && *pause_at_call_ == n) {
        std::raise(SIGSTOP);
    }
    if (sigint_at_call_ && *sigint_at_call_ == n) {
        std::raise(stop_signal_);
    }
}

void Board::sync()
{
    sensor_.advance_to(clock_->now_us());
}

int Board::interrupt_line()
{
    return gpio_.level(kInterruptPin);
}

int Board::wiringPiSetupGpio()
{
    begin_call();
    int result = 0;
    if (setup_fails_) {
        errno = EACCES;  // what a board without access to the GPIO block gives
        result = -1;
    }
    log_.record("wiringPiSetupGpio", {}, result);
    return result;
}

int Board::wiringPiI2CSetup(int dev_id)
{
    begin_call();
    const int fd = bus_.open(dev_id);
    log_.record("wiringPiI2CSetup", {dev_id}, fd);
    if (fd < 0 && !return_codes_) {
        std::fprintf(stderr, "Unable to open I2C device: %s\n", std::strerror(errno));
        std::exit(EXIT_FAILURE);
    }
    return fd;
}

int Board::i2c_call(const char* function, int fd, I2cOp op, int reg, int data)
{
    begin_call();
    const int result = bus_.transfer(fd, op, reg, data);
    log_.record(function, is_write(op) ? std::vector<long long>{fd, reg, data} : std::vector<long long>{fd, reg},
                result);
    return result;
}

int Board::wiringPiI2CReadReg8(int fd, int reg)
{
    return i2c_call("wiringPiI2CReadReg8", fd, I2cOp::ReadByte, reg, 0);
}

int Board::wiringPiI2CReadReg16(int fd, int reg)
{
    return i2c_call("wiringPiI2CReadReg16", fd, I2cOp::ReadWord, reg, 0);
}

int Board::wiringPiI2CWriteReg8(int fd, int reg, int data)
{
    return i2c_call("wiringPiI2CWriteReg8", fd, I2cOp::WriteByte, reg, data);
}

int Board::wiringPiI2CWriteReg16(int fd, int reg, int data)
{
    return i2c_call("wiringPiI2CWriteReg16", fd, I2cOp::WriteWord, reg, data);
}

void Board::pinMode(int pin, int mode)
{
    begin_call();
    gpio_.set_mode(pin, mode);
    log_.record("pinMode", {pin, mode}, std::nullopt);
}

void Board::pullUpDnControl(int pin, int pud)
{
    begin_call();
    gpio_.set_pull(pin, pud);
    log_.record("pullUpDnControl", {pin, pud}, std::nullopt);
}

int Board::digitalRead(int pin)
{
    begin_call();
    const int level = gpio_.level(pin);
    log_.record("digitalRead", {pin}, level);
    return level;
}

int Board::softPwmCreate(int pin, int value, int range)
{
    begin_call();
    sync();  // light up to now was at the old duty
    const int result = gpio_.pwm_create(pin, value, range);
    log_.record("softPwmCreate", {pin, value, range}, result);
    return result;
}

void Board::softPwmWrite(int pin, int value)
{
    begin_call();
    if (gpio_.has_pwm(pin)) {
        sync();
        gpio_.pwm_write(pin, value);
    }
    log_.record("softPwmWrite", {pin, value}, std::nullopt);
}

void Board::delay(unsigned int ms)
{
    begin_call();
    log_.record("delay", {static_cast<long long>(ms)}, std::nullopt);
    clock_->sleep_ms(ms);
    if (sigint_at_ms_ && clock_->now_us() >= *sigint_at_ms_ * 1000) {
        sigint_at_ms_.reset();
        std::raise(stop_signal_);
    }
}

unsigned int Board::millis()
{
    begin_call();
    const auto ms = static_cast<unsigned int>(clock_->now_us() / 1000);
    log_.record("millis", {}, ms);
    return ms;
}

std::string Board::describe_state() const
{
    char text[200];
    const auto duty = gpio_.pwm_duty(kLightPin);
    char light[40];
    if (duty) {
        std::snprintf(light, sizeof light, "light %d of %d", *duty, *gpio_.pwm_range(kLightPin));
    } else {
        std::snprintf(light, sizeof light, "light without PWM");
    }
    std::snprintf(text, sizeof text,
                  "%s, ENABLE 0x%02X, ATIME 0x%02X, CONTROL 0x%02X, PERS 0x%02X, AILT 0x%04X, AIHT 0x%04X", light,
                  sensor_.reg(Tcs34725Model::kEnable), sensor_.reg(Tcs34725Model::kAtime),
                  sensor_.reg(Tcs34725Model::kControl), sensor_.reg(Tcs34725Model::kPers),
                  sensor_.word(Tcs34725Model::kAiltl), sensor_.word(Tcs34725Model::kAihtl));
    return text;
}

namespace {
std::unique_ptr<Board>& board_slot()
{
    static std::unique_ptr<Board> slot;
    return slot;
}
}  // namespace

Board& board()
{
    auto& slot = board_slot();
    if (!slot) {
        slot = std::make_unique<Board>();
    }
    return *slot;
}

Board& install_board(std::unique_ptr<Board> next)
{
    auto& slot = board_slot();
    slot = std::move(next);
    return *slot;
}

}  // namespace sim
