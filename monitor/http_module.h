// The HTTP module's boundary: everything that needs libmicrohttpd (and the
// GnuTLS it brings) is built into a module of its own (tcs34725-http.so): the
// server and the page's files. The monitors load it only when
// TCS_HTTP_LISTEN or --listen is set (http_publisher.h), once the address is
// read; the socket is theirs, bound before. Its one C entry point gives this
// table's head (module_loader.h). Both sides are built together, by the same
// compiler against the same C++ library, so C++ types cross it.
#ifndef MONITOR_HTTP_MODULE_H
#define MONITOR_HTTP_MODULE_H

#include <memory>

#include "monitor/http_listen.h"
#include "monitor/http_server.h"
#include "monitor/module_loader.h"
#include "monitor/publisher.h"

namespace monitor {

// Raised whenever the table or a type that crosses it changes.
constexpr int kHttpModuleInterface = 1;

struct HttpModule {
    // First, in every interface: kHttpModuleInterface and the version of the
    // module's build.
    ModuleHead head;

    // The web server as a publisher, serving on the socket from its begin().
    std::unique_ptr<Publisher> (*make_publisher)(const HttpServerInfo& info, ListenSocket socket,
                                                 const Reporter& say);
};

}  // namespace monitor

// The module's entry point, looked up by this name.
#define TCS34725_HTTP_MODULE_ENTRY "tcs34725_http_module"
extern "C" const monitor::ModuleHead* tcs34725_http_module();

#endif
