#include "monitor/mqtt_names.h"

#include <algorithm>

#include "monitor/utf8_text.h"

namespace monitor {
namespace {

// MQTT's strings carry their length in 16 bits.
constexpr std::size_t kMaxMqttStringBytes = 65535;

std::string expected(const char* name, const std::string& value, const std::string& what)
{
    return std::string(name) + ": expected " + what + ", got '" + shown(value) + "'";
}

// A value too long to be worth echoing.
std::string too_long(const char* name, const std::string& value, std::size_t limit)
{
    return std::string(name) + ": " + std::to_string(value.size()) + " bytes long: expected at most " +
           std::to_string(limit);
}

}  // namespace

std::string topic_error(const char* name, const std::string& value)
{
    if (value.size() > kMaxTopicBytes) {
        return too_long(name, value, kMaxTopicBytes);
    }
    if (auto problem = utf8_problem(value); !problem.empty()) {
        return expected(name, value, problem);
    }
    if (value.empty() || value.find_first_of("+#") != std::string::npos || value.front() == '/' ||
        value.back() == '/') {
        return expected(name, value, "a topic without '+', '#' or a leading or trailing '/'");
    }
    if (value.front() == '$') {
        return expected(name, value, "a topic that does not start with '$', which marks the broker's own");
    }
    if (static_cast<std::size_t>(std::count(value.begin(), value.end(), '/')) >= kMaxTopicLevels) {
        return expected(name, value, "a topic of at most " + std::to_string(kMaxTopicLevels) + " levels");
    }
    return "";
}

std::string user_name_error(const char* name, const std::string& value)
{
    if (value.size() > kMaxMqttStringBytes) {
        return too_long(name, value, kMaxMqttStringBytes);
    }
    if (value.empty()) {
        return expected(name, value, "a user name");
    }
    if (auto problem = utf8_problem(value); !problem.empty()) {
        return expected(name, value, problem);
    }
    return "";
}

}  // namespace monitor
