#include "monitor/mqtt_tls_check.h"

#ifdef TCS34725_HAVE_OPENSSL
#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <memory>
#endif

namespace monitor {

#ifdef TCS34725_HAVE_OPENSSL
namespace {

// A connected TCP socket, or -1; each send and receive waits at most 3 s.
int connect_to(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        timeval limit{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

bool is_ip_address(const std::string& host)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

std::string tls_verify_error(const std::string& host, int port, const std::string& ca_file, const std::string& ca_dir)
{
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), ca_file.empty() ? nullptr : ca_file.c_str(),
                                              ca_dir.empty() ? nullptr : ca_dir.c_str()) != 1) {
        return "";
    }
    // The handshake goes on whatever the verification says; its result is read after.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    const int fd = connect_to(host, port);
    if (fd < 0) {
        return "";
    }
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    std::string error;
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
        if (is_ip_address(host)) {
            X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl.get(), host.c_str());
            X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        }
        if (SSL_connect(ssl.get()) == 1 || SSL_get0_peer_certificate(ssl.get()) != nullptr) {
            const long result = SSL_get_verify_result(ssl.get());
            if (result != X509_V_OK) {
                error = X509_verify_cert_error_string(result);
            }
        }
        SSL_shutdown(ssl.get());
    }
    close(fd);
    return error;
}

#else

std::string tls_verify_error(const std::string&, int, const std::string&, const std::string&) { return ""; }

#endif

}  // namespace monitor
