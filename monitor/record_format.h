// The record formats: JSON Lines and CSV, one record a line, and the time as
// RFC 3339. Shared by standard output and the publishers.
#ifndef MONITOR_RECORD_FORMAT_H
#define MONITOR_RECORD_FORMAT_H

#include <cstdint>
#include <string>

#include "record.h"

namespace monitor {

// 2026-12-21T19:00:00.154Z: UTC, milliseconds.
std::string format_time(std::int64_t time_ms);

// One JSON object on one line, without the newline.
std::string to_json(const Record& record);

// The CSV header (the JSON names) and a row, each without the newline.
const std::string& csv_header();
std::string to_csv(const Record& record);

}  // namespace monitor

#endif
