// The MQTT publisher as one of the publishers: each record's JSON as a state
// message. In the MQTT module (mqtt_module.h): built only with libmosquitto.
#ifndef MONITOR_MQTT_STATE_H
#define MONITOR_MQTT_STATE_H

#include "monitor/publisher.h"

namespace monitor {

Made make_mqtt_publisher(const PublishSettings& settings, const PublisherInfo& info, const Reporter& say);

}  // namespace monitor

#endif
