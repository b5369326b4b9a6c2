// Named objects: "Global\X" / "Local\X" / "X" -> one escaped file name in the system root's object
// folder in shared memory, and the shared header that counts the processes holding an object.
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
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
  int32_t count;  // 1 while that process holds the object (its handles are counted in it)
};
constexpr size_t kMaxHolders = 500;

struct SharedHeader {
  uint32_t magic;
  uint32_t kind;
  uint64_t dataSize;
  uint64_t id;                  // drawn for each new object (ObjectIdentity)
  Holder holders[kMaxHolders];  // guarded by the root lock file
};
static_assert(offsetof(SharedHeader, dataSize) == 8);
static_assert(offsetof(SharedHeader, id) == 16);
static_assert(offsetof(SharedHeader, holders) == 24);
static_assert(sizeof(SharedHeader) <= kSharedDataOffset);

uint64_t Fnv1a64(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// This process's id, asked of the kernel once (and again in a child of fork()): every open and
// close of an object compares it with each holder, on the frame path of every client.
int32_t SelfPid() {
  static std::atomic<int32_t> pid{[] {
    ::pthread_atfork(nullptr, nullptr, [] { pid.store(::getpid(), std::memory_order_relaxed); });
    return static_cast<int32_t>(::getpid());
  }()};
  return pid.load(std::memory_order_relaxed);
}

bool Alive(int32_t pid) { return pid == SelfPid() || ::kill(pid, 0) == 0 || errno == EPERM; }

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
  const int32_t self = SelfPid();
  Holder* free = nullptr;
  for (Holder& holder : h->holders) {
    if (holder.pid == self) return true;
    if (holder.pid == 0 && !free) free = &holder;
  }
  if (!free) return false;
  *free = Holder{self, 1};
  return true;
}

// Returns the number of processes that still hold the object.
int RemoveHolder(SharedHeader* h) {
  const int32_t self = SelfPid();
  for (Holder& holder : h->holders) {
    if (holder.pid == self) holder = Holder{0, 0};
  }
  return PruneHolders(h);
}

uint64_t RandomId() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    static std::atomic<uint64_t> counter{0};
    value = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(::time(nullptr)) ^
            (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  }
  return value;
}

constexpr const char* kSharedMemory = "/dev/shm";
// The folder of a root's objects: only the camera group may make entries (setgid: they get its
// group), and only an entry's owner may remove it (sticky).
constexpr mode_t kFolderMode = 03770;
constexpr size_t kMaxFolderName = 64;
constexpr int kFolderAttempts = 8;
// Opens of entries: never through a link, never blocking on something that is not a file.
constexpr int kEntryFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

std::string FolderPrefix() { return "ts" + SystemRootTag() + "-"; }

// A lock file made outside the camera group refuses every named object of the root: said once
// per process, naming it.
void ReportForeignLock(const std::string& path, const struct stat& st) {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  std::fprintf(stderr,
               "%s refused: it is not a file made inside the camera group (owner %u, group %u, "
               "mode %04o); no named object of this system root can be made or opened\n",
               path.c_str(), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
               static_cast<unsigned>(st.st_mode & 07777));
}

std::string RandomHex() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    value = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
            static_cast<uint64_t>(::time(nullptr));
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Opens the lock file of the system root `root`, made if missing; -1 when it cannot be opened or
// was not made inside the camera group.
int OpenLockFile(const std::string& root) {
  ::mkdir(root.c_str(), 0700);
  if (CheckRootFolder(root) != 0) return -1;  // another user's root: no named object of it
  const std::string path = root + "/.named-objects.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    // Processes of the camera group share the root's named objects, so they share its lock.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ShareWithCameraGroup(fd);
    } else if (errno == EEXIST) {
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
  }
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !MadeInsideTheGroup(st))) {
    ::close(fd);
    fd = -1;
    ReportForeignLock(path, st);
  }
  return fd;
}

// The process's open lock files of the system roots it used last (a process normally has one),
// kept between uses so that a lock costs no path lookup, with the mutex that keeps the process's
// own threads apart (they share an open file, and with it its lock). A child of fork() opens its
// own: an open file shared with the parent would share the parent's lock too.
class LockFiles {
 public:
  static LockFiles& Get() {
    static LockFiles* files = [] {
      ::pthread_atfork(nullptr, nullptr, [] { Get().AfterFork(); });
      return new LockFiles;
    }();
    return *files;
  }

  LockFiles() { roots_.reserve(kMaxRoots); }

  std::mutex& mutex() { return *mutex_; }

  // With mutex() held: the current root's lock file, locked; -1 when it cannot be had.
  int Lock() {
    const std::string root = SystemRoot();
    Root& entry = Find(root);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (entry.fd < 0) {
        entry.fd = OpenLockFile(root);
        entry.checkedFolder.clear();
      }
      if (entry.fd < 0) return -1;
      while (::flock(entry.fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      struct stat st {};
      if (::fstat(entry.fd, &st) == 0 && st.st_nlink > 0) {
        current_ = &entry;
        return entry.fd;
      }
      // Removed (with its root) since it was opened: another may stand in its place now.
      ::close(entry.fd);
      entry.fd = -1;
    }
    return -1;
  }

  // The name of the object folder this process last found good in the root it locked last
  // (with mutex()).
  std::string& checkedFolder() { return current_->checkedFolder; }

 private:
  struct Root {
    std::string path;
    int fd = -1;
    std::string checkedFolder;
    uint64_t lastUse = 0;
  };
  static constexpr size_t kMaxRoots = 4;

  Root& Find(const std::string& root) {
    ++ticks_;
    for (Root& entry : roots_) {
      if (entry.path == root) {
        entry.lastUse = ticks_;
        return entry;
      }
    }
    if (roots_.size() < kMaxRoots) {
      roots_.push_back(Root{root, -1, {}, ticks_});
      return roots_.back();
    }
    Root& oldest =
        *std::min_element(roots_.begin(), roots_.end(),
                          [](const Root& a, const Root& b) { return a.lastUse < b.lastUse; });
    if (oldest.fd >= 0) ::close(oldest.fd);
    oldest = Root{root, -1, {}, ticks_};
    return oldest;
  }

  void AfterFork() {
    mutex_ = new std::mutex;  // the parent's may be held by a thread the child does not have
    for (Root& entry : roots_) {
      if (entry.fd >= 0) ::close(entry.fd);
      entry.fd = -1;
    }
  }

  std::mutex* mutex_ = new std::mutex;
  std::vector<Root> roots_;  // guarded by mutex(); never more than kMaxRoots, so never moved
  Root* current_ = nullptr;  // guarded by mutex()
  uint64_t ticks_ = 0;       // guarded by mutex()
};

// Serialises create/open/close of named objects of one system root across processes, and keeps
// the name of the root's object folder. The folder lives in shared memory (/dev/shm), which
// anyone may write: a name anyone could foresee could be taken first by a process outside the
// camera group. So the folder gets a random name, made by a process of the group and recorded in
// the lock file in the system root; a recorded folder that is gone (a reboot) or was not made
// inside the group is replaced by a new one.
class RootLock {
 public:
  RootLock() : hold_(LockFiles::Get().mutex()) { fd_ = LockFiles::Get().Lock(); }
  ~RootLock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;

  bool locked() const { return fd_ >= 0; }

  // The path of the root's object folder; empty when there is none (and `make` is false) or when
  // it cannot be made.
  std::string Folder(bool make) {
    if (fd_ < 0) return {};
    const std::string prefix = FolderPrefix();
    char recorded[kMaxFolderName];
    const ssize_t n = ::pread(fd_, recorded, sizeof recorded, 0);
    const std::string name(recorded, n > 0 ? static_cast<size_t>(n) : 0);
    std::string& checked = LockFiles::Get().checkedFolder();
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.find('/') == std::string::npos) {
      const std::string path = std::string(kSharedMemory) + "/" + name;
      // Folder names are drawn anew each time: one found good before is the same folder still,
      // unless it was removed behind the layer's back, which a creator checks for.
      if (name == checked && !make) return path;
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0007) == 0 &&
          MadeInsideTheGroup(st)) {
        checked = name;
        return path;
      }
    }
    checked.clear();
    if (!make) return {};
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
      const std::string fresh = prefix + RandomHex();
      const std::string path = std::string(kSharedMemory) + "/" + fresh;
      if (::mkdir(path.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;  // taken, by chance or not
        return {};
      }
      const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      bool ok = dir >= 0;
      if (ok) {
        // A process that may not give the camera group keeps its own (as files do).
        ::fchown(dir, static_cast<uid_t>(-1), CameraGroup());
        ok = ::fchmod(dir, kFolderMode) == 0;
        ::close(dir);
      }
      ok = ok && ::ftruncate(fd_, 0) == 0 &&
           ::pwrite(fd_, fresh.data(), fresh.size(), 0) == static_cast<ssize_t>(fresh.size());
      if (!ok) {
        ::rmdir(path.c_str());
        return {};
      }
      checked = fresh;
      return path;
    }
    return {};
  }

  // Forgets the recorded folder (after its removal).
  void ForgetFolder() {
    if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) {
    }
    LockFiles::Get().checkedFolder().clear();
  }

 private:
  std::lock_guard<std::mutex> hold_;
  int fd_ = -1;
};

// Maps the header of an object file; null when it is too short or cannot be mapped.
SharedHeader* MapHeader(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) < kSharedDataOffset) {
    return nullptr;
  }
  void* header = ::mmap(nullptr, kSharedDataOffset, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return header == MAP_FAILED ? nullptr : static_cast<SharedHeader*>(header);
}

// Removes the objects of this system root that no live process holds any more: those whose last
// holder died without closing them (a killed process runs no destructor), and those a creator
// left half made; their memory goes with them, also from mappings that other processes keep.
// Runs under the root lock whenever a new object is made, so its cost falls on the rare creation
// and not on every open and close; a dead object that is opened by name before then counts as
// absent (Open). An entry of another user of the group stays (the folder is sticky); its owner's
// processes remove it, or the next creator of its name reuses it.
void SweepDeadObjects(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> dead;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = folder + "/" + entry->d_name;
    const int fd = ::open(path.c_str(), kEntryFlags);
    if (fd < 0) continue;
    struct stat st {};
    bool stale = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      SharedHeader* h = MapHeader(fd);
      if (h) {
        stale = h->magic != kMagic || PruneHolders(h) == 0;
        ::munmap(h, kSharedDataOffset);
      } else {
        stale = static_cast<size_t>(st.st_size) < kSharedDataOffset;  // half made
      }
    }
    if (stale && ::ftruncate(fd, 0) != 0) {
    }
    ::close(fd);
    if (stale) dead.push_back(path);
  }
  ::closedir(dir);
  for (const std::string& path : dead) ::unlink(path.c_str());
}

// The object's file in the folder: its kind, then its escaped name ("Global\X", "Local\X" and
// "X" are one object).
std::string EntryName(char kind, std::u16string_view name) {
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
  return std::string(1, kind) + "." + escaped;
}

// Processes with more kept files than this drop the longest unused.
constexpr size_t kMaxKeptFiles = 64;

}  // namespace

// One process's open file and mapping of one object (its header and `mapData` bytes of data),
// shared by all the process's handles of the object, and kept a while after the last of them
// closes (ProcessFiles). Its fields are set once, before it is shared; the counts are guarded by
// ProcessFiles' mutex.
class ObjectFile {
 public:
  ObjectFile(std::string path, int fd, const struct stat& st, void* base, size_t mapped)
      : path_(std::move(path)), fd_(fd), base_(base), mapped_(mapped) {
    life_->identity.device = static_cast<uint64_t>(st.st_dev);
    life_->identity.inode = static_cast<uint64_t>(st.st_ino);
  }
  ~ObjectFile() {
    if (base_) ::munmap(base_, mapped_);
    if (fd_ >= 0) ::close(fd_);
  }
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;

  // Maps header and data of the object file `fd` (which it then owns); null when the file is
  // shorter than a header (half made) or cannot be mapped, and `fd` stays the caller's.
  static std::shared_ptr<ObjectFile> Map(const std::string& path, int fd, size_t mapData) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < kSharedDataOffset) {
      return nullptr;
    }
    const size_t mapped = kSharedDataOffset + mapData;
    void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return nullptr;
    return std::make_shared<ObjectFile>(path, fd, st, base, mapped);
  }

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  SharedHeader* header() const { return static_cast<SharedHeader*>(base_); }
  void* data() const { return static_cast<char*>(base_) + kSharedDataOffset; }
  size_t mapped() const { return mapped_; }
  const std::shared_ptr<ObjectLife>& life() const { return life_; }

  int handles = 0;          // this process's SharedObjects on it
  bool registered = false;  // this process is among the header's holders
  uint64_t lastUse = 0;     // when the last handle closed, in ProcessFiles' ticks

 private:
  const std::string path_;
  const int fd_;
  void* const base_;
  const size_t mapped_;
  const std::shared_ptr<ObjectLife> life_ = std::make_shared<ObjectLife>();
};

namespace {

// The object files of this process by path: those its handles hold, and those kept after their
// last handle closed (at most kMaxKeptFiles). Lock order: the root lock, then `mutex`.
class ProcessFiles {
 public:
  ProcessFiles() {
    ::pthread_atfork(nullptr, nullptr, [] { Get().AfterFork(); });
  }

  static ProcessFiles& Get() {
    static ProcessFiles* files = new ProcessFiles;
    return *files;
  }

  std::mutex& mutex() { return *mutex_; }

  // The file this process has of `path`, when the path (under the root lock) still names that
  // file and that object; null otherwise, and a file the path no longer names is forgotten.
  std::shared_ptr<ObjectFile> Find(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex());
    auto it = byPath_.find(path);
    if (it == byPath_.end()) return nullptr;
    const std::shared_ptr<ObjectFile> file = it->second;
    struct stat st {};
    const ObjectIdentity& known = file->life()->identity;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_dev) == known.device &&
        static_cast<uint64_t>(st.st_ino) == known.inode &&
        static_cast<size_t>(st.st_size) >= kSharedDataOffset && file->header()->magic == kMagic &&
        file->header()->id == known.id) {
      return file;
    }
    ForgetLocked(it);
    return nullptr;
  }

  void Insert(const std::shared_ptr<ObjectFile>& file) {
    std::lock_guard<std::mutex> lock(mutex());
    auto it = byPath_.find(file->path());
    if (it != byPath_.end() && it->second != file) ForgetLocked(it);
    byPath_[file->path()] = file;
  }

  // Forgets `file` (under the root lock): it has gone.
  void Gone(const std::shared_ptr<ObjectFile>& file) {
    std::lock_guard<std::mutex> lock(mutex());
    GoneLocked(file);
  }
  void GoneLocked(const std::shared_ptr<ObjectFile>& file) {
    file->life()->gone.store(true, std::memory_order_release);
    auto it = byPath_.find(file->path());
    if (it != byPath_.end() && it->second == file) byPath_.erase(it);
  }

  // Keeps `file`, whose last handle closed, dropping the longest unused beyond the bound.
  void KeepLocked(const std::shared_ptr<ObjectFile>& file) {
    file->lastUse = ++ticks_;
    size_t kept = 0;
    for (const auto& [path, f] : byPath_) kept += f->handles == 0 ? 1 : 0;
    while (kept-- > kMaxKeptFiles) {
      auto oldest = byPath_.end();
      for (auto it = byPath_.begin(); it != byPath_.end(); ++it) {
        if (it->second->handles == 0 &&
            (oldest == byPath_.end() || it->second->lastUse < oldest->second->lastUse)) {
          oldest = it;
        }
      }
      if (oldest == byPath_.end()) break;
      byPath_.erase(oldest);
    }
  }

  // After RemoveAllNamedObjects: every file is gone.
  void ForgetAll() {
    std::lock_guard<std::mutex> lock(mutex());
    for (auto& [path, file] : byPath_) file->life()->gone.store(true, std::memory_order_release);
    byPath_.clear();
  }

 private:
  void ForgetLocked(std::unordered_map<std::string, std::shared_ptr<ObjectFile>>::iterator it) {
    it->second->life()->gone.store(true, std::memory_order_release);
    byPath_.erase(it);
  }

  // A child of fork() holds none of the parent's registrations, and may not find the mutex free.
  void AfterFork() {
    mutex_ = new std::mutex;  // the parent's may be held by a thread the child does not have
    for (auto& [path, file] : byPath_) file->registered = false;
  }

  std::mutex* mutex_ = new std::mutex;
  std::unordered_map<std::string, std::shared_ptr<ObjectFile>> byPath_;  // guarded by mutex()
  uint64_t ticks_ = 0;                                                   // guarded by mutex()
};

// Counts one more handle of this process on `file`, joining its holders with the first; false
// when the object has no room for another process. Under the root lock.
bool AddHandle(const std::shared_ptr<ObjectFile>& file) {
  ProcessFiles& files = ProcessFiles::Get();
  std::lock_guard<std::mutex> lock(files.mutex());
  if (!file->registered) {
    if (!AddHolder(file->header())) return false;
    file->registered = true;
  }
  ++file->handles;
  return true;
}

// Unlinks the object `file` of the process's last holder (under the root lock) and releases its
// memory, unless its path names another file by now (the name was removed and made anew).
void RemoveObject(const ObjectFile& file) {
  struct stat st {};
  const ObjectIdentity& known = file.life()->identity;
  if (::stat(file.path().c_str(), &st) == 0 && static_cast<uint64_t>(st.st_ino) == known.inode &&
      static_cast<uint64_t>(st.st_dev) == known.device) {
    ::unlink(file.path().c_str());
  }
  if (::ftruncate(file.fd(), 0) != 0) {
  }
}

}  // namespace

std::string NamedObjectPath(char kind, std::u16string_view name) {
  RootLock lock;
  const std::string folder = lock.Folder(false);
  return folder.empty() ? std::string() : folder + "/" + EntryName(kind, name);
}

std::u16string WidenName(LPCSTR name) { return name ? Utf8ToUtf16(name) : std::u16string(); }

SharedObject::SharedObject(std::shared_ptr<ObjectFile> file, uint64_t dataSize)
    : file_(std::move(file)), data_(file_->data()), dataSize_(dataSize) {}

int SharedObject::Fd() const { return file_->fd(); }

const std::shared_ptr<ObjectLife>& SharedObject::Life() const { return file_->life(); }

std::shared_ptr<SharedObject> SharedObject::Open(char kind, std::u16string_view name, bool create,
                                                 uint64_t dataSize, size_t mapData,
                                                 void (*init)(void*, void*), void* context,
                                                 bool& existed, DWORD& error,
                                                 bool sharedByCameraGroup) {
  existed = false;
  error = ERROR_SUCCESS;
  RootLock lock;
  if (!lock.locked()) {
    error = ERROR_ACCESS_DENIED;  // outside the camera group, or the root is not ours
    return nullptr;
  }
  const std::string folder = lock.Folder(create);
  if (folder.empty()) {
    error = create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  ProcessFiles& files = ProcessFiles::Get();
  const std::string entry = folder + "/" + EntryName(kind, name);
  const char* path = entry.c_str();

  // Two rounds: an object whose processes all died is removed, then made anew.
  for (int round = 0; round < 2; ++round) {
    int fd = create ? ::open(path, kEntryFlags | O_CREAT | O_EXCL, 0600) : -1;
    bool fresh = fd >= 0;
    std::shared_ptr<ObjectFile> file;
    bool known = false;  // a file this process kept
    uint64_t size = dataSize;
    if (!fresh) {
      if (create && errno != EEXIST) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
      }
      file = files.Find(entry);
      known = file != nullptr;
      if (!file) {
        fd = ::open(path, kEntryFlags);
        if (fd < 0) {
          error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
          return nullptr;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !MadeInsideTheGroup(st)) {
          ::close(fd);
          error = ERROR_ACCESS_DENIED;
          return nullptr;
        }
        file = ObjectFile::Map(entry, fd, mapData);
        if (file) fd = -1;  // the file's now
      }
      SharedHeader* h = file ? file->header() : nullptr;
      // Half made by a creator that died, or held by no live process: gone.
      const bool stale = !h || h->magic != kMagic || PruneHolders(h) == 0;
      const bool otherKind = h && !stale && h->kind != static_cast<uint32_t>(kind);
      if (otherKind) {
        error = ERROR_INVALID_HANDLE;
        return nullptr;
      }
      if (stale) {
        const int staleFd = file ? file->fd() : fd;
        if (::ftruncate(staleFd, 0) != 0) {  // its memory goes, whoever still maps it
        }
        if (file) files.Gone(file);
        if (::unlink(path) == 0 || errno == ENOENT) {
          if (fd >= 0) ::close(fd);
          if (!create) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
          }
          continue;
        }
        // Another user's entry in the sticky folder: made anew in place (nobody holds it).
        if (file) fd = ::fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
        file.reset();
        if (!create || fd < 0) {
          if (fd >= 0) ::close(fd);
          error = create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
          return nullptr;
        }
        fresh = true;
      } else {
        existed = true;
        size = h->dataSize;
        if (!known) file->life()->identity.id = h->id;  // before anyone else sees the file
      }
    }
    if (fresh) {
      if (sharedByCameraGroup) ShareWithCameraGroup(fd);
      if (::ftruncate(fd, static_cast<off_t>(kSharedDataOffset + dataSize)) != 0) {
        ::close(fd);
        ::unlink(path);
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
      }
      file = ObjectFile::Map(entry, fd, std::min<uint64_t>(mapData, dataSize));
      if (!file) {
        ::close(fd);
        ::unlink(path);
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
      }
    }
    // Each kind maps the same data (the entry's name holds the kind), so a kept file has it all.
    if (file->mapped() < kSharedDataOffset + std::min<uint64_t>(mapData, size)) {
      error = ERROR_INVALID_HANDLE;
      return nullptr;
    }
    if (!AddHandle(file)) {
      if (fresh) RemoveObject(*file);
      error = ERROR_NO_SYSTEM_RESOURCES;
      return nullptr;
    }
    if (fresh) {
      SharedHeader* h = file->header();
      if (init) init(file->data(), context);
      h->kind = static_cast<uint32_t>(kind);
      h->dataSize = dataSize;
      h->id = file->life()->identity.id = RandomId();
      h->magic = kMagic;  // last: a half-made object is never taken for a good one
      files.Insert(file);
      SweepDeadObjects(folder);
    } else if (!known) {
      files.Insert(file);
    }
    return std::shared_ptr<SharedObject>(new SharedObject(std::move(file), size));
  }
  error = ERROR_ACCESS_DENIED;  // removed twice under our lock: someone outside the layer
  return nullptr;
}

SharedObject::~SharedObject() {
  ProcessFiles& files = ProcessFiles::Get();
  {
    std::lock_guard<std::mutex> lock(files.mutex());
    if (--file_->handles > 0) return;
  }
  RootLock lock;
  std::lock_guard<std::mutex> guard(files.mutex());
  if (file_->handles > 0 || !file_->registered) return;  // opened again meanwhile, or forked
  file_->registered = false;
  if (RemoveHolder(file_->header()) == 0) {
    RemoveObject(*file_);
    files.GoneLocked(file_);
  } else {
    files.KeepLocked(file_);
  }
}

}  // namespace platform::detail

namespace platform {

std::string NamedObjectFolder() {
  detail::RootLock lock;
  return lock.Folder(false);
}

void RemoveAllNamedObjects() {
  detail::RootLock lock;
  const std::string folder = lock.Folder(false);
  if (folder.empty()) return;
  if (DIR* dir = ::opendir(folder.c_str())) {
    std::vector<std::string> entries;
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') entries.push_back(folder + "/" + entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& path : entries) ::unlink(path.c_str());
  }
  if (::rmdir(folder.c_str()) == 0) lock.ForgetFolder();
  detail::ProcessFiles::Get().ForgetAll();
}

}  // namespace platform
