// The Prometheus text file as one of the publishers: the file rewritten at
// the end of every publishing interval.
#ifndef MONITOR_TEXTFILE_PUBLISHER_H
#define MONITOR_TEXTFILE_PUBLISHER_H

#include "monitor/publisher.h"

namespace monitor {

Made make_textfile_publisher(const PublishSettings& settings, const Reporter& say);

}  // namespace monitor

#endif
