// What the broker and libmosquitto take as a topic and a user name: a value
// they would refuse at run time (a publish that fails without a word, a
// connection that goes anonymous) is refused at start instead.
#ifndef MONITOR_MQTT_NAMES_H
#define MONITOR_MQTT_NAMES_H

#include <cstddef>
#include <string>

namespace monitor {

// The base topic (TCS_MQTT_TOPIC) or the discovery prefix (TCS_HA_DISCOVERY)
// the monitor adds its own levels to: well-formed UTF-8 without control
// characters, no '+' or '#', no leading '$' (the broker's own topics), no
// leading or trailing '/', at most kMaxTopicBytes in at most kMaxTopicLevels.
// Empty when it is one, else "NAME: ..." for the message.
std::string topic_error(const char* name, const std::string& value);

// An MQTT user name (TCS_MQTT_USERNAME): well-formed UTF-8 without control
// characters, 1 to 65535 bytes. Empty when it is one, else "NAME: ...".
std::string user_name_error(const char* name, const std::string& value);

// The longest base topic or prefix: MQTT allows 65535 bytes in a topic; the
// monitor keeps its own parts short enough to read in a subscriber's list.
constexpr std::size_t kMaxTopicBytes = 200;
// mosquitto refuses a topic of more than 200 '/'; the monitor adds at most 4
// levels to a prefix of these.
constexpr std::size_t kMaxTopicLevels = 100;

}  // namespace monitor

#endif
