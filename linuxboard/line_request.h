// One GPIO line held by this process through the kernel's v2 line request:
// an input with a chosen bias, or an output.
#ifndef LINUXBOARD_LINE_REQUEST_H
#define LINUXBOARD_LINE_REQUEST_H

#include <cstdint>
#include <optional>
#include <string>

#include "linuxboard/unique_fd.h"

namespace linuxboard {

// Name the kernel shows as the holder of our lines (gpioinfo's consumer).
inline constexpr const char* kConsumer = "tcs34725-monitor";

enum class Bias { AsIs, PullUp, PullDown, Disabled };

class LineRequest {
public:
    // Requests line offset of the chip at chip_path as an input with the given
    // bias (AsIs leaves the chip's setting alone). Empty with errno set on
    // failure: the chip's open, or the request (EBUSY: someone holds the line).
    static std::optional<LineRequest> input(const std::string& chip_path, uint32_t offset, Bias bias);
    // Requests it as an output driven to initial_high.
    static std::optional<LineRequest> output(const std::string& chip_path, uint32_t offset, bool initial_high);

    // Makes the line an input with this bias. 0, or -1 with errno set.
    int set_input_bias(Bias bias);
    // The line's level: 1 high, 0 low, -1 with errno set.
    int read() const;
    // Drives an output line. 0, or -1 with errno set.
    int write(bool high) const;

private:
    explicit LineRequest(UniqueFd fd) : fd_(std::move(fd)) {}
    static std::optional<LineRequest> request(const std::string& chip_path, uint32_t offset, uint64_t flags,
                                              bool initial_high);
    UniqueFd fd_;
};

}  // namespace linuxboard

#endif
