#include "switch_words.h"

#include <cctype>
#include <string>

namespace monitor {

const char* const kSwitchWords = "1, on, yes, true or 0, off, no, false";

std::optional<bool> parse_switch(std::string_view text)
{
    std::string lower;
    for (char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const char* word : {"1", "on", "yes", "true"}) {
        if (lower == word) {
            return true;
        }
    }
    for (const char* word : {"0", "off", "no", "false"}) {
        if (lower == word) {
            return false;
        }
    }
    return std::nullopt;
}

}  // namespace monitor
