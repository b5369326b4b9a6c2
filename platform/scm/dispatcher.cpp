// The service side: the control dispatcher a daemon runs on its main thread, its control handler
// and its status reports.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/peer_access.h"
#include "platform/device/bus_wire.h"
#include "platform/device/client.h"
#include "platform/device/service_events.h"
#include "platform/registry/winreg.h"
#include "platform/scm/scm_internal.h"
#include "platform/win32/clock.h"
#include "platform/win32/strings.h"

namespace {

using platform::scm::StatusRecord;

// How long a connected manager has to send its request (real time): a peer that sends nothing
// must not hold up the other controls.
constexpr int kRequestWaitMs = 2000;
// Control connections kept open at once (clients keep theirs between controls).
constexpr size_t kMaxConnections = 16;
constexpr mode_t kSocketMode = 0660;

// A device or power event on its way to the handler.
struct Event {
  DWORD control;
  DWORD type;
  std::vector<uint8_t> data;
  std::function<bool()> wanted;
};

struct ServiceState {
  std::mutex lock;
  std::condition_variable changed;
  bool dispatching = false;
  std::u16string name;
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID context = nullptr;
  StatusRecord record;
  bool stopped = false;
  bool mainReturned = false;
  int wake = -1;  // write end of the dispatcher's wake pipe
  std::deque<Event> events;
};

ServiceState& State() {
  static auto* state = new ServiceState;
  return *state;
}

// The one status handle of the process (an own-process service has one service).
SERVICE_STATUS_HANDLE StatusHandle() {
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(static_cast<uintptr_t>(0x5c5c0010));
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

void Wake(int fd) {
  const char byte = 1;
  if (fd >= 0) (void)!::write(fd, &byte, 1);
}

// Reads the request within its bound; false for a short or malformed one. The request usually
// came with the connection: it is taken first, and only waited for when it has not.
bool ReadRequest(int fd, DWORD& control) {
  uint32_t request[2];
  auto* bytes = reinterpret_cast<char*>(request);
  size_t got = 0;
  while (got < sizeof request) {
    const ssize_t n = ::recv(fd, bytes + got, sizeof request - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, kRequestWaitMs);
    if (ready == 0) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
  return platform::scm::ParseControlRequest(reinterpret_cast<const uint8_t*>(request),
                                            sizeof request, control);
}

// One request of a connection whose peer was let in; false when the connection is done with
// (closed, short or malformed request).
bool Serve(int connection) {
  DWORD control = 0;
  if (!ReadRequest(connection, control)) return false;
  ServiceState& state = State();
  LPHANDLER_FUNCTION_EX handler;
  LPVOID context;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    handler = state.handler;
    context = state.context;
  }
  const DWORD result =
      handler ? handler(control, 0, nullptr, context) : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  struct {
    uint32_t result;
    StatusRecord record;
  } reply{};
  reply.result = result;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    reply.record = state.record;
  }
  return ::send(connection, &reply, sizeof reply, MSG_NOSIGNAL) ==
         static_cast<ssize_t>(sizeof reply);
}

void QueueEvent(HANDLE status, DWORD control, DWORD type, std::vector<uint8_t> data,
                std::function<bool()> wanted) {
  ServiceState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (status != StatusHandle() || !state.dispatching || state.stopped) return;
  state.events.push_back(Event{control, type, std::move(data), std::move(wanted)});
  Wake(state.wake);
}

bool AcceptsStatusHandle(HANDLE status) {
  ServiceState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return status == StatusHandle() && state.dispatching && state.handler && !state.stopped;
}

const platform::device::ServiceEventSink kSink{AcceptsStatusHandle, QueueEvent};
// Installed when the library loads: the device notifications sit below this family.
[[maybe_unused]] const bool kSinkInstalled = [] {
  platform::device::SetServiceEventSink(&kSink);
  return true;
}();

// Runs the queued events on the dispatcher's thread, each if it is still wanted.
void RunEvents() {
  ServiceState& state = State();
  for (;;) {
    Event event;
    LPHANDLER_FUNCTION_EX handler;
    LPVOID context;
    {
      std::lock_guard<std::mutex> guard(state.lock);
      if (state.events.empty() || state.stopped) {
        state.events.clear();
        return;
      }
      event = std::move(state.events.front());
      state.events.pop_front();
      handler = state.handler;
      context = state.context;
    }
    if (!handler || (event.wanted && !event.wanted())) continue;
    handler(event.control, event.type, event.data.empty() ? nullptr : event.data.data(), context);
  }
}

// camsim's power broadcasts, for the life of the dispatcher; null without camsim.
std::shared_ptr<platform::device::Connection> SubscribePower() {
  namespace dev = platform::device;
  namespace bus = platform::device::bus_wire;
  auto connection = dev::Connection::Open();
  if (!connection) return nullptr;
  connection->SetPushHandler([](dev::PushKind kind, std::span<const uint8_t> body) {
    if (kind != dev::PushKind::FeatureData) return;
    dev::WireReader reader(body);
    const std::string service = reader.Str();
    const uint32_t op = reader.U32();
    dev::WireReader data(reader.Block());
    const uint32_t code = data.U32();
    if (!reader.ok() || !data.ok() || service != bus::kService || op != bus::kPushPower) return;
    QueueEvent(StatusHandle(), SERVICE_CONTROL_POWEREVENT, code, {}, [] {
      ServiceState& state = State();
      std::lock_guard<std::mutex> guard(state.lock);
      return (state.record.status.dwControlsAccepted & SERVICE_ACCEPT_POWEREVENT) != 0;
    });
  });
  if (connection->CallFeature(bus::kService, bus::kOpSubscribePower, {}).status !=
      dev::wire_error::kSuccess) {
    connection->Close();
    return nullptr;
  }
  return connection;
}

int OpenSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());  // a daemon that was killed left it
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !platform::com::ShareWithCameraGroup(path, kSocketMode) || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::u16string> StartArguments(std::u16string_view name) {
  std::vector<std::u16string> args{std::u16string(name)};
  const char* packed = std::getenv(platform::scm::kServiceArgsVariable);
  if (!packed) return args;
  std::string_view rest(packed);
  while (!rest.empty()) {
    const size_t end = rest.find('\x1f');
    if (end == std::string_view::npos) break;
    args.push_back(platform::Utf8ToUtf16(rest.substr(0, end)));
    rest.remove_prefix(end + 1);
  }
  return args;
}

DWORD ServiceType(std::u16string_view name) {
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD size = sizeof type;
  const std::u16string key = platform::scm::ServiceKey(name);
  RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"Type", RRF_RT_REG_DWORD, nullptr, &type, &size);
  return type;
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable) {
  if (!serviceTable || !serviceTable[0].lpServiceName || !serviceTable[0].lpServiceProc) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const char* started = std::getenv(platform::scm::kServiceNameVariable);
  if (!started || !*started) return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  const std::u16string name = platform::Utf8ToUtf16(started);
  // An own-process service runs its one entry whatever its name; a named match wins.
  const SERVICE_TABLE_ENTRYW* entry = serviceTable;
  for (const SERVICE_TABLE_ENTRYW* e = serviceTable; e->lpServiceName; ++e) {
    if (SameName(e->lpServiceName, name) && e->lpServiceProc) {
      entry = e;
      break;
    }
  }
  ServiceState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.dispatching) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
    state.dispatching = true;
  }
  auto leave = [&](DWORD error) {
    std::lock_guard<std::mutex> guard(state.lock);
    state.dispatching = false;
    return Fail(error);
  };
  platform::scm::FileLock life(platform::scm::ServiceFile(name, ".life"), false);
  if (!life.locked()) return leave(ERROR_SERVICE_ALREADY_RUNNING);
  const std::string socketPath = platform::scm::ServiceFile(name, ".sock");
  const int listener = OpenSocket(socketPath);
  if (listener < 0) return leave(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  struct stat own {};
  ::stat(socketPath.c_str(), &own);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(listener);
    return leave(ERROR_NOT_ENOUGH_MEMORY);
  }
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.name = name;
    state.handler = nullptr;
    state.stopped = false;
    state.mainReturned = false;
    state.wake = pipeFds[1];
    state.record = StatusRecord{};
    state.events.clear();
    state.record.status.dwServiceType = ServiceType(name);
    state.record.status.dwCurrentState = SERVICE_START_PENDING;
    state.record.status.dwProcessId = static_cast<DWORD>(::getpid());
    state.record.daemon = static_cast<uint32_t>(::getpid());
    state.record.dispatcher = 1;
  }
  {
    // After the starter's own record of this run, which it writes under the guard.
    platform::scm::FileLock guard(platform::scm::ServiceFile(name, ".guard"), true);
    std::lock_guard<std::mutex> lock(state.lock);
    platform::scm::WriteStatus(name, state.record);
  }

  const std::shared_ptr<platform::device::Connection> power = SubscribePower();

  std::vector<std::u16string> args = StartArguments(name);
  std::vector<LPWSTR> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const LPSERVICE_MAIN_FUNCTIONW serviceMain = entry->lpServiceProc;
  std::thread main([&] {
    serviceMain(static_cast<DWORD>(args.size()), argv.data());
    std::lock_guard<std::mutex> guard(state.lock);
    state.mainReturned = true;
    state.changed.notify_all();
    Wake(state.wake);
  });

  std::vector<int> connections;  // open control connections, oldest first
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(state.lock);
      if (state.stopped) break;
      if (state.mainReturned) {
        // Its main is gone without a stopped report: nothing could ever stop it.
        state.record.status.dwCurrentState = SERVICE_STOPPED;
        state.record.status.dwControlsAccepted = 0;
        state.record.status.dwProcessId = 0;
        if (state.record.status.dwWin32ExitCode == NO_ERROR) {
          state.record.status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
        }
        platform::scm::DeleteIfMarked(name);
        platform::scm::WriteStatus(name, state.record);
        state.stopped = true;
        break;
      }
    }
    std::vector<pollfd> entries = {{listener, POLLIN, 0}, {pipeFds[0], POLLIN, 0}};
    for (int connection : connections) entries.push_back({connection, POLLIN, 0});
    if (::poll(entries.data(), entries.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (entries[1].revents) {
      char drain[64];
      while (::read(pipeFds[0], drain, sizeof drain) > 0) {
      }
      RunEvents();
    }
    // Requests of the open connections, in the order they came; a connection that is done with
    // (or whose request is bad) is closed.
    std::vector<int> kept;
    for (size_t i = 2; i < entries.size(); ++i) {
      if (!entries[i].revents || Serve(entries[i].fd)) {
        kept.push_back(entries[i].fd);
      } else {
        ::close(entries[i].fd);
      }
    }
    connections.swap(kept);
    if (entries[0].revents & POLLIN) {
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0 && !platform::com::PeerAllowed(connection)) {
        ::close(connection);
      } else if (connection >= 0) {
        // The oldest goes when there are too many: its client opens a new one when it needs it.
        if (connections.size() >= kMaxConnections) {
          ::close(connections.front());
          connections.erase(connections.begin());
        }
        if (Serve(connection)) {
          connections.push_back(connection);
        } else {
          ::close(connection);
        }
      }
    }
  }
  for (int connection : connections) ::close(connection);

  // Its main ends right after its stopped report; one that does not is left to the process end.
  {
    std::unique_lock<std::mutex> guard(state.lock);
    platform::Deadline deadline = platform::Deadline::FromMs(platform::scm::kServiceTimeoutMs);
    while (!state.mainReturned && deadline.Left()) {
      state.changed.wait_for(guard, std::chrono::milliseconds(10));
    }
  }
  bool returned;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    returned = state.mainReturned;
  }
  if (returned) {
    main.join();
  } else {
    main.detach();
  }
  if (power) power->Close();
  ::close(listener);
  struct stat now {};
  if (::stat(socketPath.c_str(), &now) == 0 && now.st_ino == own.st_ino)
    ::unlink(socketPath.c_str());
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.wake = -1;
    state.handler = nullptr;
    state.dispatching = false;
    state.events.clear();
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName,
                                                    LPHANDLER_FUNCTION_EX handler, LPVOID context) {
  ServiceState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.dispatching) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  if (!serviceName || !handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!SameName(serviceName, state.name)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  state.handler = handler;
  state.context = context;
  return StatusHandle();
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status) {
  ServiceState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (statusHandle != StatusHandle() || !state.dispatching || !state.handler) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (!status || status->dwCurrentState < SERVICE_STOPPED ||
      status->dwCurrentState > SERVICE_PAUSED) {
    return Fail(ERROR_INVALID_DATA);
  }
  if (state.stopped) return Fail(ERROR_INVALID_HANDLE);  // the run has ended
  SERVICE_STATUS_PROCESS& now = state.record.status;
  now.dwServiceType = status->dwServiceType;
  now.dwCurrentState = status->dwCurrentState;
  now.dwControlsAccepted = status->dwControlsAccepted;
  now.dwWin32ExitCode = status->dwWin32ExitCode;
  now.dwServiceSpecificExitCode = status->dwServiceSpecificExitCode;
  now.dwCheckPoint = status->dwCheckPoint;
  now.dwWaitHint = status->dwWaitHint;
  if (now.dwCurrentState == SERVICE_STOPPED) {
    now.dwControlsAccepted = 0;
    now.dwProcessId = 0;
  }
  // A service marked for deletion is gone once anyone can see it stopped.
  if (now.dwCurrentState == SERVICE_STOPPED) platform::scm::DeleteIfMarked(state.name);
  if (!platform::scm::WriteStatus(state.name, state.record)) return Fail(ERROR_ACCESS_DENIED);
  if (now.dwCurrentState == SERVICE_STOPPED) {
    state.stopped = true;
    Wake(state.wake);
  }
  return TRUE;
}
