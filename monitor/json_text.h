// Text inside the JSON the monitor writes: discovery configs, the API's
// errors, the event stream's own events.
#ifndef MONITOR_JSON_TEXT_H
#define MONITOR_JSON_TEXT_H

#include <string>

namespace monitor {

// text as a JSON string, quotes included: the quote, the backslash and every
// control character escaped.
std::string json_string(const std::string& text);

}  // namespace monitor

#endif
