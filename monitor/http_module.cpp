#include "monitor/http_module.h"

#ifndef TCS34725_VERSION
#define TCS34725_VERSION "unknown"
#endif

namespace monitor {
namespace {

class HttpPublisher : public Publisher {
public:
    HttpPublisher(const HttpServerInfo& info, ListenSocket socket, const Reporter& say)
        : server_(info, std::move(socket)), address_(info.address), say_(say)
    {
    }
    void begin() override
    {
        const std::string error = server_.start();
        say_(error.empty() ? "serving the page, /metrics and /api over HTTP on " + address_ : error);
    }
    void interval(const Interval&, const Record* record, const PublishTotals& totals) override
    {
        server_.publish(record, totals);
    }
    std::string status() const override { return ", HTTP on " + address_; }
    void stop() override { server_.stop(); }

private:
    HttpServer server_;
    std::string address_;
    Reporter say_;
};

std::unique_ptr<Publisher> make_http_server(const HttpServerInfo& info, ListenSocket socket, const Reporter& say)
{
    return std::make_unique<HttpPublisher>(info, std::move(socket), say);
}

}  // namespace
}  // namespace monitor

extern "C" __attribute__((visibility("default"))) const monitor::ModuleHead* tcs34725_http_module()
{
    static const monitor::HttpModule table = {
        {monitor::kHttpModuleInterface, TCS34725_VERSION},
        monitor::make_http_server,
    };
    return &table.head;
}
