#include "monitor/tls_files_parse.h"

#include "monitor/tls_files.h"
#include "monitor/utf8_text.h"

#ifdef TCS34725_HAVE_OPENSSL
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#endif

namespace monitor {

#ifdef TCS34725_HAVE_OPENSSL
namespace {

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
    return certificates == 0 ? file.error(kTlsNoCertificate) : "";
}

// As SSL_CTX_use_certificate_chain_file reads it: the certificate, then
// those of its chain.
std::string certificate_error(const TlsFile& file, Certificate& certificate)
{
    Bio bio = memory_of(file.text);
    certificate.reset(PEM_read_bio_X509_AUX(bio.get(), nullptr, no_passphrase, nullptr));
    if (!certificate) {
        return file.error(no_more_pem() ? kTlsNoCertificate : "does not parse as a PEM certificate: " + reason());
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
        return file.error(asked ? kTlsEncryptedKey
                                : no_more_pem() ? kTlsNoKey : "does not parse as a private key: " + reason());
    }
    return "";
}

std::string parse_error(const TlsFiles& files)
{
    Certificate certificate(nullptr, X509_free);
    Key private_key(nullptr, EVP_PKEY_free);
    std::string error;
    if (!files.ca.path.empty()) {
        error = ca_error(files.ca);
    }
    if (error.empty() && !files.cert.path.empty()) {
        error = certificate_error(files.cert, certificate);
    }
    if (error.empty() && !files.key.path.empty()) {
        error = key_error(files.key, private_key);
    }
    if (error.empty() && certificate && private_key && X509_check_private_key(certificate.get(), private_key.get()) != 1) {
        error = files.key.error("is not the key of the certificate in " + shown(files.cert.path) + " (" +
                                files.cert.setting + ")");
    }
    // What this check left in OpenSSL's queue is no later failure's cause.
    ERR_clear_error();
    return error;
}

}  // namespace
#endif

std::string tls_files_parse_error(const std::string& ca_file, const std::string& cert_file, const std::string& key_file)
{
    TlsFiles files;
    std::string error = read_tls_files(ca_file, cert_file, key_file, files);
#ifdef TCS34725_HAVE_OPENSSL
    if (error.empty()) {
        error = parse_error(files);
    }
#endif
    return error;
}

}  // namespace monitor
