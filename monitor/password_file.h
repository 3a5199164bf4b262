// The broker's password: the first line of a file (TCS_MQTT_PASSWORD_FILE or
// systemd's credential), never a setting's value, never in a message.
#ifndef MONITOR_PASSWORD_FILE_H
#define MONITOR_PASSWORD_FILE_H

#include <cstddef>
#include <string>

namespace monitor {

// The longest password taken, in bytes; the file is read no further than its
// first line's end past it.
constexpr std::size_t kMaxPasswordBytes = 4096;

struct PasswordFile {
    std::string password;  // the first line without its line end
    // Empty when read; else a phrase naming the file (never the password).
    std::string error;
    bool missing = false;  // nothing is at the path
};

// A regular file whose first line (a CR before its LF dropped) is not empty,
// holds no NUL byte (libmosquitto takes the password as a C string) and is at
// most kMaxPasswordBytes long.
PasswordFile read_password_file(const std::string& path);

}  // namespace monitor

#endif
