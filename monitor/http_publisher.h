// The web server as one of the publishers: made from TCS_HTTP_LISTEN (or
// --listen), its socket bound at once, so that a bad address (status 2) or
// a port already taken (status 1) ends the monitor before the sensor is
// touched. Without libmicrohttpd in the build the setting is refused.
#ifndef MONITOR_HTTP_PUBLISHER_H
#define MONITOR_HTTP_PUBLISHER_H

#include "monitor/publisher.h"

namespace monitor {

Made make_http_publisher(const PublishSettings& settings, const PublisherInfo& info, const Reporter& say);

}  // namespace monitor

#endif
