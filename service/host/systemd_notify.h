// The service under systemd (Type=notify): readiness and stopping reach the notification socket
// systemd names in NOTIFY_SOCKET, and SIGTERM asks the service to stop through its own control
// path. Outside systemd nothing is sent.
#pragma once

#include <string_view>

namespace noxhost {

// Sends one state line ("READY=1", "STOPPING=1"); false when there is no socket or it fails.
bool NotifySystemd(std::string_view state);

// From now on SIGTERM becomes a stop control of the service `serviceName`, sent from a thread of
// its own; where no such service runs in this process, the process ends with 128 + SIGTERM.
void StopOnSigterm(const char16_t* serviceName);

}  // namespace noxhost
