// Text that leaves the monitor as MQTT strings or in its messages: whether it
// is well-formed UTF-8 of printable characters, and how a value that is not
// is shown in a message without writing its raw bytes to a terminal or the
// journal.
#ifndef MONITOR_UTF8_TEXT_H
#define MONITOR_UTF8_TEXT_H

#include <string>

namespace monitor {

// Empty when text is well-formed UTF-8 (no overlong form, no surrogate,
// nothing beyond U+10FFFF) without control characters (C0, DEL, C1) or
// Unicode noncharacters, which libmosquitto refuses too; else what is wrong,
// e.g. "text in UTF-8" for the message's "expected ...".
std::string utf8_problem(const std::string& text);

// text for a message: printable characters as they are, tab and newline as
// \t and \n, every other byte of a control character or of a malformed
// sequence as \xNN.
std::string shown(const std::string& text);

}  // namespace monitor

#endif
