// Times as the records write them, read back: RFC 3339 date-times from the
// web server's clients (/api/records?since=, the event stream's Last-Event-ID).
#ifndef MONITOR_RFC3339_H
#define MONITOR_RFC3339_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace monitor {

// YYYY-MM-DDTHH:MM:SS, an optional fraction of a second, then Z or an offset
// +HH:MM / -HH:MM ('t' and 'z' in lower case too): milliseconds since the
// Unix epoch, the fraction cut to whole milliseconds. nullopt for anything
// else, or a field out of its range (a leap second's :60 is taken).
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace monitor

#endif
