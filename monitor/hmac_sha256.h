// HMAC-SHA-256 (FIPS 180-4, RFC 2104), for the machine's part of the default
// device id. Our own: the id must be the same in every build, and the
// monitor's core builds without OpenSSL or libsystemd.
#ifndef MONITOR_HMAC_SHA256_H
#define MONITOR_HMAC_SHA256_H

#include <array>
#include <cstdint>
#include <string>

namespace monitor {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(const std::string& message);
Sha256Digest hmac_sha256(const std::string& key, const std::string& message);

}  // namespace monitor

#endif
