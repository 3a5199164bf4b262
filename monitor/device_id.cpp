#include "monitor/device_id.h"

#include <cstdio>

#include "monitor/hmac_sha256.h"
#include "monitor/publish_settings.h"
#include "monitor/small_file.h"

namespace monitor {

const char* const kMachineApp = "a2250b5c0fb640e1a02235cd3553d9d5";

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// 32 hex digits as their 16 bytes; empty for anything else.
std::string id128_bytes(const std::string& hex)
{
    std::string bytes;
    if (hex.size() != 32) {
        return bytes;
    }
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_value(hex[i]), low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0) {
            return "";
        }
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

}  // namespace

std::string machine_tag(const std::string& machine_id_file)
{
    if (machine_id_file.empty()) {
        return "";
    }
    // 32 hex digits and a newline; "uninitialized" before the first boot.
    const SmallFile file = read_small_file(machine_id_file, 64);
    const std::string machine = id128_bytes(file.text.substr(0, file.text.find('\n')));
    if (!file.error.empty() || machine.empty() || machine == std::string(16, '\0')) {
        return "";
    }
    // As systemd's sd_id128_get_app_specific: HMAC-SHA-256 keyed by the
    // machine id over the application id. Its first 4 bytes are untouched by
    // the UUID version bits systemd sets in its result.
    const Sha256Digest digest = hmac_sha256(machine, id128_bytes(kMachineApp));
    char tag[9];
    std::snprintf(tag, sizeof tag, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    return tag;
}

std::string default_device_id(const DeviceOrigin& origin)
{
    char address[8];
    std::snprintf(address, sizeof address, "%02x", origin.address & 0x7Fu);
    std::string bus = origin.bus;
    if (bus.rfind("/dev/", 0) == 0) {
        bus = bus.substr(5);
    }
    const std::string tag = machine_tag(origin.machine_id_file);
    return identifier_from(origin.host_name + (tag.empty() ? "" : "-" + tag) + "-" + bus + "-" + address);
}

std::string identifier_from(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            out += c;
        } else {
            out += '_';
        }
    }
    return out;
}

}  // namespace monitor
