// File search over a Linux folder, and mailslots on Unix datagram sockets.
#include "platform/win32/files.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"

namespace {

// '*' any run, '?' one unit; everything else compared exactly.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  // Matches without recursion: star is the place of the last '*' and mark the end of the run it
  // covers so far. With "a*c" on "abcbc", the first 'c' fits but name is left over, so the run
  // grows from "b" to "bcb" and the last 'c' ends the match.
  size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      // Lets the last '*' cover one more unit and retries the pattern just after it.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // Pattern left over means the name ran out too early: "a?" does not match "a".
  return p == pattern.size();
}

struct FoundFile {
  std::u16string name;
  bool directory;
  uint64_t size;
};

// Holds the whole result, gathered by FindFirstFileW. FindNextFileW walks this copy, so files
// added or removed later do not change a running search.
class FindObject : public platform::KernelObject {
 public:
  std::vector<FoundFile> files;
  size_t next = 0;  // guarded by the handle's single user: a search is one thread's
};

void Fill(const FoundFile& file, LPWIN32_FIND_DATAW data) {
  // Clearing first supplies the terminator after cFileName and leaves the time fields zero. The
  // copy below has no bound of its own, so names must be shorter than MAX_PATH.
  std::memset(data, 0, sizeof(*data));
  data->dwFileAttributes = file.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  // A size of 5 GiB (0x140000000) becomes high 1 and low 0x40000000.
  data->nFileSizeHigh = static_cast<DWORD>(file.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(file.size);
  std::copy(file.name.begin(), file.name.end(), data->cFileName);
}

constexpr std::u16string_view kDll = u".dll";
constexpr std::u16string_view kSo = u".so";

}  // namespace

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  if (!fileName || !findData || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string_view full(fileName);
  // The last separator of either kind splits folder from pattern: "a\b*.dll" gives the folder part
  // "a\" and the pattern "b*.dll". Without one, the current directory is searched.
  const size_t cut = full.find_last_of(u"\\/");
  const std::u16string_view pattern =
      cut == std::u16string_view::npos ? full : full.substr(cut + 1);
  const std::string folder = cut == std::u16string_view::npos
                                 ? std::string(".")
                                 : platform::TranslatePath(full.substr(0, cut + 1));
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool dllPattern =
      pattern.size() >= kDll.size() && pattern.substr(pattern.size() - kDll.size()) == kDll;
  // Left empty when the pattern does not end in ".dll"; it is used only behind the dllPattern
  // test.
  const std::u16string_view stemPattern =
      dllPattern ? pattern.substr(0, pattern.size() - kDll.size()) : std::u16string_view();
  auto object = std::make_shared<FindObject>();
  while (dirent* entry = readdir(dir)) {
    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
    std::u16string name = platform::Utf8ToUtf16(entry->d_name);
    std::u16string reported;
    if (WildcardMatch(pattern, name)) {
      reported = name;
    } else if (dllPattern && name.size() > kSo.size() &&
               std::u16string_view(name).substr(name.size() - kSo.size()) == kSo &&
               WildcardMatch(stemPattern,
                             std::u16string_view(name).substr(0, name.size() - kSo.size()))) {
      // For "f*.dll", the file "foo.so" is tested as stem "foo" against "f*" and reported as
      // "foo.dll". The size test above keeps a file named just ".so" out.
      reported = name.substr(0, name.size() - kSo.size()) + std::u16string(kDll);
    } else {
      continue;
    }
    // The limit applies to the reported name, which for a shared library is one unit longer than
    // the name on disk. It keeps Fill within cFileName with room for the terminator.
    if (reported.size() >= MAX_PATH) continue;
    struct stat st {};
    const std::string path = folder + "/" + entry->d_name;
    // stat follows links, so a link without a target is left out, as is an entry deleted since
    // readdir returned it.
    if (stat(path.c_str(), &st) != 0) continue;
    object->files.push_back({reported, S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size)});
  }
  closedir(dir);
  if (object->files.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // readdir promises no order; sorting by UTF-16 unit makes the results repeatable.
  std::sort(object->files.begin(), object->files.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  Fill(object->files[0], findData);
  // Entry 0 has just been delivered, so the next call continues with entry 1.
  object->next = 1;
  return platform::RegisterHandle(object);
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData) {
  auto object = platform::LookupHandleAs<FindObject>(findFile);
  if (!object || !findData) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // next stays at the end, so further calls keep reporting ERROR_NO_MORE_FILES.
  if (object->next >= object->files.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  Fill(object->files[object->next++], findData);
  return TRUE;
}

BOOL FindClose(HANDLE findFile) {
  // The type check stops this call from closing a handle of another kind.
  if (!platform::LookupHandleAs<FindObject>(findFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(findFile);
}

namespace {

constexpr std::u16string_view kMailslotPrefix = u"\\\\.\\mailslot\\";
constexpr size_t kMaxMailslotMessage = 65536;

// Serves both ends of a mailslot and owns the descriptor. The server flag decides which calls
// accept the handle: ReadFile and GetMailslotInfo want the server end, WriteFile the client end. A
// client has an empty path and zero limits.
class MailslotObject : public platform::KernelObject {
 public:
  MailslotObject(int fd, bool server, std::string path, DWORD maxSize, DWORD timeout)
      : fd_(fd), server_(server), path_(std::move(path)), maxSize_(maxSize), timeout_(timeout) {}
  ~MailslotObject() override {
    // Only the server made the socket file, so only it removes the file. This runs when the last
    // reference goes, which is after CloseHandle if a ReadFile on another thread still holds the
    // object.
    if (server_) unlink(path_.c_str());
    close(fd_);
  }
  int fd() const { return fd_; }
  bool server() const { return server_; }
  DWORD maxSize() const { return maxSize_; }
  DWORD timeout() const { return timeout_; }

 private:
  int fd_;
  bool server_;
  std::string path_;
  DWORD maxSize_;
  DWORD timeout_;
};

// "<root>/.mailslots/<hash>": a hash keeps the socket path within the 108 bytes Linux allows.
std::string MailslotPath(std::u16string_view name) {
  // Client and server meet only through this path, so both must compute the same hash; changing a
  // constant separates processes built before and after the change. Names differing only in case
  // give separate inputs.
  uint64_t hash = 1469598103934665603ull;
  for (char16_t c : name) {
    hash ^= static_cast<uint64_t>(c);
    hash *= 1099511628211ull;
  }
  // Sixteen hex digits, zero padded, and the terminator.
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return platform::SystemRoot() + "/.mailslots/" + text;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, because the copy below includes the terminator: 108
  // bytes of space hold at most 107 of path.
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::shared_ptr<MailslotObject> LookupMailslot(HANDLE handle, bool server) {
  auto object = platform::LookupHandleAs<MailslotObject>(handle);
  // The wrong end of a mailslot is treated like an unknown handle, so callers report
  // ERROR_INVALID_HANDLE for both.
  if (!object || object->server() != server) return nullptr;
  return object;
}

}  // namespace

namespace platform {

bool IsMailslotName(std::u16string_view name) {
  // Strictly longer, so the bare prefix with no name after it is not a mailslot name.
  return name.size() > kMailslotPrefix.size() &&
         name.substr(0, kMailslotPrefix.size()) == kMailslotPrefix;
}

HANDLE OpenMailslotClient(std::u16string_view name, DWORD access, DWORD creationDisposition) {
  if (!(access & 0x40000000u) || creationDisposition != 3 /* OPEN_EXISTING */) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  sockaddr_un address;
  if (!FillAddress(MailslotPath(name), address)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  // Connecting a datagram socket fixes its destination, which lets WriteFile send without an
  // address. It also makes opening fail when no server socket is there.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return RegisterHandle(std::make_shared<MailslotObject>(fd, false, std::string(), 0, 0));
}

}  // namespace platform

HANDLE CreateMailslotW(LPCWSTR name, DWORD maxMessageSize, DWORD readTimeout,
                       LPSECURITY_ATTRIBUTES) {
  if (!name || !platform::IsMailslotName(name) || maxMessageSize > kMaxMailslotMessage) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  const std::string folder = platform::SystemRoot() + "/.mailslots";
  // A folder left by an earlier call is fine. EEXIST is also what a plain file or a link of that
  // name gives, so the kind is checked next.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // lstat describes a symbolic link itself, so a link to a folder fails the S_ISDIR test.
  struct stat st {};
  // The folder keeps other users out of every mailslot in it, so it must be ours alone.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const std::string path = MailslotPath(name);
  sockaddr_un address;
  if (!FillAddress(path, address)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  // bind creates the socket file. EADDRINUSE says only that the path exists, not that a process
  // still serves it.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno != EADDRINUSE) {
      close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // A socket file whose server died refuses connections; it is taken over.
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool live =
        probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (probe >= 0) close(probe);
    // The old file has to go before the second bind, since bind does not reuse an existing path. A
    // live server or a failure of either step is reported as the name being taken.
    if (live || unlink(path.c_str()) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close(fd);
      SetLastError(ERROR_ALREADY_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
  }
  // The object now owns fd and the socket file; its destructor does the cleanup that the error
  // paths above do by hand.
  return platform::RegisterHandle(std::make_shared<MailslotObject>(
      fd, true, path, maxMessageSize ? maxMessageSize : kMaxMailslotMessage, readTimeout));
}

BOOL GetMailslotInfo(HANDLE mailslot, LPDWORD maxMessageSize, LPDWORD nextSize,
                     LPDWORD messageCount, LPDWORD readTimeout) {
  auto object = LookupMailslot(mailslot, true);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (maxMessageSize) *maxMessageSize = object->maxSize();
  if (readTimeout) *readTimeout = object->timeout();
  char byte;
  // MSG_PEEK leaves the message queued, and MSG_TRUNC returns its full length despite the one-byte
  // buffer: a 300-byte message gives 300. An empty queue gives -1 at once, while an empty message
  // gives 0, so the two stay distinct.
  const ssize_t size = recv(object->fd(), &byte, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (nextSize) *nextSize = size < 0 ? MAILSLOT_NO_MESSAGE : static_cast<DWORD>(size);
  if (messageCount) *messageCount = size < 0 ? 0 : 1;  // at least one; the count is not kept
  return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
  auto object = LookupMailslot(file, true);
  // A null buffer is accepted for a read of zero bytes. A bad handle takes precedence over bad
  // arguments in the error reported.
  if (!object || overlapped || (!buffer && bytesToRead)) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Cleared before the wait, so the failures below leave a count of zero.
  if (bytesRead) *bytesRead = 0;
  pollfd waiting{object->fd(), POLLIN, 0};
  // poll takes a negative time-out as no limit.
  const int timeout =
      object->timeout() == MAILSLOT_WAIT_FOREVER ? -1 : static_cast<int>(object->timeout());
  int ready;
  do {
    // A signal can end poll with no message there; that is not a time-out, so the wait is
    // restarted.
    ready = poll(&waiting, 1, timeout);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    SetLastError(ERROR_SEM_TIMEOUT);
    return FALSE;
  }
  char byte;
  // Another thread may have taken the message since poll returned. MSG_DONTWAIT turns that into an
  // error instead of a wait beyond the time-out.
  const ssize_t size = recv(object->fd(), &byte, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (size < 0) {
    SetLastError(ERROR_SEM_TIMEOUT);
    return FALSE;
  }
  // Receiving a datagram into a smaller buffer discards the rest, so the size is compared while
  // the message is still queued. A 300-byte message read with room for 256 fails here, and a retry
  // with 300 gets it whole.
  if (static_cast<size_t>(size) > bytesToRead) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const ssize_t got = recv(object->fd(), buffer, bytesToRead, MSG_DONTWAIT);
  if (got < 0) {
    SetLastError(ERROR_SEM_TIMEOUT);
    return FALSE;
  }
  if (bytesRead) *bytesRead = static_cast<DWORD>(got);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
  auto object = LookupMailslot(file, false);
  if (!object || overlapped || (!buffer && bytesToWrite)) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (bytesWritten) *bytesWritten = 0;
  if (bytesToWrite > kMaxMailslotMessage) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  ssize_t sent;
  do {
    // MSG_DONTWAIT makes a full queue fail with EAGAIN instead of blocking the sender until the
    // server reads.
    sent = send(object->fd(), buffer, bytesToWrite, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    // A full queue drops the message, as a mailslot without room does.
    SetLastError(errno == EAGAIN ? ERROR_BUSY : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (bytesWritten) *bytesWritten = static_cast<DWORD>(sent);
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  const std::string path = platform::TranslatePath(std::u16string_view(fileName));
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    SetLastError(errno == ENOENT    ? ERROR_FILE_NOT_FOUND
                 : errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                 : errno == EACCES  ? ERROR_ACCESS_DENIED
                                    : ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  // Folders return before the write test, so a folder the caller cannot write is still just
  // DIRECTORY.
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  // access asks about this caller instead of reading mode bits, so a file on a read-only mount
  // also counts as READONLY.
  return access(path.c_str(), W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}
