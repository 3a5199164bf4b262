#include "monitor/http_publisher.h"

#ifdef TCS34725_HTTP_MODULE_FILE
#include "monitor/http_listen.h"
#include "monitor/http_module.h"
#include "monitor/module_loader.h"
#include "monitor/record_clock.h"
#endif

namespace monitor {

#ifdef TCS34725_HTTP_MODULE_FILE

std::string http_listen_problem(const PublishSettings& settings)
{
    return settings.http_listen ? parse_listen_address(*settings.http_listen, settings.http_listen_name).error : "";
}

Made make_http_publisher(const PublishSettings& settings, const PublisherInfo& info, const Reporter& say)
{
    Made made;
    if (!settings.http_listen) {
        return made;
    }
    const ListenAddressResult parsed = parse_listen_address(*settings.http_listen, settings.http_listen_name);
    if (!parsed.address) {
        made.status = 2;
        made.error = parsed.error;
        return made;
    }
    // Loaded once the address is known good, kept for the life of the
    // process as the MQTT module is.
    static const LoadedModule<HttpModule> loaded = load_module_table<HttpModule>(
        {"HTTP", TCS34725_HTTP_MODULE_FILE, TCS34725_HTTP_MODULE_ENTRY, kHttpModuleInterface});
    if (loaded.module == nullptr) {
        made.status = loaded.status;
        made.error = loaded.error;
        return made;
    }
    ListenResult opened = open_listen_socket(*parsed.address);
    if (opened.socket.fd() < 0) {
        made.status = 1;
        made.error = opened.error;
        return made;
    }
    HttpServerInfo server;
    server.address = parsed.address->text;
    server.monitor.device_id = settings.device_id;
    server.monitor.version = info.version;
    server.monitor.interval_s = info.interval_s;
    server.monitor.started_ms = wall_clock_ms();
    made.publisher = loaded.module->make_publisher(server, std::move(opened.socket), say);
    return made;
}

#else

std::string http_listen_problem(const PublishSettings& settings)
{
    return settings.http_listen
               ? settings.http_listen_name +
                     ": this build has no web server (configure found no libmicrohttpd: install libmicrohttpd-dev)"
               : "";
}

Made make_http_publisher(const PublishSettings& settings, const PublisherInfo&, const Reporter&)
{
    Made made;
    made.error = http_listen_problem(settings);
    made.status = made.error.empty() ? 0 : 2;
    return made;
}

#endif

}  // namespace monitor
