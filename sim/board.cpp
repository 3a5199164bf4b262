#include "board.h"

#include <algorithm>
#include <csignal>
#include <ostream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {
namespace {

// Pin modes and resistor settings as the library numbers them.
constexpr int kModeOutput = 1;
constexpr int kPudDown = 1;
constexpr int kPudUp = 2;

}  // namespace

bool Call::operator==(const Call& other) const
{
    return function == other.function && args == other.args && result == other.result;
}

std::ostream& operator<<(std::ostream& out, const Call& call)
{
    const bool i2c = call.function.rfind("wiringPiI2C", 0) == 0;
    out << call.function << '(';
    for (size_t n = 0; n < call.args.size(); ++n) {
        if (n > 0) {
            out << ", ";
        }
        // Register numbers and data read best in hex.
        if (i2c && n > 0) {
            out << "0x" << std::hex << std::uppercase << call.args[n] << std::dec << std::nouppercase;
        } else {
            out << call.args[n];
        }
    }
    out << ')';
    if (call.result) {
        out << " -> " << *call.result;
    }
    return out;
}

namespace {
Settings virtual_board()
{
    Settings s;
    s.clock = ClockKind::Virtual;
    return s;
}
}  // namespace

Board::Board() : Board(virtual_board()) {}

Board::Board(const Settings& settings)
    : clock_(settings.clock == ClockKind::Virtual
                 ? std::unique_ptr<Clock>(std::make_unique<VirtualClock>())
                 : std::unique_ptr<Clock>(std::make_unique<RealClock>(settings.time_scale))),
      sensor_([this](uint64_t at_us) { return scene_.light_at(at_us, light_fraction()); },
              settings.sensor_id),
      setup_fails_(settings.setup_fails),
      sigint_at_call_(settings.sigint_at_call),
      sigint_at_ms_(settings.sigint_at_ms)
{
    if (settings.scene) {
        scene_.set_fixed(*settings.scene);
    }
    scene_.set_reflectance(settings.reflectance);
    set_fault_rate(settings.fault_rate, settings.fault_seed, settings.fault_from_ms, settings.fault_until_ms);
}

Board::~Board() = default;

VirtualClock& Board::virtual_clock()
{
    return dynamic_cast<VirtualClock&>(*clock_);
}

void Board::set_fault_rate(double rate, uint32_t seed, uint64_t from_ms, std::optional<uint64_t> until_ms)
{
    fault_rate_ = rate;
    fault_rng_.seed(seed);
    fault_from_ms_ = from_ms;
    fault_until_ms_ = until_ms;
}

void Board::begin_call()
{
    ++call_count_;
    if (sigint_at_call_ && *sigint_at_call_ == call_count_) {
        std::raise(SIGINT);
    }
}

void Board::log(const char* function, std::vector<long long> args, std::optional<long long> result)
{
    if (logging_) {
        calls_.push_back({function, std::move(args), result});
    }
}

void Board::sync()
{
    sensor_.advance_to(clock_->now_us());
}

double Board::light_fraction() const
{
    auto it = pwm_.find(kLightPin);
    if (it == pwm_.end() || it->second.range <= 0) {
        return 0.0;
    }
    return static_cast<double>(it->second.value) / it->second.range;
}

int Board::wiringPiSetupGpio()
{
    begin_call();
    const int result = setup_fails_ ? -1 : 0;
    log("wiringPiSetupGpio", {}, result);
    return result;
}

int Board::wiringPiI2CSetup(int dev_id)
{
    begin_call();
    // A real descriptor, so that the program may close it like the library's;
    // its inode tells it from whatever later reuses the number.
    int fd = memfd_create("sim-i2c", MFD_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0) {
        handles_[fd] = Handle{dev_id, static_cast<unsigned long>(st.st_ino), ++handles_opened_};
    } else if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    log("wiringPiI2CSetup", {dev_id}, fd);
    return fd;
}

Tcs34725Model* Board::device_for_transfer(int fd)
{
    auto it = handles_.find(fd);
    if (it == handles_.end()) {
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<unsigned long>(st.st_ino) != it->second.inode) {
        handles_.erase(it);  // closed by the program
        return nullptr;
    }
    if (fail_next_ > 0) {
        --fail_next_;
        return nullptr;
    }
    const uint64_t now_ms = clock_->now_us() / 1000;
    if (fault_rate_ > 0 && now_ms >= fault_from_ms_ && (!fault_until_ms_ || now_ms < *fault_until_ms_)) {
        const double draw = static_cast<double>(fault_rng_()) / 4294967296.0;
        if (draw < fault_rate_) {
            return nullptr;
        }
    }
    if (it->second.address != Tcs34725Model::kAddress) {
        return nullptr;  // nobody answers at this address
    }
    sync();
    return &sensor_;
}

int Board::wiringPiI2CReadReg8(int fd, int reg)
{
    begin_call();
    Tcs34725Model* dev = device_for_transfer(fd);
    const int result = dev ? dev->read_byte(static_cast<uint8_t>(reg)) : -1;
    log("wiringPiI2CReadReg8", {fd, reg}, result);
    return result;
}

int Board::wiringPiI2CReadReg16(int fd, int reg)
{
    begin_call();
    Tcs34725Model* dev = device_for_transfer(fd);
    const int result = dev ? dev->read_word(static_cast<uint8_t>(reg)) : -1;
    log("wiringPiI2CReadReg16", {fd, reg}, result);
    return result;
}

int Board::wiringPiI2CWriteReg8(int fd, int reg, int data)
{
    begin_call();
    Tcs34725Model* dev = device_for_transfer(fd);
    const bool acked = dev && dev->write_byte(static_cast<uint8_t>(reg), static_cast<uint8_t>(data));
    const int result = acked ? 0 : -1;
    log("wiringPiI2CWriteReg8", {fd, reg, data}, result);
    return result;
}

int Board::wiringPiI2CWriteReg16(int fd, int reg, int data)
{
    begin_call();
    Tcs34725Model* dev = device_for_transfer(fd);
    const bool acked = dev && dev->write_word(static_cast<uint8_t>(reg), static_cast<uint16_t>(data));
    const int result = acked ? 0 : -1;
    log("wiringPiI2CWriteReg16", {fd, reg, data}, result);
    return result;
}

void Board::pinMode(int pin, int mode)
{
    begin_call();
    if (pin >= 0 && pin < kPinCount) {
        pins_[pin].mode = mode;
    }
    log("pinMode", {pin, mode}, std::nullopt);
}

void Board::pullUpDnControl(int pin, int pud)
{
    begin_call();
    if (pin >= 0 && pin < kPinCount) {
        pins_[pin].pud = pud;
    }
    log("pullUpDnControl", {pin, pud}, std::nullopt);
}

int Board::pin_level(int pin)
{
    if (pin < 0 || pin >= kPinCount) {
        return 0;
    }
    if (pin == kInterruptPin) {
        sync();
        if (sensor_.interrupt_asserted()) {
            return 0;  // open-drain output pulls the line low
        }
    }
    // An undriven line follows its resistor; without one it reads low.
    return pins_[pin].pud == kPudUp ? 1 : 0;
}

int Board::interrupt_line()
{
    return pin_level(kInterruptPin);
}

int Board::digitalRead(int pin)
{
    begin_call();
    const int level = pin_level(pin);
    log("digitalRead", {pin}, level);
    return level;
}

int Board::softPwmCreate(int pin, int value, int range)
{
    begin_call();
    int result = -1;
    if (pin >= 0 && pin < kPinCount && range > 0) {
        sync();  // light up to now was at the old duty
        pwm_[pin] = Pwm{std::clamp(value, 0, range), range};
        pins_[pin].mode = kModeOutput;
        result = 0;
    }
    log("softPwmCreate", {pin, value, range}, result);
    return result;
}

void Board::softPwmWrite(int pin, int value)
{
    begin_call();
    auto it = pwm_.find(pin);
    if (it != pwm_.end()) {
        sync();
        it->second.value = std::clamp(value, 0, it->second.range);
    }
    log("softPwmWrite", {pin, value}, std::nullopt);
}

void Board::delay(unsigned int ms)
{
    begin_call();
    log("delay", {static_cast<long long>(ms)}, std::nullopt);
    clock_->sleep_ms(ms);
    if (sigint_at_ms_ && clock_->now_us() >= *sigint_at_ms_ * 1000) {
        sigint_at_ms_.reset();
        std::raise(SIGINT);
    }
}

unsigned int Board::millis()
{
    begin_call();
    const auto ms = static_cast<unsigned int>(clock_->now_us() / 1000);
    log("millis", {}, ms);
    return ms;
}

std::optional<int> Board::pwm_duty(int pin) const
{
    auto it = pwm_.find(pin);
    if (it == pwm_.end()) {
        return std::nullopt;
    }
    return it->second.value;
}

std::optional<int> Board::handle_for(int dev_id) const
{
    std::optional<int> newest;
    uint64_t newest_serial = 0;
    for (const auto& [fd, handle] : handles_) {
        if (handle.address == dev_id && handle.serial > newest_serial) {
            newest = fd;
            newest_serial = handle.serial;
        }
    }
    return newest;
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
