/*
 * Sends state lines as single datagrams to a Unix socket and turns SIGTERM into a service stop.
 * The signal handler only writes a byte to a pipe; a detached thread blocked on the other end
 * wakes and makes the service-control calls, which may not run inside a signal handler. The pipe
 * must exist before the thread and the handler, as both use it.
 */
#include "service/host/systemd_notify.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/scm/winsvc.h"

namespace noxhost {

bool NotifySystemd(std::string_view state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (!path || !*path) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(path);
  // Refuses a path that would fill sun_path completely, so the zeroed array still ends in a
  // terminator.
  if (length >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path, length);
  if (address.sun_path[0] == '@') address.sun_path[0] = 0;  // an abstract socket
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Counts only the name's bytes: in an abstract name a trailing zero would be part of the name
  // and address another socket.
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const bool sent =
      ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
               size) == static_cast<ssize_t>(state.size());
  ::close(fd);
  return sent;
}

namespace {

int g_sigtermPipe[2] = {-1, -1};

// Any thread may take the signal: the handler only wakes the thread that stops the service.
void OnSigterm(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_sigtermPipe[1], &byte, 1);
}

}  // namespace

void StopOnSigterm(const char16_t* serviceName) {
  // Without a pipe SIGTERM keeps the disposition it had.
  if (::pipe2(g_sigtermPipe, O_CLOEXEC) != 0) return;
  const std::u16string name = serviceName;
  std::thread([name] {
    char byte = 0;
    while (::read(g_sigtermPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    // The same stop a control tool sends; a process that is no running service just ends.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), SERVICE_STOP) : nullptr;
    SERVICE_STATUS status{};
    const bool stopping = service && ControlService(service, SERVICE_CONTROL_STOP, &status);
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    // Ends at once with 143 (128 + 15), running no static destructors while other threads may
    // still use those objects.
    if (!stopping) std::_Exit(128 + SIGTERM);
  }).detach();
  struct sigaction action {};
  action.sa_handler = OnSigterm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace noxhost
