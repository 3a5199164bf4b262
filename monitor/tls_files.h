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

// What a file is said to hold when it lacks what its setting wants.
inline constexpr const char* kTlsNoCertificate = "holds no PEM certificate";
inline constexpr const char* kTlsNoKey = "holds no PEM private key";
inline constexpr const char* kTlsEncryptedKey =
    "holds a key with a passphrase, which the monitor has no way to give: expected a key without one";

// One TLS setting's file and what it holds, once read.
struct TlsFile {
    const char* setting;
    std::string path;  // empty: not set
    std::string text;

    // "SETTING: PATH what".
    std::string error(const std::string& what) const;
};

struct TlsFiles {
    TlsFile ca{"TCS_MQTT_CA_FILE", "", ""};
    TlsFile cert{"TCS_MQTT_CERT_FILE", "", ""};
    TlsFile key{"TCS_MQTT_KEY_FILE", "", ""};
};

// Reads each file that is set (empty: not set): a regular file the running
// user can read, and checks the PEM armour of what it should hold: PEM
// certificates (ca_file, cert_file), a private key without a passphrase
// (key_file). Empty when all is well, else "TCS_MQTT_..._FILE: ..." naming
// the file; files holds what was read.
std::string read_tls_files(const std::string& ca_file, const std::string& cert_file, const std::string& key_file,
                           TlsFiles& files);

// read_tls_files alone: all the monitor checks without the MQTT module, which
// parses them too (tls_files_parse.h).
std::string tls_files_error(const std::string& ca_file, const std::string& cert_file, const std::string& key_file);

}  // namespace monitor

#endif
