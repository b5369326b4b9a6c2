// Local servers: the endpoint a server process listens on for each class it registered, and
// activation in the client, which connects to that endpoint or launches the registered server.
//
// Each class served has a Unix socket "<system root>/com/{CLSID}.sock", mode 0660, in a folder of
// mode 01770, both of the camera group (peer_access.h). The server checks every caller's
// credentials when it accepts; a refused caller gets one refusal frame and the end of the
// connection. The client checks the server's credentials in the same way. A server serves at most
// kMaxServerConnections clients at once, kMaxConnectionsPerPeer of one process (connection.h);
// one more gets RPC_S_SERVER_TOO_BUSY.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/com/com_internal.h"
#include "platform/com/connection.h"
#include "platform/com/peer_access.h"
#include "platform/registry/winreg.h"
#include "platform/win32/clock.h"
#include "platform/win32/paths.h"
#include "platform/win32/security.h"
#include "platform/win32/strings.h"

extern char** environ;

namespace platform::com {
namespace {

// How long a launched server has to register its class.
constexpr uint64_t kLaunchTimeoutMs = 30000;
// How often the client looks for the launched server's endpoint.
constexpr int kLaunchPollMs = 5;
constexpr mode_t kFolderMode = 01770;
constexpr mode_t kSocketMode = 0660;
// Connections tried when the server found ends before it answers.
constexpr int kConnectAttempts = 3;
// How long the endpoint waits to accept again when the process is out of descriptors.
constexpr int kAcceptRetryMs = 10;
// The switch a server is started with when COM launches it.
constexpr const char* kEmbeddingSwitch = "-Embedding";

std::string ClassText(REFCLSID clsid) {
  OLECHAR text[39];
  StringFromGUID2(clsid, text, 39);
  std::string narrow;
  for (OLECHAR c : std::u16string_view(text)) narrow += static_cast<char>(c);
  return narrow;
}

std::string Folder() { return platform::SystemRoot() + "/com"; }
std::string SocketPath(REFCLSID clsid) { return Folder() + "/" + ClassText(clsid) + ".sock"; }

bool MakeFolder() {
  // Endpoints in a folder another user made could be swapped by that user.
  if (platform::CheckRootFolder(platform::SystemRoot()) != 0) return false;
  const std::string folder = Folder();
  if (::mkdir(folder.c_str(), 0700) == 0) return ShareWithCameraGroup(folder, kFolderMode);
  return errno == EEXIST && platform::CheckRootFolder(folder) == 0;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// S_OK with a connected socket, S_FALSE when no server listens, or a failure.
HRESULT TryConnect(const std::string& path, int& socket) {
  socket = -1;
  sockaddr_un address;
  if (!FillAddress(path, address)) return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return E_OUTOFMEMORY;
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      socket = fd;
      return S_OK;
    }
    if (errno != EINTR) break;
  }
  const int error = errno;
  ::close(fd);
  if (error == EACCES || error == EPERM) return E_ACCESSDENIED;
  return S_FALSE;
}

// --- Server side --------------------------------------------------------------------------

class Endpoint {
 public:
  static std::unique_ptr<Endpoint> Open(REFCLSID clsid) {
    if (!MakeFolder()) return nullptr;
    const std::string path = SocketPath(clsid);
    sockaddr_un address;
    if (!FillAddress(path, address)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    ::unlink(path.c_str());  // a server that went without removing it
    struct stat info {};
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !ShareWithCameraGroup(path, kSocketMode) || ::stat(path.c_str(), &info) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
      ::close(fd);
      return nullptr;
    }
    std::unique_ptr<Endpoint> endpoint(new Endpoint(clsid, path, fd, info.st_ino));
    try {
      endpoint->thread_ = std::thread([raw = endpoint.get()] { raw->Accept(); });
    } catch (const std::system_error&) {
      return nullptr;  // no thread to accept with: not served (the socket goes with it)
    }
    return endpoint;
  }

  ~Endpoint() {
    ::shutdown(socket_, SHUT_RDWR);  // ends the accept
    if (thread_.joinable()) thread_.join();
    ::close(socket_);
    // Only our own socket: a newer server may have taken the name.
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0 && info.st_ino == inode_) ::unlink(path_.c_str());
  }

  const CLSID& clsid() const { return clsid_; }

 private:
  Endpoint(REFCLSID clsid, std::string path, int socket, ino_t inode)
      : clsid_(clsid), path_(std::move(path)), socket_(socket), inode_(inode) {}

  void Accept() {
    for (;;) {
      int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors or memory for now: the connection waits in the backlog, and the
          // endpoint serves again once connections end.
          ::usleep(kAcceptRetryMs * 1000);
          continue;
        }
        return;  // shut down: the endpoint closes
      }
      pid_t peer = 0;
      if (!PeerAllowed(client, &peer) || !CallerPermitted(client)) {
        SendRefusal(client, E_ACCESSDENIED);
        ::close(client);
        continue;
      }
      Connection::Start(client, true, peer);  // refuses and closes what it cannot serve
    }
  }

  CLSID clsid_;
  std::string path_;
  int socket_;
  ino_t inode_;
  std::thread thread_;
};

struct Endpoints {
  std::mutex lock;  // guards open; held while endpoints open and close
  std::vector<std::unique_ptr<Endpoint>> open;
};

Endpoints& TheEndpoints() {
  static auto* endpoints = new Endpoints;
  return *endpoints;
}

// --- Client side --------------------------------------------------------------------------

class RemoteClassFactory final : public platform::ComObject<RemoteClassFactory, IClassFactory> {
 public:
  RemoteClassFactory(std::shared_ptr<Connection> connection, REFCLSID clsid)
      : connection_(std::move(connection)), clsid_(clsid) {}
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return connection_->Activate(clsid_, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<Connection> connection_;
  CLSID clsid_;
};

struct Clients {
  std::mutex lock;  // guards connections; held through a connection or launch
  std::map<std::string, std::shared_ptr<Connection>> connections;  // by class text
};

Clients& TheClients() {
  static auto* clients = new Clients;
  return *clients;
}

// The executable and arguments of HKCR\CLSID\{clsid}\LocalServer32: a quoted path, or the text
// up to the first blank, then arguments separated by blanks.
bool LocalServerCommand(REFCLSID clsid, std::vector<std::string>& command) {
  OLECHAR text[39];
  StringFromGUID2(clsid, text, 39);
  std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\LocalServer32";
  DWORD size = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != static_cast<LSTATUS>(ERROR_SUCCESS)) {
    return false;
  }
  std::u16string value(size / sizeof(OLECHAR), u'\0');
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(),
                   &size) != static_cast<LSTATUS>(ERROR_SUCCESS)) {
    return false;
  }
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  if (!platform::SplitCommandLine(value, command)) return false;
  command.emplace_back(kEmbeddingSwitch);
  return true;
}

// A string value under HKCR; empty when it is missing or not a string.
std::u16string ClassesString(const std::u16string& key, const char16_t* value) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      static_cast<LSTATUS>(ERROR_SUCCESS)) {
    return {};
  }
  std::u16string text(size / sizeof(OLECHAR), u'\0');
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text.data(),
                   &size) != static_cast<LSTATUS>(ERROR_SUCCESS)) {
    return {};
  }
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// The "LocalService" of the class's AppID; empty when it has none.
std::u16string LocalServiceOf(REFCLSID clsid) {
  OLECHAR text[39];
  StringFromGUID2(clsid, text, 39);
  const std::u16string appId = ClassesString(u"CLSID\\" + std::u16string(text), u"AppID");
  if (appId.empty() || appId.find(u'\\') != std::u16string::npos) return {};
  return ClassesString(u"AppID\\" + appId, u"LocalService");
}

std::atomic<const ServiceStarter*> g_starter{nullptr};

// Starts the class's service and waits (bounded) for its endpoint; a service that stops first,
// or cannot be started, fails the activation.
HRESULT StartClassService(const std::string& path, const std::u16string& service, int& socket) {
  const ServiceStarter* starter = g_starter.load();
  if (!starter) return CO_E_SERVER_EXEC_FAILURE;
  constexpr DWORD kAlreadyRunning = 1056;  // ERROR_SERVICE_ALREADY_RUNNING
  const DWORD error = starter->start(service);
  if (error != ERROR_SUCCESS && error != kAlreadyRunning) {
    return error == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : CO_E_SERVER_EXEC_FAILURE;
  }
  platform::Deadline deadline = platform::Deadline::FromMs(kLaunchTimeoutMs);
  for (;;) {
    const HRESULT hr = TryConnect(path, socket);
    if (hr != S_FALSE) return hr;
    if (!starter->alive(service) || !deadline.Left()) return CO_E_SERVER_EXEC_FAILURE;
    ::usleep(kLaunchPollMs * 1000);
  }
}

struct Launched {
  std::atomic<bool> exited{false};
};

// Starts the server in a session of its own; a thread reaps it when it ends.
HRESULT Launch(const std::vector<std::string>& command, std::shared_ptr<Launched>& launched) {
  std::vector<char*> argv;
  for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int error = posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return CO_E_SERVER_EXEC_FAILURE;
  launched = std::make_shared<Launched>();
  std::thread([pid, launched] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    launched->exited = true;
  }).detach();
  return S_OK;
}

// Holds the class's launch lock (an advisory file lock) so that one client launches at a time.
class LaunchLock {
 public:
  explicit LaunchLock(REFCLSID clsid) {
    if (!MakeFolder()) return;
    const std::string path = Folder() + "/" + ClassText(clsid) + ".launch";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kSocketMode);
    if (fd_ < 0) return;
    ShareWithCameraGroup(path, kSocketMode);
    platform::Deadline deadline = platform::Deadline::FromMs(kLaunchTimeoutMs);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (!deadline.Left()) return;
      ::usleep(kLaunchPollMs * 1000);
    }
    locked_ = true;
  }
  ~LaunchLock() {
    if (locked_) ::flock(fd_, LOCK_UN);
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

HRESULT ConnectOrLaunch(REFCLSID clsid, int& socket) {
  const std::string path = SocketPath(clsid);
  HRESULT hr = TryConnect(path, socket);
  if (hr != S_FALSE) return hr;
  LaunchLock lock(clsid);
  hr = TryConnect(path, socket);  // another client may have launched it meanwhile
  if (hr != S_FALSE) return hr;
  if (const std::u16string service = LocalServiceOf(clsid); !service.empty()) {
    return StartClassService(path, service, socket);
  }
  std::vector<std::string> command;
  if (!LocalServerCommand(clsid, command)) return REGDB_E_CLASSNOTREG;
  std::shared_ptr<Launched> launched;
  if (HRESULT started = Launch(command, launched); FAILED(started)) return started;
  platform::Deadline deadline = platform::Deadline::FromMs(kLaunchTimeoutMs);
  for (;;) {
    hr = TryConnect(path, socket);
    if (hr != S_FALSE) return hr;
    if (launched->exited || !deadline.Left()) return CO_E_SERVER_EXEC_FAILURE;
    ::usleep(kLaunchPollMs * 1000);
  }
}

}  // namespace

void SetServiceStarter(const ServiceStarter* starter) { g_starter = starter; }

void UpdateClassEndpoints() {
  auto& endpoints = TheEndpoints();
  std::lock_guard<std::mutex> guard(endpoints.lock);
  std::vector<CLSID> wanted = LocalServerClasses();
  std::vector<std::unique_ptr<Endpoint>> kept;
  for (auto& endpoint : endpoints.open) {
    bool keep = false;
    for (const auto& clsid : wanted) keep = keep || IsEqualCLSID(clsid, endpoint->clsid());
    if (keep) kept.push_back(std::move(endpoint));
  }
  endpoints.open.clear();  // closes the others
  for (const auto& clsid : wanted) {
    bool open = false;
    for (const auto& endpoint : kept) open = open || IsEqualCLSID(clsid, endpoint->clsid());
    if (!open) {
      if (auto endpoint = Endpoint::Open(clsid)) kept.push_back(std::move(endpoint));
    }
  }
  endpoints.open = std::move(kept);
}

HRESULT ActivateLocalServer(REFCLSID clsid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  std::shared_ptr<Connection> connection;
  {
    auto& clients = TheClients();
    std::lock_guard<std::mutex> guard(clients.lock);
    auto& cached = clients.connections[ClassText(clsid)];
    // A server that was ending may still have accepted the connection: then a new one is found
    // or launched.
    for (int attempt = 0; attempt < kConnectAttempts && (!cached || !cached->alive()); ++attempt) {
      cached.reset();
      int socket = -1;
      if (HRESULT hr = ConnectOrLaunch(clsid, socket); FAILED(hr)) return hr;
      if (!PeerAllowed(socket)) {
        ::close(socket);
        return E_ACCESSDENIED;
      }
      auto made = Connection::Start(socket, false);
      HRESULT hr = made->Hello();
      if (hr == rpc::kServerUnavailable) continue;
      if (FAILED(hr)) return hr;
      cached = std::move(made);
    }
    if (!cached) return CO_E_SERVER_EXEC_FAILURE;
    connection = cached;
  }
  auto factory = ComPtr<IClassFactory>::Attach(new RemoteClassFactory(connection, clsid));
  return factory->QueryInterface(riid, ppv);
}

}  // namespace platform::com
