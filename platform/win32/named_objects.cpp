// Named objects: "Global\X" / "Local\X" / "X" -> one escaped POSIX shared-memory name prefixed by
// the system root's tag, and the shared header that counts the processes holding an object.
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/internal.h"
#include "platform/win32/security.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"

namespace platform::detail {
namespace {

constexpr uint32_t kMagic = 0x4A424F54;  // "TOBJ"
constexpr size_t kMaxEscaped = 200;

struct Holder {
  int32_t pid;    // 0: free slot
  int32_t count;  // objects of that process that hold the name
};
constexpr size_t kMaxHolders = 500;

struct SharedHeader {
  uint32_t magic;
  uint32_t kind;
  uint64_t dataSize;
  Holder holders[kMaxHolders];  // guarded by the root lock file
};
static_assert(sizeof(SharedHeader) <= kSharedDataOffset);

uint64_t Fnv1a64(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

bool Alive(int32_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

// Drops holders whose process died (an object ends with its last process, as on Windows);
// returns the number of processes that still hold it.
int PruneHolders(SharedHeader* h) {
  int live = 0;
  for (Holder& holder : h->holders) {
    if (holder.pid == 0) continue;
    if (Alive(holder.pid)) {
      ++live;
    } else {
      holder = Holder{0, 0};
    }
  }
  return live;
}

bool AddHolder(SharedHeader* h) {
  const int32_t self = ::getpid();
  Holder* free = nullptr;
  for (Holder& holder : h->holders) {
    if (holder.pid == self) {
      ++holder.count;
      return true;
    }
    if (holder.pid == 0 && !free) free = &holder;
  }
  if (!free) return false;
  *free = Holder{self, 1};
  return true;
}

// Returns the number of processes that still hold the object.
int RemoveHolder(SharedHeader* h) {
  const int32_t self = ::getpid();
  for (Holder& holder : h->holders) {
    if (holder.pid == self && --holder.count <= 0) holder = Holder{0, 0};
  }
  return PruneHolders(h);
}

std::string NamePrefix() { return "ts" + SystemRootTag() + "."; }

// Serialises create/open/close of named objects of one system root across processes.
class RootLock {
 public:
  RootLock() {
    const std::string root = SystemRoot();
    ::mkdir(root.c_str(), 0700);
    const std::string path = root + "/.named-objects.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      // Processes of the camera group share the root's named objects, so they share its lock.
      fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd_ >= 0) ShareWithCameraGroup(fd_);
    }
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~RootLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// Removes the objects of this system root that no live process holds any more: those whose last
// holder died without closing them (a killed process runs no destructor), and those a creator
// left half made. Runs under the root lock, at every open and close of a named object, so a dead
// process's objects go as soon as any process of the root touches a named object.
void SweepDeadObjects() {
  const std::string prefix = NamePrefix();
  DIR* dir = ::opendir("/dev/shm");
  if (!dir) return;
  std::vector<std::string> dead;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const std::string posix = "/" + std::string(entry->d_name);
    const int fd = ::shm_open(posix.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    struct stat st {};
    bool stale = true;
    if (::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= kSharedDataOffset) {
      void* header = ::mmap(nullptr, kSharedDataOffset, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (header != MAP_FAILED) {
        auto* h = static_cast<SharedHeader*>(header);
        stale = h->magic != kMagic || PruneHolders(h) == 0;
        ::munmap(header, kSharedDataOffset);
      } else {
        stale = false;  // cannot tell: left alone
      }
    }
    ::close(fd);
    if (stale) dead.push_back(posix);
  }
  ::closedir(dir);
  for (const std::string& posix : dead) ::shm_unlink(posix.c_str());
}

}  // namespace

std::string PosixObjectName(char kind, std::u16string_view name) {
  for (std::u16string_view prefix : {u"Global\\", u"Local\\"}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  std::string escaped;
  for (unsigned char c : Utf16ToUtf8(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      escaped.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += hex;
    }
  }
  if (escaped.size() > kMaxEscaped) {
    char hash[20];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a64(escaped)));
    escaped = escaped.substr(0, kMaxEscaped - 17) + hash;
  }
  return "/" + NamePrefix() + kind + "." + escaped;
}

std::u16string WidenName(LPCSTR name) { return name ? Utf8ToUtf16(name) : std::u16string(); }

std::shared_ptr<SharedObject> SharedObject::Open(char kind, std::u16string_view name, bool create,
                                                 uint64_t dataSize, size_t mapData,
                                                 void (*init)(void*, void*), void* context,
                                                 bool& existed, DWORD& error,
                                                 bool sharedByCameraGroup) {
  existed = false;
  error = ERROR_SUCCESS;
  std::shared_ptr<SharedObject> object(new SharedObject);
  object->posixName_ = PosixObjectName(kind, name);
  const char* posix = object->posixName_.c_str();
  RootLock lock;
  SweepDeadObjects();

  // Two rounds: an object whose processes all died is removed, then made anew.
  for (int round = 0; round < 2; ++round) {
    int fd = create ? ::shm_open(posix, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
    const bool fresh = fd >= 0;
    if (fresh && sharedByCameraGroup) ShareWithCameraGroup(fd);
    uint64_t size = dataSize;
    if (!fresh) {
      if (create && errno != EEXIST) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
      }
      fd = ::shm_open(posix, O_RDWR | O_CLOEXEC, 0600);
      if (fd < 0) {
        error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        return nullptr;
      }
      struct stat st {};
      void* header = MAP_FAILED;
      if (::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= kSharedDataOffset) {
        header = ::mmap(nullptr, kSharedDataOffset, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      }
      auto* h = static_cast<SharedHeader*>(header == MAP_FAILED ? nullptr : header);
      // Half made by a creator that died, or held by no live process: gone.
      const bool stale = !h || h->magic != kMagic || PruneHolders(h) == 0;
      const bool otherKind = h && !stale && h->kind != static_cast<uint32_t>(kind);
      if (h) {
        size = h->dataSize;
        ::munmap(header, kSharedDataOffset);
      }
      if (stale || otherKind) {
        ::close(fd);
        if (otherKind) {
          error = ERROR_INVALID_HANDLE;
          return nullptr;
        }
        ::shm_unlink(posix);
        if (!create) {
          error = ERROR_FILE_NOT_FOUND;
          return nullptr;
        }
        continue;
      }
      existed = true;
    } else if (::ftruncate(fd, static_cast<off_t>(kSharedDataOffset + dataSize)) != 0) {
      ::close(fd);
      ::shm_unlink(posix);
      error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    object->fd_ = fd;

    const size_t mapped = kSharedDataOffset + std::min<uint64_t>(mapData, size);
    void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
      if (fresh) ::shm_unlink(posix);
      error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    auto* h = static_cast<SharedHeader*>(base);
    if (!AddHolder(h)) {
      ::munmap(base, mapped);
      error = ERROR_NO_SYSTEM_RESOURCES;
      return nullptr;
    }
    object->base_ = base;
    object->mapped_ = mapped;
    object->dataSize_ = size;
    if (fresh) {
      if (init) init(object->Data(), context);
      h->kind = static_cast<uint32_t>(kind);
      h->dataSize = dataSize;
      h->magic = kMagic;  // last: a half-made object is never taken for a good one
    }
    return object;
  }
  error = ERROR_ACCESS_DENIED;  // removed twice under our lock: someone outside the layer
  return nullptr;
}

SharedObject::~SharedObject() {
  if (base_) {
    RootLock lock;
    if (RemoveHolder(static_cast<SharedHeader*>(base_)) == 0) ::shm_unlink(posixName_.c_str());
    ::munmap(base_, mapped_);
    SweepDeadObjects();
  }
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform::detail

namespace platform {

void RemoveAllNamedObjects() {
  const std::string prefix = detail::NamePrefix();
  DIR* dir = ::opendir("/dev/shm");
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
      ::shm_unlink(("/" + std::string(entry->d_name)).c_str());
    }
  }
  ::closedir(dir);
}

}  // namespace platform
