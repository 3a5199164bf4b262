#include "monitor/textfile_publisher.h"

#include "monitor/prometheus_exposition.h"
#include "monitor/prometheus_textfile.h"

namespace monitor {
namespace {

class Textfile : public Publisher {
public:
    Textfile(std::string path, std::string device_id, Reporter say)
        : path_(std::move(path)), device_id_(std::move(device_id)), say_(std::move(say))
    {
    }

    void interval(const Interval&, const Record* record, const PublishTotals& totals) override
    {
        if (record == nullptr) {
            return;
        }
        // Said once, and again only when the cause changes.
        Exposition exposition;
        exposition.device_id = device_id_;
        exposition.record = record;
        exposition.totals = totals;
        const std::string error = write_prometheus_textfile(path_, prometheus_text(exposition));
        if (!error.empty() && error != said_) {
            say_(error);
        }
        said_ = error;
    }

private:
    std::string path_;
    std::string device_id_;
    Reporter say_;
    std::string said_;  // the last error said
};

}  // namespace

Made make_textfile_publisher(const PublishSettings& settings, const Reporter& say)
{
    Made made;
    if (!settings.prometheus_textfile.empty()) {
        made.publisher = std::make_unique<Textfile>(settings.prometheus_textfile, settings.device_id, say);
    }
    return made;
}

}  // namespace monitor
