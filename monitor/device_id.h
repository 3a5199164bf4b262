// The default device id: readable (the host name first) and unique per
// machine, so that boards left at one host name do not take each other's
// session on one broker.
#ifndef MONITOR_DEVICE_ID_H
#define MONITOR_DEVICE_ID_H

#include <string>

namespace monitor {

struct DeviceOrigin;

// systemd's application-specific id of this machine for this program
// (`systemd-id128 machine-id --app-specific=` kMachineApp), its first 8 hex
// digits: the machine id itself, which should stay private, cannot be had
// from it. Empty when machine_id_file holds no machine id (a container
// without one, a system before its first boot).
std::string machine_tag(const std::string& machine_id_file);

// The program's application id for systemd's derivation.
extern const char* const kMachineApp;

// <host>-<machine tag>-<bus>-<address> in [a-z0-9_-], e.g.
// raspberrypi-3f2a9c1d-i2c-1-29; without a machine tag <host>-<bus>-<address>.
std::string default_device_id(const DeviceOrigin& origin);

// A name made of [a-z0-9_-] only: lower case, anything else as '_'.
std::string identifier_from(const std::string& text);

}  // namespace monitor

#endif
