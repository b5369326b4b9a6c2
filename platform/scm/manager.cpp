// The manager side: service handles, the database in the registry, starting daemons, controls
// over the service's socket, status and status-change notifications.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/winreg.h"
#include "platform/scm/scm_internal.h"
#include "platform/win32/clock.h"
#include "platform/win32/internal.h"
#include "platform/win32/paths.h"
#include "platform/win32/security.h"
#include "platform/win32/strings.h"
#include "platform/win32/threads.h"

extern char** environ;

namespace {

using platform::scm::StatusRecord;

constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kGenericExecute = 0x20000000u;
constexpr DWORD kGenericAll = 0x10000000u;
constexpr DWORD kMaximumAllowed = 0x02000000u;
constexpr size_t kMaxNameLength = 256;
// How often a start looks for the dispatcher and a notification for a new status (real time).
constexpr useconds_t kPollUs = 2000;
constexpr int kSocketPollMs = 5;

struct Notification;

struct ScObject {
  bool manager = false;
  DWORD access = 0;
  std::u16string name;  // the service's name as the database has it
  std::vector<std::shared_ptr<Notification>> notifications;  // guarded by Table().lock
  // What was last told through this handle (0: nothing yet), as ToldState packs it: a
  // registration tells the state the service is in only when it was not told already, so that a
  // watcher that re-registers after each notification hears of changes.
  std::shared_ptr<std::atomic<uint64_t>> lastTold = std::make_shared<std::atomic<uint64_t>>(0);
};

struct HandleTable {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<ScObject>> objects;
  uintptr_t next = 0x5c000000;
};

HandleTable& Table() {
  static auto* table = new HandleTable;
  return *table;
}

SC_HANDLE Register(std::shared_ptr<ScObject> object) {
  std::lock_guard<std::mutex> guard(Table().lock);
  const uintptr_t value = Table().next += 4;
  Table().objects.emplace(value, std::move(object));
  return reinterpret_cast<SC_HANDLE>(value);
}

std::shared_ptr<ScObject> Lookup(SC_HANDLE handle, bool manager) {
  std::lock_guard<std::mutex> guard(Table().lock);
  auto it = Table().objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == Table().objects.end() || it->second->manager != manager) return nullptr;
  return it->second;
}

DWORD MapAccess(DWORD desired, bool manager) {
  const DWORD all = manager ? SC_MANAGER_ALL_ACCESS : SERVICE_ALL_ACCESS;
  DWORD access = desired & (all | DELETE | READ_CONTROL);
  if (desired & (kGenericAll | kMaximumAllowed)) access |= all;
  if (desired & kGenericRead) {
    access |= READ_CONTROL | (manager ? SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS
                                      : SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                            SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS);
  }
  if (desired & kGenericWrite) {
    access |= READ_CONTROL | (manager ? SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG
                                      : SERVICE_CHANGE_CONFIG);
  }
  if (desired & kGenericExecute) {
    access |= READ_CONTROL | (manager ? SC_MANAGER_CONNECT | SC_MANAGER_LOCK
                                      : SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                            SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL);
  }
  if (manager) access |= SC_MANAGER_CONNECT;
  return access;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::u16string Widen(LPCSTR text) { return text ? platform::Utf8ToUtf16(text) : std::u16string(); }

bool ValidName(const char16_t* name) {
  if (!name || !*name) return false;
  const std::u16string_view view(name);
  return view.size() <= kMaxNameLength && view.find_first_of(u"/\\") == std::u16string_view::npos;
}

// A registry failure as the manager reports it: a key that is not there is a service that is
// not; any other failure is the registry's own (a store this process may not read, a broken one),
// never taken for a missing service.
DWORD LookupError(LSTATUS status) {
  return status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND) ? ERROR_SERVICE_DOES_NOT_EXIST
                                                              : static_cast<DWORD>(status);
}

// The database's own spelling of `name`: ERROR_SUCCESS when the service exists,
// ERROR_SERVICE_DOES_NOT_EXIST when it does not, else the registry's failure.
DWORD FindService(std::u16string_view name, std::u16string& stored) {
  HKEY services = nullptr;
  if (LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services", 0,
                                     KEY_READ, &services);
      status != static_cast<LSTATUS>(ERROR_SUCCESS)) {
    return LookupError(status);
  }
  DWORD found = ERROR_SERVICE_DOES_NOT_EXIST;
  HKEY key = nullptr;
  const std::u16string text(name);
  if (LSTATUS status = RegOpenKeyExW(services, text.c_str(), 0, KEY_READ, &key);
      status != static_cast<LSTATUS>(ERROR_SUCCESS)) {
    found = LookupError(status);
  } else {
    RegCloseKey(key);
    found = ERROR_SUCCESS;
    stored = text;
    // The key's own spelling, as listed.
    char16_t listed[kMaxNameLength + 1];
    for (DWORD i = 0;; ++i) {
      DWORD length = kMaxNameLength + 1;
      if (RegEnumKeyExW(services, i, listed, &length, nullptr, nullptr, nullptr, nullptr) !=
          static_cast<LSTATUS>(ERROR_SUCCESS)) {
        break;
      }
      const std::u16string_view candidate(listed, length);
      if (candidate.size() == text.size() &&
          std::equal(candidate.begin(), candidate.end(), text.begin(), [](char16_t a, char16_t b) {
            auto fold = [](char16_t c) {
              return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
            };
            return fold(a) == fold(b);
          })) {
        stored.assign(candidate);
        break;
      }
    }
  }
  RegCloseKey(services);
  return found;
}

DWORD ReadDword(std::u16string_view name, const char16_t* value, DWORD fallback) {
  DWORD data = 0;
  DWORD size = sizeof data;
  const std::u16string key = platform::scm::ServiceKey(name);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &data,
                   &size) != static_cast<LSTATUS>(ERROR_SUCCESS)) {
    return fallback;
  }
  return data;
}

bool MarkedForDeletion(std::u16string_view name) { return ReadDword(name, u"DeleteFlag", 0) != 0; }

bool ProcessGone(DWORD pid) {
  return pid == 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

// Gone, or ended and waiting to be reaped: it holds no socket and serves no one.
bool ProcessEnded(DWORD pid) {
  if (ProcessGone(pid)) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t name = line.rfind(')');
  return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'Z';
}

// The status as every process of the root sees it; a daemon that is gone is recorded stopped
// (under the service's guard, which the caller may hold already).
StatusRecord CurrentStatus(std::u16string_view name, bool guardHeld = false) {
  std::optional<StatusRecord> record = platform::scm::ReadStatus(name);
  if (!record) {
    StatusRecord never;
    never.status.dwServiceType = ReadDword(name, u"Type", SERVICE_WIN32_OWN_PROCESS);
    never.status.dwCurrentState = SERVICE_STOPPED;
    never.status.dwWin32ExitCode = ERROR_SERVICE_NEVER_STARTED;
    return never;
  }
  if (record->status.dwCurrentState == SERVICE_STOPPED) return *record;
  const bool gone =
      record->dispatcher ? !platform::scm::DaemonAlive(name) : ProcessGone(record->daemon);
  if (!gone) return *record;
  std::optional<platform::scm::FileLock> guard;
  if (!guardHeld) guard.emplace(platform::scm::ServiceFile(name, ".guard"), true);
  // Read again under the guard: a start may have written a new run meanwhile.
  record = platform::scm::ReadStatus(name);
  if (!record || record->status.dwCurrentState == SERVICE_STOPPED)
    return record.value_or(StatusRecord{});
  const bool stillGone =
      record->dispatcher ? !platform::scm::DaemonAlive(name) : ProcessGone(record->daemon);
  if (!stillGone) return *record;
  record->status.dwCurrentState = SERVICE_STOPPED;
  record->status.dwControlsAccepted = 0;
  record->status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
  record->status.dwServiceSpecificExitCode = 0;
  record->status.dwCheckPoint = 0;
  record->status.dwWaitHint = 0;
  record->status.dwProcessId = 0;
  if (guardHeld || guard->locked()) {
    platform::scm::DeleteIfMarked(name);
    platform::scm::WriteStatus(name, *record);
  }
  return *record;
}

// --- Starting --------------------------------------------------------------------------------

// The image path as a command: a quoted or unquoted program, then words split at blanks.
bool ImageCommand(std::u16string_view name, std::vector<std::string>& command) {
  const std::u16string key = platform::scm::ServiceKey(name);
  DWORD size = 0;
  const DWORD types = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | 0x10000000 /* RRF_NOEXPAND */;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"ImagePath", types, nullptr, nullptr, &size) !=
      static_cast<LSTATUS>(ERROR_SUCCESS)) {
    return false;
  }
  std::u16string value(size / sizeof(char16_t) + 1, u'\0');
  size = static_cast<DWORD>(value.size() * sizeof(char16_t));
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"ImagePath", types, nullptr, value.data(),
                   &size) != static_cast<LSTATUS>(ERROR_SUCCESS)) {
    return false;
  }
  value.resize(std::u16string_view(value.c_str()).size());
  return platform::SplitCommandLine(value, command);
}

struct Child {
  std::atomic<bool> exited{false};
};

// The daemon, in a session of its own with the system root as its folder; a thread reaps it.
DWORD Spawn(std::u16string_view name, const std::vector<std::string>& command,
            const std::vector<std::string>& args, pid_t& pid, std::shared_ptr<Child>& child) {
  std::vector<std::string> environment;
  const std::string nameVariable = std::string(platform::scm::kServiceNameVariable) + "=";
  const std::string argsVariable = std::string(platform::scm::kServiceArgsVariable) + "=";
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with(nameVariable) || text.starts_with(argsVariable)) continue;
    environment.emplace_back(text);
  }
  environment.push_back(nameVariable + platform::Utf16ToUtf8(name));
  std::string packed = argsVariable;
  for (const std::string& arg : args) packed += arg + '\x1f';
  environment.push_back(packed);
  std::vector<char*> argv, envp;
  for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  for (const auto& part : environment) envp.push_back(const_cast<char*>(part.c_str()));
  envp.push_back(nullptr);

  const std::string log = platform::scm::ServiceFile(name, ".log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0660);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const std::string root = platform::SystemRoot();
  posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  child = std::make_shared<Child>();
  std::thread([pid, child] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child->exited = true;
  }).detach();
  return ERROR_SUCCESS;
}

BOOL Start(SC_HANDLE handle, const std::vector<std::string>& args) {
  auto object = Lookup(handle, false);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (!(object->access & SERVICE_START)) return Fail(ERROR_ACCESS_DENIED);
  // A system root another user made: a service started in it could be made to run what that
  // user put there.
  if (DWORD refused = platform::CheckRootFolder(platform::SystemRoot()); refused) {
    return Fail(refused);
  }
  std::u16string stored;
  if (DWORD error = FindService(object->name, stored); error != ERROR_SUCCESS) return Fail(error);
  const std::u16string& name = object->name;
  if (MarkedForDeletion(name)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (ReadDword(name, u"Start", SERVICE_DEMAND_START) == SERVICE_DISABLED) {
    return Fail(ERROR_SERVICE_DISABLED);
  }
  std::vector<std::string> command;
  if (!ImageCommand(name, command)) return Fail(ERROR_PATH_NOT_FOUND);
  pid_t pid = -1;
  std::shared_ptr<Child> child;
  {
    platform::scm::FileLock guard(platform::scm::ServiceFile(name, ".guard"), true);
    if (!guard.locked()) return Fail(guard.Refusal());
    // The last run's record: its state, and the process that ran it.
    const StatusRecord last = CurrentStatus(name, true);
    if (last.status.dwCurrentState != SERVICE_STOPPED) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
    // A run that reported stopped may still be leaving its dispatcher.
    platform::Deadline leaving = platform::Deadline::FromMs(platform::scm::kServiceTimeoutMs);
    while (platform::scm::DaemonAlive(name)) {
      if (!leaving.Left()) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
      ::usleep(kPollUs);
    }
    // And its process may still be ending, its COM objects answering on connections a client
    // holds: a new run answers for the service only once the old one is gone, so that those
    // clients see the server gone and find the new one. A process that takes longer than the
    // bound (or a pid taken meanwhile by another) does not hold the start back beyond it.
    while (last.daemon != 0 && !ProcessEnded(last.daemon) && leaving.Left()) ::usleep(kPollUs);
    if (DWORD error = Spawn(name, command, args, pid, child); error != ERROR_SUCCESS) {
      return Fail(error);
    }
    StatusRecord pending;
    pending.status.dwServiceType = ReadDword(name, u"Type", SERVICE_WIN32_OWN_PROCESS);
    pending.status.dwCurrentState = SERVICE_START_PENDING;
    pending.status.dwProcessId = static_cast<DWORD>(pid);
    pending.daemon = static_cast<uint32_t>(pid);
    // Under the guard: the dispatcher writes its record only after this one.
    platform::scm::WriteStatus(name, pending);
  }
  platform::Deadline deadline = platform::Deadline::FromMs(platform::scm::kServiceTimeoutMs);
  for (;;) {
    auto record = platform::scm::ReadStatus(name);
    if (record && record->daemon == static_cast<uint32_t>(pid) && record->dispatcher) return TRUE;
    const bool exited = child->exited;
    if (exited || !deadline.Left()) {
      if (!exited) ::kill(pid, SIGKILL);  // never connected: it would only hold the name
      platform::scm::FileLock guard(platform::scm::ServiceFile(name, ".guard"), true);
      record = platform::scm::ReadStatus(name);
      const bool ours = record && record->daemon == static_cast<uint32_t>(pid);
      if (ours && record->dispatcher) return TRUE;  // connected just now
      if (ours && record->status.dwCurrentState != SERVICE_STOPPED) {
        StatusRecord stopped = *record;
        stopped.status.dwCurrentState = SERVICE_STOPPED;
        stopped.status.dwWin32ExitCode =
            exited ? ERROR_PROCESS_ABORTED : ERROR_SERVICE_REQUEST_TIMEOUT;
        stopped.status.dwProcessId = 0;
        platform::scm::WriteStatus(name, stopped);
      }
      return Fail(exited ? ERROR_PROCESS_ABORTED : ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    ::usleep(kPollUs);
  }
}

// --- Controls --------------------------------------------------------------------------------

bool WaitReady(int fd, short events, platform::Deadline& deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, kSocketPollMs);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    if (!deadline.Left()) return false;
  }
}

// Control connections this process keeps open between controls, one per socket path, each
// with the daemon it reached. A caller takes one out for its exchange and puts it back after a
// whole one, so two threads never share a connection; a forked child never uses its parent's.
struct Channels {
  std::mutex lock;
  pid_t owner = 0;
  struct Open {
    int fd;
    pid_t daemon;
  };
  std::map<std::string, Open> open;
};
Channels& ControlChannels() {
  static Channels* channels = new Channels;  // used until the process ends
  return *channels;
}

// A kept connection to the daemon `daemon` at `path`, or -1.
int TakeChannel(const std::string& path, pid_t daemon) {
  Channels& channels = ControlChannels();
  std::lock_guard<std::mutex> guard(channels.lock);
  if (channels.owner != ::getpid()) {
    channels.open.clear();  // the parent's: left to it
    channels.owner = ::getpid();
    return -1;
  }
  const auto found = channels.open.find(path);
  if (found == channels.open.end()) return -1;
  const Channels::Open kept = found->second;
  channels.open.erase(found);
  if (kept.daemon == daemon) return kept.fd;
  ::close(kept.fd);  // a daemon of an earlier run
  return -1;
}

void KeepChannel(const std::string& path, int fd, pid_t daemon) {
  Channels& channels = ControlChannels();
  std::lock_guard<std::mutex> guard(channels.lock);
  if (channels.owner == ::getpid() && !channels.open.count(path)) {
    channels.open.emplace(path, Channels::Open{fd, daemon});
    return;
  }
  ::close(fd);
}

// A new connection to the dispatcher at `address`, or the transport's error.
DWORD Connect(const sockaddr_un& address, int& fd, pid_t& daemon) {
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    fd = -1;
    return error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_SERVICE_NOT_ACTIVE;
  }
  ucred peer{};
  socklen_t size = sizeof peer;
  daemon = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
  return ERROR_SUCCESS;
}

// One request and its reply on the connection. `replied` tells whether any of the reply came.
DWORD Exchange(int fd, DWORD control, DWORD& result, StatusRecord& after, bool& replied) {
  replied = false;
  const uint32_t request[2] = {platform::scm::kControlMagic, control};
  if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
    return ERROR_SERVICE_NOT_ACTIVE;
  }
  struct {
    uint32_t result;
    StatusRecord record;
  } reply{};
  auto* bytes = reinterpret_cast<char*>(&reply);
  size_t got = 0;
  platform::Deadline deadline = platform::Deadline::FromMs(platform::scm::kServiceTimeoutMs);
  while (got < sizeof reply) {
    if (!WaitReady(fd, POLLIN, deadline)) return ERROR_SERVICE_REQUEST_TIMEOUT;
    const ssize_t n = ::recv(fd, bytes + got, sizeof reply - got, 0);
    if (n == 0) return ERROR_SERVICE_NOT_ACTIVE;  // refused (peer check) or the daemon ended
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return ERROR_SERVICE_NOT_ACTIVE;
    }
    got += static_cast<size_t>(n);
    replied = true;
  }
  result = reply.result;
  after = reply.record;
  return ERROR_SUCCESS;
}

// The handler's result and the status after it, or an error of the transport. `daemon` is the
// process the status names: a kept connection to another is not used.
DWORD SendControl(std::u16string_view name, DWORD control, DWORD& result, StatusRecord& after,
                  pid_t daemon = 0) {
  const std::string path = platform::scm::ExistingServiceFile(name, ".sock");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return ERROR_BAD_PATHNAME;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  bool replied = false;
  int fd = daemon ? TakeChannel(path, daemon) : -1;
  if (fd >= 0) {
    const DWORD error = Exchange(fd, control, result, after, replied);
    if (error == ERROR_SUCCESS) {
      KeepChannel(path, fd, daemon);
      return error;
    }
    ::close(fd);
    // A kept connection the daemon closed before answering (it keeps only so many) carried
    // nothing to its handler: the request goes again on a new one. Anything else is the answer.
    if (replied || error != ERROR_SERVICE_NOT_ACTIVE) return error;
  }
  pid_t reached = 0;
  if (DWORD error = Connect(address, fd, reached); error != ERROR_SUCCESS) return error;
  const DWORD error = Exchange(fd, control, result, after, replied);
  if (error == ERROR_SUCCESS && daemon && reached == daemon) {
    KeepChannel(path, fd, daemon);
  } else {
    ::close(fd);
  }
  return error;
}

// Whether a run in this status takes the control: ERROR_SUCCESS or the control's refusal.
DWORD ControlFits(const SERVICE_STATUS_PROCESS& status, uint32_t dispatcher, DWORD control,
                  DWORD accept) {
  const DWORD state = status.dwCurrentState;
  if (state == SERVICE_STOPPED || !dispatcher) return ERROR_SERVICE_NOT_ACTIVE;
  if (accept && !(status.dwControlsAccepted & accept)) return ERROR_INVALID_SERVICE_CONTROL;
  if (state == SERVICE_STOP_PENDING && control != SERVICE_CONTROL_INTERROGATE) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  return ERROR_SUCCESS;
}

void CopyStatus(const SERVICE_STATUS_PROCESS& from, LPSERVICE_STATUS to) {
  if (!to) return;
  to->dwServiceType = from.dwServiceType;
  to->dwCurrentState = from.dwCurrentState;
  to->dwControlsAccepted = from.dwControlsAccepted;
  to->dwWin32ExitCode = from.dwWin32ExitCode;
  to->dwServiceSpecificExitCode = from.dwServiceSpecificExitCode;
  to->dwCheckPoint = from.dwCheckPoint;
  to->dwWaitHint = from.dwWaitHint;
}

// --- Notifications ---------------------------------------------------------------------------

struct Notification {
  std::u16string name;
  DWORD mask = 0;
  PSERVICE_NOTIFYW notify = nullptr;
  std::shared_ptr<std::atomic<uint64_t>> lastTold;  // the handle's
  HANDLE thread = nullptr;                          // the caller's, for the APC
  std::mutex lock;
  std::condition_variable wake;
  bool cancelled = false;  // guarded by lock
  std::thread watcher;
};

void RunNotifyCallback(ULONG_PTR parameter) {
  auto* notify = reinterpret_cast<PSERVICE_NOTIFYW>(parameter);
  notify->pfnNotifyCallback(notify);
}

// The notify bit told and the run (its daemon's process id) it was told of, in one word.
uint64_t ToldState(DWORD bit, uint32_t run) { return static_cast<uint64_t>(run) << 32 | bit; }

DWORD NotifyBit(DWORD state) { return state >= 1 && state <= 7 ? 1u << (state - 1) : 0; }

void Watch(Notification* n) {
  constexpr DWORD kStoppedBit = 1u << (SERVICE_STOPPED - 1);
  for (;;) {
    StatusRecord record = CurrentStatus(n->name);
    DWORD bit = NotifyBit(record.status.dwCurrentState);
    const uint64_t told = n->lastTold->load();
    const DWORD toldBit = static_cast<DWORD>(told & 0xffffffffu);
    const uint32_t toldRun = static_cast<uint32_t>(told >> 32);
    // Another run than the one last told of, while that one was told as not stopped: it stopped
    // in between, unseen (a watcher that did not get to poll while the service was stopped for a
    // moment). The stop is told first, as the transitions came; the new run's state follows on
    // the next registration.
    if (toldBit != 0 && toldBit != kStoppedBit && record.daemon != toldRun &&
        (n->mask & kStoppedBit)) {
      bit = kStoppedBit;
      record.status.dwCurrentState = SERVICE_STOPPED;
      record.status.dwControlsAccepted = 0;
      record.status.dwProcessId = 0;
    }
    {
      std::unique_lock<std::mutex> guard(n->lock);
      if (n->cancelled) return;
      if ((bit & n->mask) && (bit != toldBit || record.daemon != toldRun)) {
        n->lastTold->store(ToldState(bit, record.daemon));
        n->notify->dwNotificationStatus = ERROR_SUCCESS;
        n->notify->ServiceStatus = record.status;
        n->notify->dwNotificationTriggered = bit;
        QueueUserAPC(RunNotifyCallback, n->thread, reinterpret_cast<ULONG_PTR>(n->notify));
        return;
      }
      // Real time: the status comes from other processes, as a named mutex's state does.
      n->wake.wait_for(guard, std::chrono::microseconds(kPollUs), [n] { return n->cancelled; });
      if (n->cancelled) return;
    }
  }
}

void Cancel(const std::shared_ptr<Notification>& n) {
  {
    std::lock_guard<std::mutex> guard(n->lock);
    n->cancelled = true;
  }
  n->wake.notify_all();
  if (n->watcher.joinable()) {
    if (n->watcher.get_id() == std::this_thread::get_id()) {
      n->watcher.detach();
    } else {
      n->watcher.join();
    }
  }
  CloseHandle(n->thread);
}

}  // namespace

// --- Manager handles -------------------------------------------------------------------------

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
  if (machineName && *machineName) {
    SetLastError(1722 /* RPC_S_SERVER_UNAVAILABLE */);
    return nullptr;
  }
  if (databaseName && std::u16string_view(databaseName) != u"ServicesActive") {
    SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  auto object = std::make_shared<ScObject>();
  object->manager = true;
  object->access = MapAccess(desiredAccess, true);
  return Register(std::move(object));
}

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess) {
  const std::u16string machine = Widen(machineName), database = Widen(databaseName);
  return OpenSCManagerW(machineName ? machine.c_str() : nullptr,
                        databaseName ? database.c_str() : nullptr, desiredAccess);
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
  if (!Lookup(manager, true)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!ValidName(serviceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  std::u16string stored;
  if (DWORD error = FindService(serviceName, stored); error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  auto object = std::make_shared<ScObject>();
  object->access = MapAccess(desiredAccess, false);
  object->name = stored;
  return Register(std::move(object));
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess) {
  const std::u16string name = Widen(serviceName);
  return OpenServiceW(manager, serviceName ? name.c_str() : nullptr, desiredAccess);
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR loadOrderGroup,
                         LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password) {
  auto owner = Lookup(manager, true);
  if (!owner) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!(owner->access & SC_MANAGER_CREATE_SERVICE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!ValidName(serviceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const bool badAccount = serviceStartName && *serviceStartName &&
                          std::u16string_view(serviceStartName) != u"LocalSystem";
  if ((serviceType & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_OWN_PROCESS ||
      startType > SERVICE_DISABLED || startType < SERVICE_AUTO_START ||
      errorControl > SERVICE_ERROR_CRITICAL || !binaryPathName || !*binaryPathName ||
      (loadOrderGroup && *loadOrderGroup) || tagId || badAccount || (password && *password)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string stored;
  if (DWORD error = FindService(serviceName, stored); error != ERROR_SERVICE_DOES_NOT_EXIST) {
    SetLastError(error != ERROR_SUCCESS      ? error
                 : MarkedForDeletion(stored) ? ERROR_SERVICE_MARKED_FOR_DELETE
                                             : ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  const std::u16string keyName = platform::scm::ServiceKey(serviceName);
  HKEY key = nullptr;
  DWORD disposition = 0;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr, 0,
                                   KEY_ALL_ACCESS, nullptr, &key, &disposition);
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS)) {
    SetLastError(static_cast<DWORD>(status));
    return nullptr;
  }
  auto setDword = [&](const char16_t* value, DWORD data) {
    return RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                          sizeof data) == static_cast<LSTATUS>(ERROR_SUCCESS);
  };
  auto setText = [&](const char16_t* value, DWORD type, std::u16string_view text) {
    return RegSetValueExW(key, value, 0, type, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size() * sizeof(char16_t))) ==
           static_cast<LSTATUS>(ERROR_SUCCESS);
  };
  const std::u16string display(displayName && *displayName ? displayName : serviceName);
  bool ok =
      setDword(u"Type", serviceType) && setDword(u"Start", startType) &&
      setDword(u"ErrorControl", errorControl) &&
      setText(
          u"ImagePath", REG_EXPAND_SZ,
          std::u16string_view(binaryPathName, std::u16string_view(binaryPathName).size() + 1)) &&
      setText(u"DisplayName", REG_SZ, std::u16string_view(display.c_str(), display.size() + 1)) &&
      setText(u"ObjectName", REG_SZ, std::u16string_view(u"LocalSystem", 12));
  if (ok && dependencies && *dependencies) {
    size_t length = 0;  // up to and with the list's closing null
    while (dependencies[length] || dependencies[length + 1]) ++length;
    ok = setText(u"DependOnService", REG_MULTI_SZ, std::u16string_view(dependencies, length + 2));
  }
  RegCloseKey(key);
  if (!ok) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyName.c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // A new service has no earlier run: an old record of the same name goes.
  if (const std::string path = platform::scm::ServiceFile(serviceName, ".status"); !path.empty()) {
    ::unlink(path.c_str());
  }
  auto object = std::make_shared<ScObject>();
  object->access = MapAccess(desiredAccess, false);
  object->name = serviceName;
  return Register(std::move(object));
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, LPCSTR binaryPathName, LPCSTR loadOrderGroup,
                         LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                         LPCSTR password) {
  auto widen = [](LPCSTR text, std::u16string& out) -> LPCWSTR {
    if (!text) return nullptr;
    out = platform::Utf8ToUtf16(text);
    return out.c_str();
  };
  std::u16string name, display, path, group, account, secret;
  std::u16string depends;
  LPCWSTR dependsW = nullptr;
  if (dependencies) {
    for (LPCSTR item = dependencies; *item; item += std::strlen(item) + 1) {
      depends += platform::Utf8ToUtf16(item);
      depends += u'\0';
    }
    depends += u'\0';
    dependsW = depends.c_str();
  }
  return CreateServiceW(manager, widen(serviceName, name), widen(displayName, display),
                        desiredAccess, serviceType, startType, errorControl,
                        widen(binaryPathName, path), widen(loadOrderGroup, group), tagId, dependsW,
                        widen(serviceStartName, account), widen(password, secret));
}

BOOL DeleteService(SC_HANDLE service) {
  auto object = Lookup(service, false);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (!(object->access & DELETE)) return Fail(ERROR_ACCESS_DENIED);
  std::u16string stored;
  if (DWORD error = FindService(object->name, stored); error != ERROR_SUCCESS) return Fail(error);
  if (MarkedForDeletion(object->name)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  const std::u16string keyName = platform::scm::ServiceKey(object->name);
  platform::scm::FileLock guard(platform::scm::ServiceFile(object->name, ".guard"), true);
  if (!guard.locked()) return Fail(guard.Refusal());
  if (CurrentStatus(object->name, true).status.dwCurrentState != SERVICE_STOPPED) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_SET_VALUE, &key) !=
        static_cast<LSTATUS>(ERROR_SUCCESS)) {
      return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    }
    const DWORD flag = 1;
    const LSTATUS set = RegSetValueExW(key, u"DeleteFlag", 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&flag), sizeof flag);
    RegCloseKey(key);
    if (set != static_cast<LSTATUS>(ERROR_SUCCESS)) return Fail(static_cast<DWORD>(set));
    // It may have stopped meanwhile, with nobody left to see the mark.
    if (CurrentStatus(object->name, true).status.dwCurrentState == SERVICE_STOPPED) {
      platform::scm::DeleteIfMarked(object->name);
    }
    return TRUE;
  }
  const LSTATUS deleted = RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyName.c_str());
  if (deleted != static_cast<LSTATUS>(ERROR_SUCCESS)) return Fail(static_cast<DWORD>(deleted));
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  std::shared_ptr<ScObject> object;
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    auto it = Table().objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == Table().objects.end()) return Fail(ERROR_INVALID_HANDLE);
    object = std::move(it->second);
    Table().objects.erase(it);
  }
  std::vector<std::shared_ptr<Notification>> notifications;
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    notifications.swap(object->notifications);
  }
  for (auto& n : notifications) Cancel(n);
  return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD numArgs, LPCWSTR* args) {
  if (numArgs && !args) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::string> list;
  for (DWORD i = 0; i < numArgs; ++i) {
    if (!args[i]) return Fail(ERROR_INVALID_PARAMETER);
    const std::string arg = platform::Utf16ToUtf8(args[i]);
    if (arg.find('\x1f') != std::string::npos) return Fail(ERROR_INVALID_PARAMETER);
    list.push_back(arg);
  }
  return Start(service, list);
}

BOOL StartServiceA(SC_HANDLE service, DWORD numArgs, LPCSTR* args) {
  if (numArgs && !args) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::u16string> wide;
  for (DWORD i = 0; i < numArgs; ++i) {
    if (!args[i]) return Fail(ERROR_INVALID_PARAMETER);
    wide.push_back(platform::Utf8ToUtf16(args[i]));
  }
  std::vector<LPCWSTR> pointers;
  for (const auto& arg : wide) pointers.push_back(arg.c_str());
  return StartServiceW(service, numArgs, pointers.data());
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  auto object = Lookup(service, false);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  DWORD needed = 0;
  DWORD accept = 0;  // the accepted-controls bit the control needs; 0 for none
  switch (control) {
    case SERVICE_CONTROL_STOP:
      needed = SERVICE_STOP;
      accept = SERVICE_ACCEPT_STOP;
      break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      needed = SERVICE_PAUSE_CONTINUE;
      accept = SERVICE_ACCEPT_PAUSE_CONTINUE;
      break;
    case SERVICE_CONTROL_INTERROGATE:
      needed = SERVICE_INTERROGATE;
      break;
    default:
      // Shutdown and the device and power events come from the system, never from a caller.
      if (control < 128 || control > 255) return Fail(ERROR_INVALID_PARAMETER);
      needed = SERVICE_USER_DEFINED_CONTROL;
  }
  if (!(object->access & needed)) return Fail(ERROR_ACCESS_DENIED);
  // The common case without the liveness probe: the recorded run takes the control, so it is
  // sent at once; a dispatcher that answers is alive and its reply carries the status. A failed
  // send is never repeated: the caller sees its error with the status as it is now (a daemon
  // that is gone recorded stopped, its socket refusing). A record that does not take the control
  // goes the checked way, which may find the daemon gone.
  if (std::optional<StatusRecord> recorded = platform::scm::ReadStatus(object->name);
      recorded &&
      ControlFits(recorded->status, recorded->dispatcher, control, accept) == ERROR_SUCCESS) {
    DWORD result = 0;
    StatusRecord after;
    if (DWORD error =
            SendControl(object->name, control, result, after, static_cast<pid_t>(recorded->daemon));
        error != ERROR_SUCCESS) {
      CopyStatus(CurrentStatus(object->name).status, status);
      return Fail(error);
    }
    CopyStatus(after.status, status);
    if (result != NO_ERROR) return Fail(result);
    return TRUE;
  }
  StatusRecord now = CurrentStatus(object->name);
  CopyStatus(now.status, status);
  if (DWORD error = ControlFits(now.status, now.dispatcher, control, accept);
      error != ERROR_SUCCESS) {
    return Fail(error);
  }
  DWORD result = 0;
  StatusRecord after;
  if (DWORD error = SendControl(object->name, control, result, after); error != ERROR_SUCCESS) {
    return Fail(error);
  }
  CopyStatus(after.status, status);
  if (result != NO_ERROR) return Fail(result);
  return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer, DWORD bufferSize,
                          LPDWORD bytesNeeded) {
  auto object = Lookup(service, false);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (infoLevel != SC_STATUS_PROCESS_INFO) return Fail(ERROR_INVALID_LEVEL);
  if (!bytesNeeded) return Fail(ERROR_INVALID_PARAMETER);
  if (!(object->access & SERVICE_QUERY_STATUS)) return Fail(ERROR_ACCESS_DENIED);
  *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
  if (!buffer || bufferSize < sizeof(SERVICE_STATUS_PROCESS)) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  const StatusRecord record = CurrentStatus(object->name);
  std::memcpy(buffer, &record.status, sizeof record.status);
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  if (!status) return Fail(ERROR_INVALID_PARAMETER);
  SERVICE_STATUS_PROCESS full{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&full),
                            sizeof full, &needed)) {
    return FALSE;
  }
  CopyStatus(full, status);
  return TRUE;
}

DWORD NotifyServiceStatusChangeW(SC_HANDLE service, DWORD notifyMask, PSERVICE_NOTIFYW notify) {
  auto object = Lookup(service, false);
  if (!object) return ERROR_INVALID_HANDLE;
  if (!notify || !notify->pfnNotifyCallback || notify->dwVersion != SERVICE_NOTIFY_STATUS_CHANGE ||
      notifyMask == 0 || (notifyMask & ~0x7fu)) {
    return ERROR_INVALID_PARAMETER;
  }
  if (!(object->access & SERVICE_QUERY_STATUS)) return ERROR_ACCESS_DENIED;
  if (MarkedForDeletion(object->name)) return ERROR_SERVICE_MARKED_FOR_DELETE;
  auto n = std::make_shared<Notification>();
  n->name = object->name;
  n->mask = notifyMask;
  n->notify = notify;
  n->lastTold = object->lastTold;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &n->thread, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    return GetLastError();
  }
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    // A handle closed meanwhile keeps no notification.
    auto it = Table().objects.find(reinterpret_cast<uintptr_t>(service));
    if (it == Table().objects.end() || it->second != object) {
      CloseHandle(n->thread);
      return ERROR_INVALID_HANDLE;
    }
    object->notifications.push_back(n);
    try {
      n->watcher = std::thread(Watch, n.get());
    } catch (const std::system_error&) {
      object->notifications.pop_back();
      CloseHandle(n->thread);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  return ERROR_SUCCESS;
}

// Only the name list's pointer type differs, and no status change fills it.
static_assert(sizeof(SERVICE_NOTIFYA) == sizeof(SERVICE_NOTIFYW));
static_assert(offsetof(SERVICE_NOTIFYA, dwNotificationTriggered) ==
              offsetof(SERVICE_NOTIFYW, dwNotificationTriggered));
static_assert(offsetof(SERVICE_NOTIFYA, pszServiceNames) ==
              offsetof(SERVICE_NOTIFYW, pszServiceNames));

DWORD NotifyServiceStatusChangeA(SC_HANDLE service, DWORD notifyMask, PSERVICE_NOTIFYA notify) {
  return NotifyServiceStatusChangeW(service, notifyMask,
                                    reinterpret_cast<PSERVICE_NOTIFYW>(notify));
}
