#include "call_log.h"

#include <cerrno>
#include <ostream>
#include <sstream>

namespace sim {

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

std::string to_string(const Call& call)
{
    std::ostringstream text;
    text << call;
    return text.str();
}

void CallLog::record(const char* function, std::vector<long long> args, std::optional<long long> result)
{
    if (!trace_ && !keeping_) {
        return;
    }
    const int saved = errno;
    Call call{function, std::move(args), result};
    if (trace_) {
        std::fprintf(trace_, "%s%llu %s\n", kTracePrefix, static_cast<unsigned long long>(count_),
                     to_string(call).c_str());
    }
    if (keeping_) {
        calls_.push_back(std::move(call));
    }
    errno = saved;
}

void CallLog::trace_note(const std::string& text) const
{
    if (trace_) {
        const int saved = errno;
        std::fprintf(trace_, "%s%s\n", kTracePrefix, text.c_str());
        errno = saved;
    }
}

}  // namespace sim
