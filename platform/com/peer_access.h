// Who may reach this process's COM endpoints: the camera group.
//
// Sockets and their folder are opened to the camera group (mode 0660, folder 01770), the group
// of platform::CameraGroup() (platform/win32/security.h). Every connection is checked again on the
// credentials the kernel gives for its peer: the same user, root, or a process in the camera group
// by its primary group (SO_PEERCRED) or one of its supplementary groups (SO_PEERGROUPS), as the
// process had them when it connected.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/security/accesscontrol.h"

namespace platform::com {

// Gives `path` the camera group and `mode`; false when the system refuses.
bool ShareWithCameraGroup(const std::string& path, mode_t mode);
// Checks the peer of a connected Unix socket. `peerPid` receives its process id.
bool PeerAllowed(int socket, pid_t* peerPid = nullptr);
// The peer's user and groups as it had them when it connected; false when the kernel says none.
bool PeerPrincipal(int socket, platform::Principal& who);

}  // namespace platform::com
