#include "monitor/password_file.h"

#include "monitor/small_file.h"
#include "monitor/utf8_text.h"

namespace monitor {

PasswordFile read_password_file(const std::string& path)
{
    PasswordFile result;
    // The longest line with its CR LF.
    const SmallFile file = read_small_file(path, kMaxPasswordBytes + 2);
    if (!file.error.empty()) {
        result.error = file.error;
        result.missing = file.missing;
        return result;
    }
    const std::string name = shown(path);
    // Without a line end within the limit the line is longer than the limit.
    std::string line = file.text.substr(0, file.text.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (file.text.empty()) {
        result.error = name + " is empty: expected the password on its first line";
    } else if (line.empty()) {
        result.error = name + " has an empty first line: expected the password on it";
    } else if (line.size() > kMaxPasswordBytes) {
        result.error = "the first line of " + name + " is longer than " + std::to_string(kMaxPasswordBytes) +
                       " bytes: expected the password on it";
    } else if (line.find('\0') != std::string::npos) {
        result.error = "the first line of " + name + " holds a NUL byte, which no password can hold";
    } else {
        result.password = std::move(line);
    }
    return result;
}

}  // namespace monitor
