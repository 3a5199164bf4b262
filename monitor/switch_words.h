// The words an on/off setting takes, the same for every such setting:
// 1, on, yes, true and 0, off, no, false, in any case.
#ifndef MONITOR_SWITCH_WORDS_H
#define MONITOR_SWITCH_WORDS_H

#include <optional>
#include <string_view>

namespace monitor {

// true or false for one of the words; nullopt for anything else (the empty
// value included: a setting that is set says what it wants).
std::optional<bool> parse_switch(std::string_view text);

// What the words are, for messages: "1, on, yes, true or 0, off, no, false".
extern const char* const kSwitchWords;

}  // namespace monitor

#endif
