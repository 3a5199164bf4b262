// Why a broker's certificate was refused: libmosquitto says only that the
// verification failed, so a second handshake of our own, which verifies the
// same way, asks OpenSSL for the verification error itself.
#ifndef MONITOR_MQTT_TLS_CHECK_H
#define MONITOR_MQTT_TLS_CHECK_H

#include <string>

namespace monitor {

// The verification error of host:port's certificate chain against ca_file
// (or the CAs in ca_dir) and the host's name, as OpenSSL words it; empty
// when it verifies, or when it cannot be learnt (no OpenSSL in this build, no
// connection).
std::string tls_verify_error(const std::string& host, int port, const std::string& ca_file, const std::string& ca_dir);

}  // namespace monitor

#endif
