// What the monitor writes: its fixed messages, a check of the measurement line
// without std::regex (small, and clean of compiler warnings in sanitized
// builds), and helpers to take its output apart.
#ifndef TESTS_MONITOR_OUTPUT_H
#define TESTS_MONITOR_OUTPUT_H

#include <cctype>
#include <string>
#include <vector>

namespace testutil {

// Start-up messages of a run that reaches the measurement loop.
inline const std::string kStartup =
    "set wiringPi lib success  !!! \r\n"
    "TCS34725 initialization success!!\r\n";
// The stop after SIGINT.
inline const std::string kStop = "\r\nHandler:Program stop\r\n";

// In the pattern, '#' stands for one or more decimal digits, '^' for upper-case
// and '~' for lower-case hex digits, '@' for the digit 0 or 1; anything else
// stands for itself.
inline bool matches(const std::string& text, const std::string& pattern)
{
    size_t t = 0;
    for (char p : pattern) {
        auto run = [&](auto is_digit) {
            const size_t start = t;
            while (t < text.size() && is_digit(static_cast<unsigned char>(text[t]))) {
                ++t;
            }
            return t > start;
        };
        bool ok;
        switch (p) {
        case '#': ok = run([](unsigned char c) { return std::isdigit(c) != 0; }); break;
        case '^': ok = run([](unsigned char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); }); break;
        case '~': ok = run([](unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }); break;
        case '@': ok = t < text.size() && (text[t] == '0' || text[t] == '1') && (++t, true); break;
        default: ok = t < text.size() && text[t] == p && (++t, true); break;
        }
        if (!ok) {
            return false;
        }
    }
    return t == text.size();
}

// One measurement line with its interrupt message, without the final newline.
inline bool is_measurement_line(const std::string& line)
{
    return matches(line, " RGB888 :R=#   G=#  B=#   RGB888=0X^  RGB565=0X^  rgb=~ Lux_Interrupt = @\r");
}

// Measurement lines completed so far: each ends with an interrupt message.
inline size_t count_measurement_lines(const std::string& out)
{
    size_t n = 0;
    for (size_t at = out.find("Lux_Interrupt"); at != std::string::npos; at = out.find("Lux_Interrupt", at + 1)) {
        ++n;
    }
    return n;
}

// text split at each '\n', which is dropped; a last piece without one is kept
// as it is, so that a caller can tell a line that was never ended.
inline std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The names of one section of the usage text (--help): the TCS_ settings
// listed from its heading to the next empty line.
inline std::vector<std::string> usage_section(const std::string& usage, const std::string& heading)
{
    std::vector<std::string> names;
    bool in_section = false;
    for (const std::string& line : split_lines(usage)) {
        if (line == heading) {
            in_section = true;
        } else if (in_section && line.empty()) {
            break;
        } else if (in_section && line.rfind("  TCS_", 0) == 0) {
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return names;
}

// The simulated board's own lines on standard error: its banner and, with
// TCS_SIM_TRACE=1, one line per library call and the final state.
inline const std::string kBoardBanner = "tcs34725-monitor-sim: simulated board";
inline const std::string kTracePrefix = "sim-trace: ";

// The lines of err that the program itself wrote, without the board's own.
inline std::vector<std::string> program_err_lines(const std::string& err)
{
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(err)) {
        if (line.rfind(kBoardBanner, 0) != 0 && line.rfind(kTracePrefix, 0) != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// One library call from the trace: its number, counting from 1, and the call
// as "function(args) -> result".
struct TracedCall {
    unsigned long number;
    std::string call;

    std::string function() const { return call.substr(0, call.find('(')); }
};

inline std::vector<TracedCall> traced_calls(const std::string& err)
{
    std::vector<TracedCall> calls;
    for (const std::string& line : split_lines(err)) {
        if (line.rfind(kTracePrefix, 0) != 0) {
            continue;
        }
        const std::string rest = line.substr(kTracePrefix.size());
        if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest[0]))) {
            continue;  // not a call: the final state
        }
        const size_t space = rest.find(' ');
        calls.push_back({std::stoul(rest.substr(0, space)), rest.substr(space + 1)});
    }
    return calls;
}

// The board's state as the trace gives it at exit, empty if there is none.
inline std::string traced_final_state(const std::string& err)
{
    const std::string marker = kTracePrefix + "final state: ";
    for (const std::string& line : split_lines(err)) {
        if (line.rfind(marker, 0) == 0) {
            return line.substr(marker.size());
        }
    }
    return {};
}

}  // namespace testutil

#endif
