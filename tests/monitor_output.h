// What the monitor writes: its fixed messages, and a check of the
// measurement line without std::regex (small, and clean of compiler warnings
// in sanitized builds).
#ifndef TESTS_MONITOR_OUTPUT_H
#define TESTS_MONITOR_OUTPUT_H

#include <cctype>
#include <string>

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

}  // namespace testutil

#endif
