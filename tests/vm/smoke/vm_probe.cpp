// Guest-side probe of the VM rig's devices, through the same interfaces the
// Linux board uses: libi2c's SMBus transfers on /dev/i2c-N, and the GPIO
// character device's v2 uAPI, with lines found by name across every chip.
//
//   vm_probe i2c-read DEVICE ADDRESS REGISTER byte|word      prints 0x.. value
//   vm_probe i2c-write DEVICE ADDRESS REGISTER byte|word VALUE
//   vm_probe gpio-find NAME                   prints "gpiochipN OFFSET"
//   vm_probe gpio-get NAME pull-up|pull-down|disabled|as-is   prints 0 or 1
//   vm_probe gpio-set NAME LEVEL [LEVEL...]   an output at the first level,
//                                             then each further one in turn
//
// Errors: one line "vm_probe: what failed: reason" on standard error, status 1;
// a malformed command line, status 2.
#include <linux/gpio.h>
#include <linux/i2c-dev.h>
extern "C" {
#include <i2c/smbus.h>
}

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Handed to the kernel with each line request, as the label under which the line is held.
constexpr char kConsumer[] = "vm_probe";

// Thrown when a system call or lookup fails; main prints it with the text for the errno value and
// exits with 1.
struct Failure {
  std::string what;
  int error;
};

// The default argument is evaluated at each call, so it picks up the errno the failing call left.
// Callers that hold the code elsewhere pass it explicitly.
[[noreturn]] void fail(const std::string& what, int error = errno) { throw Failure{what, error}; }

// Kept apart from Failure because main turns it into status 2 and there is no errno to explain.
struct UsageError {
  std::string message;
};

[[noreturn]] void usage(const std::string& message) { throw UsageError{message}; }

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  // The source is set to -1 so that just one of the two objects closes the descriptor.
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    // A failed open leaves -1 here, as does a move, and neither has anything to close.
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Fd open_device(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) fail("cannot open " + path);
  return fd;
}

// Base 0 lets the prefix choose the base: "0x48" gives 72, "72" gives 72 and "010" gives 8. The
// value must lie in 0..max.
unsigned long parse_number(const std::string& text, unsigned long max, const char* what) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  // Empty text needs its own test, since strtoul then stops at the terminator as if all was read.
  // errno catches overflow, and the minus sign is refused because strtoul would wrap a negative
  // number into a large unsigned one.
  if (text.empty() || *end != '\0' || errno != 0 || value > max || text[0] == '-')
    usage(std::string("bad ") + what + " '" + text + "'");
  return value;
}

// I2C ---------------------------------------------------------------------

struct Register {
  // The selected slave address belongs to this open descriptor, so it has to live as long as the
  // transfers that use it.
  Fd bus;
  unsigned char command;
  bool word;
};

// Checks the operands before opening the device, so a malformed address, register or width never
// touches the bus. Accepts a fifth operand, which i2c_write parses itself.
Register open_register(const std::vector<std::string>& args) {
  if (args.size() < 4) usage("i2c commands need DEVICE ADDRESS REGISTER byte|word");
  const auto address = parse_number(args[1], 0x7f, "address");
  const auto command = static_cast<unsigned char>(parse_number(args[2], 0xff, "register"));
  if (args[3] != "byte" && args[3] != "word") usage("width must be byte or word");
  Fd bus = open_device(args[0]);
  // Later SMBus calls on this descriptor go to this address. The kernel refuses it with EBUSY
  // while a driver is bound to the address.
  if (ioctl(bus.get(), I2C_SLAVE, address) < 0) fail("cannot select address " + args[1] + " on " + args[0]);
  return Register{std::move(bus), command, args[3] == "word"};
}

// libi2c returns the negative errno.
int checked(int result, const std::string& what) {
  // A result of -6 is reported as errno 6; zero and above pass through as data or success.
  if (result < 0) fail(what, -result);
  return result;
}

void i2c_read(const std::vector<std::string>& args) {
  if (args.size() != 4) usage("i2c-read DEVICE ADDRESS REGISTER byte|word");
  const Register reg = open_register(args);
  if (reg.word) {
    // SMBus sends the low byte first, so the bytes 0x34, 0x12 print as 0x1234.
    std::printf("0x%04x\n", checked(i2c_smbus_read_word_data(reg.bus.get(), reg.command), "word read failed"));
  } else {
    std::printf("0x%02x\n", checked(i2c_smbus_read_byte_data(reg.bus.get(), reg.command), "byte read failed"));
  }
}

void i2c_write(const std::vector<std::string>& args) {
  if (args.size() != 5) usage("i2c-write DEVICE ADDRESS REGISTER byte|word VALUE");
  const Register reg = open_register(args);
  // The limit depends on the width, so 0x100 is accepted for a word and refused for a byte, before
  // anything is written.
  const auto value = parse_number(args[4], reg.word ? 0xffff : 0xff, "value");
  if (reg.word) {
    checked(i2c_smbus_write_word_data(reg.bus.get(), reg.command, static_cast<__u16>(value)), "word write failed");
  } else {
    checked(i2c_smbus_write_byte_data(reg.bus.get(), reg.command, static_cast<__u8>(value)), "byte write failed");
  }
}

// GPIO --------------------------------------------------------------------

struct Line {
  std::string chip;  // e.g. gpiochip1
  unsigned offset;
};

std::vector<std::string> gpio_chips() {
  std::vector<std::string> chips;
  DIR* dev = opendir("/dev");
  if (dev == nullptr) fail("cannot list /dev");
  while (const dirent* entry = readdir(dev)) {
    if (std::strncmp(entry->d_name, "gpiochip", 8) == 0) chips.emplace_back(entry->d_name);
  }
  closedir(dev);
  // readdir gives no fixed order. Sorting as text makes the search repeatable, with gpiochip10
  // ahead of gpiochip2.
  std::sort(chips.begin(), chips.end());
  return chips;
}

// The first match wins if a name occurs twice. A chip that cannot be opened or queried ends the
// search with an error instead of being skipped.
std::optional<Line> find_line(const std::string& name) {
  for (const auto& chip : gpio_chips()) {
    const std::string path = "/dev/" + chip;
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("cannot open " + path);
    gpiochip_info info{};
    if (ioctl(fd.get(), GPIO_GET_CHIPINFO_IOCTL, &info) < 0) fail("cannot read the chip info of " + path);
    for (unsigned offset = 0; offset < info.lines; ++offset) {
      // Zeroed afresh for each query, because the kernel rejects nonzero padding.
      gpio_v2_line_info line{};
      line.offset = offset;
      if (ioctl(fd.get(), GPIO_V2_GET_LINEINFO_IOCTL, &line) < 0) fail("cannot read line info of " + path);
      if (name == line.name) return Line{chip, offset};
    }
  }
  return std::nullopt;
}

Line require_line(const std::string& name) {
  const auto line = find_line(name);
  // No system call failed here, so ENOENT is given in place of errno.
  if (!line) fail("no line named " + name, ENOENT);
  return *line;
}

// The returned descriptor holds the line, and closing it releases the line. The chip's own
// descriptor can close on return. An initial level is passed for outputs only.
Fd request_line(const Line& line, std::uint64_t flags, std::optional<int> initial) {
  const Fd chip = open_device("/dev/" + line.chip);
  gpio_v2_line_request request{};
  request.offsets[0] = line.offset;
  request.num_lines = 1;
  // The request was zeroed, so leaving out the last byte keeps the label terminated.
  std::strncpy(request.consumer, kConsumer, sizeof(request.consumer) - 1);
  request.config.flags = flags;
  if (initial) {
    request.config.num_attrs = 1;
    request.config.attrs[0].mask = 1;
    request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    request.config.attrs[0].attr.values = *initial ? 1 : 0;
  }
  if (ioctl(chip.get(), GPIO_V2_GET_LINE_IOCTL, &request) < 0)
    fail("cannot request line " + std::to_string(line.offset) + " of " + line.chip);
  return Fd(request.fd);
}

void gpio_find(const std::vector<std::string>& args) {
  if (args.size() != 1) usage("gpio-find NAME");
  const Line line = require_line(args[0]);
  std::printf("%s %u\n", line.chip.c_str(), line.offset);
}

void gpio_get(const std::vector<std::string>& args) {
  if (args.size() != 2) usage("gpio-get NAME pull-up|pull-down|disabled|as-is");
  // Stays 0 for as-is, so the request carries no bias flag and asks for no change.
  std::uint64_t bias = 0;
  if (args[1] == "pull-up") bias = GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
  else if (args[1] == "pull-down") bias = GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
  else if (args[1] == "disabled") bias = GPIO_V2_LINE_FLAG_BIAS_DISABLED;
  else if (args[1] != "as-is") usage("bad bias '" + args[1] + "'");
  const Fd request = request_line(require_line(args[0]), GPIO_V2_LINE_FLAG_INPUT | bias, std::nullopt);
  gpio_v2_line_values values{};
  values.mask = 1;
  if (ioctl(request.get(), GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0) fail("cannot read " + args[0]);
  std::printf("%d\n", static_cast<int>(values.bits & 1));
}

void gpio_set(const std::vector<std::string>& args) {
  if (args.size() < 2) usage("gpio-set NAME LEVEL [LEVEL...]");
  std::vector<int> levels;
  // Every level is parsed before the line is requested, so a bad one at the end leaves the line
  // untouched.
  for (std::size_t i = 1; i < args.size(); ++i) levels.push_back(static_cast<int>(parse_number(args[i], 1, "level")));
  const Fd request = request_line(require_line(args[0]), GPIO_V2_LINE_FLAG_OUTPUT, levels[0]);
  // The request already applied levels[0]. For levels 1 0 1 the line starts at 1, then this loop
  // sets 0 and 1 with no delay between them.
  for (std::size_t i = 1; i < levels.size(); ++i) {
    gpio_v2_line_values values{};
    values.mask = 1;
    values.bits = static_cast<std::uint64_t>(levels[i]);
    if (ioctl(request.get(), GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0) fail("cannot set " + args[0]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all(argv + 1, argv + argc);
  try {
    if (all.empty()) usage("a command is needed: i2c-read, i2c-write, gpio-find, gpio-get, gpio-set");
    const std::string& command = all[0];
    // Drops the command word, so args[0] is the first operand in every handler.
    const std::vector<std::string> args(all.begin() + 1, all.end());
    if (command == "i2c-read") i2c_read(args);
    else if (command == "i2c-write") i2c_write(args);
    else if (command == "gpio-find") gpio_find(args);
    else if (command == "gpio-get") gpio_get(args);
    else if (command == "gpio-set") gpio_set(args);
    else usage("unknown command '" + command + "'");
  } catch (const Failure& failure) {
    std::fprintf(stderr, "vm_probe: %s: %s\n", failure.what.c_str(), std::strerror(failure.error));
    return 1;
  } catch (const UsageError& error) {
    std::fprintf(stderr, "vm_probe: %s\n", error.message.c_str());
    return 2;
  }
  return 0;
}
