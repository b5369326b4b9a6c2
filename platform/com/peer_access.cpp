// The camera group and the peer credential check.
#include "platform/com/peer_access.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/win32/security.h"

namespace platform::com {
namespace {

// The supplementary groups the peer's process had when it connected (not what the group database
// says of its user: a process may have dropped a listed group, or been given one the database
// does not list, as a service manager does).
bool PeerGroups(int socket, std::vector<gid_t>& groups) {
  groups.assign(64, 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
      groups.resize(size / sizeof(gid_t));
      return true;
    }
    // ERANGE gives the size needed; one retry, bounded by the kernel's group limit.
    if (errno != ERANGE || size / sizeof(gid_t) <= groups.size()) break;
    groups.resize(size / sizeof(gid_t));
  }
  groups.clear();
  return false;
}

bool PeerHasGroup(int socket, gid_t group) {
  std::vector<gid_t> groups;
  return PeerGroups(socket, groups) &&
         std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace

bool ShareWithCameraGroup(const std::string& path, mode_t mode) {
  // A group the process does not belong to is refused by chown; the mode still applies.
  if (chown(path.c_str(), static_cast<uid_t>(-1), CameraGroup()) != 0 &&
      chown(path.c_str(), static_cast<uid_t>(-1), getegid()) != 0) {
    return false;
  }
  return chmod(path.c_str(), mode) == 0;
}

bool PeerAllowed(int socket, pid_t* peerPid) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) {
    return false;
  }
  if (peerPid) *peerPid = cred.pid;
  if (cred.uid == geteuid() || cred.uid == 0) return true;
  const gid_t camera = CameraGroup();
  return cred.gid == camera || PeerHasGroup(socket, camera);
}

bool PeerPrincipal(int socket, platform::Principal& who) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) {
    return false;
  }
  who.uid = cred.uid;
  who.gid = cred.gid;
  PeerGroups(socket, who.groups);
  return true;
}

}  // namespace platform::com
