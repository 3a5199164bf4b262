// The web server as one of the publishers: made from TCS_HTTP_LISTEN (or
// --listen). The address is read first, so that a bad one ends the monitor
// with status 2 before anything is loaded; then the HTTP module
// (http_module.h) is loaded, and the socket bound, so that a module that
// cannot be loaded or a port already taken (status 1) ends it before the
// sensor is touched. Without libmicrohttpd in the build the setting is
// refused.
#ifndef MONITOR_HTTP_PUBLISHER_H
#define MONITOR_HTTP_PUBLISHER_H

#include <string>

#include "monitor/publisher.h"

namespace monitor {

// The address alone, read before any module is loaded: empty when none is
// set or it is good, else the error to end with status 2 ("NAME: expected
// ...", or that this build has no web server).
std::string http_listen_problem(const PublishSettings& settings);

Made make_http_publisher(const PublishSettings& settings, const PublisherInfo& info, const Reporter& say);

}  // namespace monitor

#endif
