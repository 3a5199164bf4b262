#include "monitor/mqtt_client_setup.h"

#include <mosquitto.h>

#include "monitor/mqtt_tls_check.h"

namespace monitor {
namespace {

// Without a CA file of its own, the broker is verified against the system's.
const char* const kSystemCaDir = "/etc/ssl/certs";

const char* or_null(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

}  // namespace

std::string broker_address(const MqttSettings& settings)
{
    const bool ipv6 = settings.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + settings.host + "]" : settings.host) + ":" + std::to_string(settings.port);
}

int set_login(mosquitto* mosq, const MqttSettings& settings)
{
    if (settings.username.empty()) {
        return MOSQ_ERR_SUCCESS;
    }
    return mosquitto_username_pw_set(mosq, settings.username.c_str(),
                                     settings.has_password ? settings.password.c_str() : nullptr);
}

int set_tls(mosquitto* mosq, const MqttSettings& settings)
{
    const char* ca = or_null(settings.ca_file);
    return mosquitto_tls_set(mosq, ca, ca == nullptr ? kSystemCaDir : nullptr, or_null(settings.cert_file),
                             or_null(settings.key_file), nullptr);
}

std::string certificate_refusal(const MqttSettings& settings)
{
    const std::string verify = tls_verify_error(settings.host, settings.port, settings.ca_file,
                                                settings.ca_file.empty() ? kSystemCaDir : "");
    return verify.empty() ? "" : "the broker's certificate did not verify: " + verify;
}

}  // namespace monitor
