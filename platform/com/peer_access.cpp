// The camera group and the peer credential check.
#include "platform/com/peer_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/win32/security.h"

namespace platform::com {
namespace {

bool IsMember(uid_t uid, gid_t primary, gid_t group) {
  if (primary == group) return true;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  int count = 64;
  std::vector<gid_t> groups(count);
  if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(count);
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (groups[i] == group) return true;
  }
  return false;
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
  return IsMember(cred.uid, cred.gid, CameraGroup());
}

}  // namespace platform::com
