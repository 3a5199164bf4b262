#include "monitor/tls_files.h"

#include "monitor/small_file.h"
#include "monitor/utf8_text.h"

#include <initializer_list>

namespace monitor {
namespace {

std::string read(TlsFile& file)
{
    const SmallFile read = read_small_file(file.path, kMaxTlsFileBytes);
    if (!read.error.empty()) {
        return std::string(file.setting) + ": " + read.error;
    }
    if (!read.whole) {
        return file.error("is larger than " + std::to_string(kMaxTlsFileBytes >> 20) + " MiB: expected PEM text");
    }
    file.text = read.text;
    return "";
}

bool has_armour(const std::string& text, std::initializer_list<const char*> labels)
{
    for (const char* label : labels) {
        if (text.find(std::string("-----BEGIN ") + label + "-----") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The PEM armour of what each file should hold: all there is to check
// without a parser.
std::string armour_error(const TlsFiles& files)
{
    for (const TlsFile* file : {&files.ca, &files.cert}) {
        if (!file->path.empty() &&
            !has_armour(file->text, {"CERTIFICATE", "TRUSTED CERTIFICATE", "X509 CERTIFICATE"})) {
            return file->error(kTlsNoCertificate);
        }
    }
    const TlsFile& key = files.key;
    if (!key.path.empty()) {
        if (has_armour(key.text, {"ENCRYPTED PRIVATE KEY"}) || key.text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos) {
            return key.error(kTlsEncryptedKey);
        }
        if (!has_armour(key.text, {"PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY", "DSA PRIVATE KEY"})) {
            return key.error(kTlsNoKey);
        }
    }
    return "";
}

}  // namespace

std::string TlsFile::error(const std::string& what) const { return std::string(setting) + ": " + shown(path) + " " + what; }

std::string read_tls_files(const std::string& ca_file, const std::string& cert_file, const std::string& key_file,
                           TlsFiles& files)
{
    files.ca.path = ca_file;
    files.cert.path = cert_file;
    files.key.path = key_file;
    // Each file readable first, then what each holds.
    for (TlsFile* file : {&files.ca, &files.cert, &files.key}) {
        if (!file->path.empty()) {
            if (auto error = read(*file); !error.empty()) {
                return error;
            }
        }
    }
    return armour_error(files);
}

std::string tls_files_error(const std::string& ca_file, const std::string& cert_file, const std::string& key_file)
{
    TlsFiles files;
    return read_tls_files(ca_file, cert_file, key_file, files);
}

}  // namespace monitor
