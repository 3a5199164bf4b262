/*
 * Claims a single GPIO line from the kernel and then reads, drives or reconfigures it through the
 * descriptor that the claim returns. input and output differ only in the flags and level they hand
 * to request, which opens the chip just long enough to ask. The later calls work on fd_ alone and
 * need neither the chip's path nor the offset.
 */
#include "linuxboard/line_request.h"

#include <linux/gpio.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "linuxboard/gpio_chip.h"

namespace linuxboard {
namespace {

// Gives bits to combine with a direction flag; AsIs adds none.
uint64_t bias_flags(Bias bias)
{
    switch (bias) {
    case Bias::PullUp: return GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
    case Bias::PullDown: return GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
    case Bias::Disabled: return GPIO_V2_LINE_FLAG_BIAS_DISABLED;
    case Bias::AsIs: break;
    }
    return 0;
}

}  // namespace

std::optional<LineRequest> LineRequest::request(const std::string& chip_path, uint32_t offset, uint64_t flags,
                                                bool initial_high)
{
    const UniqueFd chip = open_chip(chip_path);
    if (!chip.valid()) {
        return std::nullopt;
    }
    gpio_v2_line_request request{};
    // The line sits at index 0 of the request, which is why bit 0 stands for it in the masks and
    // values below, whatever its offset on the chip.
    request.offsets[0] = offset;
    request.num_lines = 1;
    // The struct starts zeroed and the last byte is left alone, so a cut name still ends in a
    // zero.
    std::strncpy(request.consumer, kConsumer, sizeof request.consumer - 1);
    request.config.flags = flags;
    if (flags & GPIO_V2_LINE_FLAG_OUTPUT) {
        // Without this attribute the kernel would drive the output low first.
        request.config.num_attrs = 1;
        request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        request.config.attrs[0].attr.values = initial_high ? 1 : 0;
        // Bit 0 applies the attribute to the request's only line.
        request.config.attrs[0].mask = 1;
    }
    if (::ioctl(chip.get(), GPIO_V2_GET_LINE_IOCTL, &request) < 0) {
        return std::nullopt;
    }
    // The request lives on without the chip's descriptor.
    return LineRequest(UniqueFd(request.fd));
}

std::optional<LineRequest> LineRequest::input(const std::string& chip_path, uint32_t offset, Bias bias)
{
    // The level is ignored for an input, since request looks at it only with the output flag.
    return request(chip_path, offset, GPIO_V2_LINE_FLAG_INPUT | bias_flags(bias), false);
}

std::optional<LineRequest> LineRequest::output(const std::string& chip_path, uint32_t offset, bool initial_high)
{
    return request(chip_path, offset, GPIO_V2_LINE_FLAG_OUTPUT, initial_high);
}

int LineRequest::set_input_bias(Bias bias)
{
    gpio_v2_line_config config{};
    // The new configuration replaces the old one, so the direction has to be given again along
    // with the bias.
    config.flags = GPIO_V2_LINE_FLAG_INPUT | bias_flags(bias);
    return ::ioctl(fd_.get(), GPIO_V2_LINE_SET_CONFIG_IOCTL, &config) < 0 ? -1 : 0;
}

int LineRequest::read() const
{
    gpio_v2_line_values values{};
    values.mask = 1;
    if (::ioctl(fd_.get(), GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0) {
        return -1;
    }
    // No active-low flag is requested in this class, so a set bit means a physically high line.
    return (values.bits & 1) ? 1 : 0;
}

int LineRequest::write(bool high) const
{
    gpio_v2_line_values values{};
    // The mask selects which lines change; bits outside it are ignored.
    values.mask = 1;
    values.bits = high ? 1 : 0;
    return ::ioctl(fd_.get(), GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0 ? -1 : 0;
}

}  // namespace linuxboard
