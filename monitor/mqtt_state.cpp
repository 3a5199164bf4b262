#include "monitor/mqtt_state.h"

#include "monitor/mqtt_publisher.h"
#include "monitor/record_format.h"

namespace monitor {
namespace {

class MqttState : public Publisher {
public:
    MqttState(const MqttSettings& settings, const DiscoveryInfo& info, const Reporter& say)
        : mqtt_(settings, info, say)
    {
    }
    void begin() override { mqtt_.start(); }
    void interval(const Interval&, const Record* record, const PublishTotals&) override
    {
        if (record != nullptr) {
            mqtt_.publish_state(to_json(*record));
        }
    }
    std::string status() const override { return mqtt_.connected() ? ", MQTT connected" : ", MQTT not connected"; }
    void stop() override { mqtt_.stop(); }

private:
    MqttPublisher mqtt_;
};

}  // namespace

Made make_mqtt_publisher(const PublishSettings& settings, const PublisherInfo& info, const Reporter& say)
{
    Made made;
    if (settings.mqtt) {
        DiscoveryInfo discovery;
        discovery.version = info.version;
        discovery.interval_s = info.interval_s;
        made.publisher = std::make_unique<MqttState>(*settings.mqtt, discovery, say);
    }
    return made;
}

}  // namespace monitor
