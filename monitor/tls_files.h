// The TLS files of an mqtts:// broker, checked at start: libmosquitto finds
// a file it cannot use only at connect time, in the network thread, and says
// so without naming it; a FIFO there would hold that thread for ever.
#ifndef MONITOR_TLS_FILES_H
#define MONITOR_TLS_FILES_H

#include <cstddef>
#include <string>

namespace monitor {

// The largest file read: a CA bundle of every public root is some 200 KiB.
constexpr std::size_t kMaxTlsFileBytes = 4 << 20;

// Each file that is set (empty: not set): a regular file the running user
// can read, holding what it should: PEM certificates (ca_file, cert_file),
// a private key without a passphrase (key_file), and that key the
// certificate's. With OpenSSL (TCS34725_HAVE_OPENSSL) they are parsed as
// libmosquitto's TLS library will; without it only their PEM armour is
// looked for, and the key is not matched. Empty when all is well, else
// "TCS_MQTT_..._FILE: ..." naming the file.
std::string tls_files_error(const std::string& ca_file, const std::string& cert_file, const std::string& key_file);

}  // namespace monitor

#endif
