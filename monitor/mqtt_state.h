// The MQTT publisher as one of the publishers: each record's JSON as a state
// message. Without libmosquitto in the build, a broker is refused at start.
#ifndef MONITOR_MQTT_STATE_H
#define MONITOR_MQTT_STATE_H

#include "monitor/publisher.h"

namespace monitor {

Made make_mqtt_publisher(const PublishSettings& settings, const PublisherInfo& info, const Reporter& say);

}  // namespace monitor

#endif
