// The TLS files of an mqtts:// broker parsed at start as libmosquitto's TLS
// library will read them. In the MQTT module (mqtt_module.h), which has
// OpenSSL where the build found its headers (TCS34725_HAVE_OPENSSL).
#ifndef MONITOR_TLS_FILES_PARSE_H
#define MONITOR_TLS_FILES_PARSE_H

#include <string>

namespace monitor {

// As tls_files_error (tls_files.h), and with OpenSSL each file is parsed:
// the CA file's certificates, the certificate and its chain, the key, and
// that key the certificate's. Without OpenSSL only the armour is checked.
std::string tls_files_parse_error(const std::string& ca_file, const std::string& cert_file,
                                  const std::string& key_file);

}  // namespace monitor

#endif
