#include "monitor/tls_files.h"

#include "monitor/small_file.h"
#include "monitor/utf8_text.h"

#include <initializer_list>

#ifdef TCS34725_HAVE_OPENSSL
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#endif

namespace monitor {
namespace {

struct TlsFile {
    const char* setting;
    std::string path;
    std::string text;

    std::string error(const std::string& what) const { return std::string(setting) + ": " + shown(path) + " " + what; }
};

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

const char* const kNoCertificate = "holds no PEM certificate";
const char* const kNoKey = "holds no PEM private key";
const char* const kEncryptedKey =
    "holds a key with a passphrase, which the monitor has no way to give: expected a key without one";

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
std::string armour_error(const TlsFile* ca, const TlsFile* cert, const TlsFile* key)
{
    for (const TlsFile* file : {ca, cert}) {
        if (file != nullptr && !has_armour(file->text, {"CERTIFICATE", "TRUSTED CERTIFICATE", "X509 CERTIFICATE"})) {
            return file->error(kNoCertificate);
        }
    }
    if (key != nullptr) {
        if (has_armour(key->text, {"ENCRYPTED PRIVATE KEY"}) || key->text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos) {
            return key->error(kEncryptedKey);
        }
        if (!has_armour(key->text, {"PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY", "DSA PRIVATE KEY"})) {
            return key->error(kNoKey);
        }
    }
    return "";
}

#ifdef TCS34725_HAVE_OPENSSL

// OpenSSL asks for a passphrase through this: none is given (its default
// would ask on the terminal), and that it asked is noted.
int no_passphrase(char*, int, int, void* asked)
{
    if (asked != nullptr) {
        *static_cast<bool*>(asked) = true;
    }
    return -1;
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Bio memory_of(const std::string& text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free); }

// Whether the last failure was only the end of the PEM blocks (or none at all).
bool no_more_pem()
{
    const unsigned long error = ERR_peek_last_error();
    return ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
}

std::string reason()
{
    const char* text = ERR_reason_error_string(ERR_peek_last_error());
    return text != nullptr ? text : "no reason given";
}

// As SSL_CTX_load_verify_locations reads a CA file.
std::string ca_error(const TlsFile& file)
{
    Bio bio = memory_of(file.text);
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, no_passphrase, nullptr);
    if (infos == nullptr) {
        return file.error("does not parse as PEM certificates: " + reason());
    }
    int certificates = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        certificates += sk_X509_INFO_value(infos, i)->x509 != nullptr;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return certificates == 0 ? file.error(kNoCertificate) : "";
}

// As SSL_CTX_use_certificate_chain_file reads it: the certificate, then
// those of its chain.
std::string certificate_error(const TlsFile& file, Certificate& certificate)
{
    Bio bio = memory_of(file.text);
    certificate.reset(PEM_read_bio_X509_AUX(bio.get(), nullptr, no_passphrase, nullptr));
    if (!certificate) {
        return file.error(no_more_pem() ? kNoCertificate : "does not parse as a PEM certificate: " + reason());
    }
    while (Certificate(PEM_read_bio_X509(bio.get(), nullptr, no_passphrase, nullptr), X509_free)) {
    }
    return no_more_pem() ? "" : file.error("has a chain certificate that does not parse: " + reason());
}

std::string key_error(const TlsFile& file, Key& key)
{
    Bio bio = memory_of(file.text);
    bool asked = false;
    key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, &asked));
    if (!key) {
        return file.error(asked ? kEncryptedKey : no_more_pem() ? kNoKey : "does not parse as a private key: " + reason());
    }
    return "";
}

std::string parse_error(const TlsFile* ca, const TlsFile* cert, const TlsFile* key)
{
    Certificate certificate(nullptr, X509_free);
    Key private_key(nullptr, EVP_PKEY_free);
    std::string error;
    if (ca != nullptr) {
        error = ca_error(*ca);
    }
    if (error.empty() && cert != nullptr) {
        error = certificate_error(*cert, certificate);
    }
    if (error.empty() && key != nullptr) {
        error = key_error(*key, private_key);
    }
    if (error.empty() && certificate && private_key && X509_check_private_key(certificate.get(), private_key.get()) != 1) {
        error = key->error("is not the key of the certificate in " + shown(cert->path) + " (" + cert->setting + ")");
    }
    // What this check left in OpenSSL's queue is no later failure's cause.
    ERR_clear_error();
    return error;
}

#endif

}  // namespace

std::string tls_files_error(const std::string& ca_file, const std::string& cert_file, const std::string& key_file)
{
    TlsFile ca{"TCS_MQTT_CA_FILE", ca_file, ""};
    TlsFile cert{"TCS_MQTT_CERT_FILE", cert_file, ""};
    TlsFile key{"TCS_MQTT_KEY_FILE", key_file, ""};
    // Each file readable first, then what each holds.
    for (TlsFile* file : {&ca, &cert, &key}) {
        if (!file->path.empty()) {
            if (auto error = read(*file); !error.empty()) {
                return error;
            }
        }
    }
    const TlsFile* set_ca = ca_file.empty() ? nullptr : &ca;
    const TlsFile* set_cert = cert_file.empty() ? nullptr : &cert;
    const TlsFile* set_key = key_file.empty() ? nullptr : &key;
    std::string error = armour_error(set_ca, set_cert, set_key);
#ifdef TCS34725_HAVE_OPENSSL
    if (error.empty()) {
        error = parse_error(set_ca, set_cert, set_key);
    }
#endif
    return error;
}

}  // namespace monitor
