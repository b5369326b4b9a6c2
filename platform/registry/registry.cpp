// The Reg* calls over the stores: handles, paths and views, and the value rules callers rely on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/registry/registry_store.h"
#include "platform/registry/winreg.h"
#include "platform/win32/paths.h"
#include "platform/win32/security.h"
#include "platform/win32/strings.h"

using platform::registry::KeyId;
using platform::registry::RegistryError;
using platform::registry::Store;

namespace {

constexpr const char* kStoreFileName = "/registry.sqlite3";
// The current user's hive, "<root>/registry-user-<uid>.sqlite3": a file of that user's own, as a
// Windows user's hive is, so no other user can read or change what HKEY_CURRENT_USER holds.
constexpr const char* kUserHivePrefix = "/registry-user-";
constexpr const char* kUserHiveSuffix = ".sqlite3";

// The longest key name component the registry takes.
constexpr size_t kMaxKeyNameLength = 255;

constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;
constexpr REGSAM kDelete = 0x00010000u;

constexpr ULONG_PTR kFirstHandle = 0x1000;
constexpr ULONG_PTR kHandleStep = 4;

constexpr KeyId kMachineSoftware = 3;
constexpr KeyId kMachineClasses = 5;
constexpr KeyId kUserClasses = 8;

// Which file a key lives in.
enum class Hive { kMachine, kUser };

// An open key: its hive, its row and the folded names from its root, which the 32-bit view needs.
struct OpenKey {
  Hive hive;
  KeyId id;
  std::vector<std::u16string> path;
  REGSAM access;
  bool classesRoot =
      false;  // HKEY_CLASSES_ROOT itself: paths below look in the user's classes first
};

// One hive's connection, opened for the current system root (and, for the user's hive, the
// current user) by the process that uses it.
struct HiveStore {
  std::unique_ptr<Store> store;
  std::string path;          // the file it stands for
  pid_t pid = 0;             // the process that opened it
  bool placeholder = false;  // the user has no hive file yet: an empty one in memory
};

// Process-wide state. The lock guards everything here and the stores' connections.
struct Registry {
  std::mutex lock;
  HiveStore machine;
  HiveStore user;
  std::unordered_map<ULONG_PTR, OpenKey> handles;
  // Predefined keys a caller has mapped to another key (RegOverridePredefKey).
  std::unordered_map<ULONG_PTR, OpenKey> overrides;
  ULONG_PTR nextHandle = kFirstHandle;
};

Registry& State() {
  static Registry* registry = new Registry;  // outlives static destructors of other objects
  return *registry;
}

// A connection inherited over fork() is never used in the child: SQLite connections do not
// survive it.
void ForgetInherited(HiveStore& hive) {
  if (hive.store && hive.pid != getpid()) {
    (void)hive.store.release();  // the parent's connection; closing it here could disturb its locks
    hive.placeholder = false;
  }
}

// The machine's store for the current system root, (re)opened as needed.
Store& MachineStore(Registry& reg) {
  HiveStore& hive = reg.machine;
  std::string path = platform::SystemRoot() + kStoreFileName;
  ForgetInherited(hive);
  if (!hive.store || hive.path != path) {
    hive.store.reset();
    // A new system root starts with an empty registry.
    std::error_code ignored;
    std::filesystem::create_directories(platform::SystemRoot(), ignored);
    // Another user's root could hold a registry of that user's making.
    if (DWORD refused = platform::CheckRootFolder(platform::SystemRoot())) {
      throw RegistryError{refused};
    }
    hive.store = std::make_unique<Store>(path);
    hive.path = path;
    hive.pid = getpid();
  }
  return *hive.store;
}

std::string UserHivePath() {
  return platform::SystemRoot() + kUserHivePrefix + std::to_string(geteuid()) + kUserHiveSuffix;
}

// The hive file is the user's only if the user owns it and nobody else may write it; a file
// another user made or can change is refused, never read as this user's keys.
void CheckOwnHive(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) throw RegistryError{ERROR_CANTOPEN};
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 022) != 0) {
    throw RegistryError{ERROR_ACCESS_DENIED};
  }
}

// Makes the user's hive file, private to the user; an existing one is checked instead.
void CreateUserHive(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directories(platform::SystemRoot(), ignored);
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno == EACCES || errno == EPERM || errno == EROFS) throw RegistryError{ERROR_ACCESS_DENIED};
  if (errno != EEXIST) throw RegistryError{ERROR_CANTOPEN};
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// The current user's store. Before the user has a hive file, reading sees an empty hive (kept in
// memory, no file made); writing makes the file.
Store& UserStore(Registry& reg, bool write) {
  HiveStore& hive = reg.user;
  const std::string path = UserHivePath();
  ForgetInherited(hive);
  if (hive.store && hive.path == path && !(hive.placeholder && (write || Exists(path)))) {
    return *hive.store;
  }
  hive.store.reset();
  hive.placeholder = false;
  if (!write && !Exists(path)) {
    hive.store = std::make_unique<Store>(":memory:");
    hive.placeholder = true;
  } else {
    if (DWORD refused = platform::CheckRootFolder(platform::SystemRoot())) {
      throw RegistryError{refused};
    }
    if (write) CreateUserHive(path);
    CheckOwnHive(path);
    hive.store = std::make_unique<Store>(path, Store::kNoFollow);
  }
  hive.path = path;
  hive.pid = getpid();
  return *hive.store;
}

// The stores one call reads or writes, each in one transaction of its own, begun on first use; a
// call that writes takes each store's write lock up front.
class CallStores {
 public:
  CallStores(Registry& reg, bool write) : reg_(reg), write_(write) {}

  Store& Get(Hive hive) {
    const bool machine = hive == Hive::kMachine;
    Store*& store = machine ? machine_ : user_;
    if (!store) {
      store = machine ? &MachineStore(reg_) : &UserStore(reg_, write_);
      (machine ? machineTx_ : userTx_).emplace(*store, write_);
    }
    return *store;
  }
  // The user's classes for the merged view of HKEY_CLASSES_ROOT: null when the user has no hive,
  // or one that is not the user's own.
  Store* UserClassesIfAny() {
    if (user_) return user_;
    if (!Exists(UserHivePath())) return nullptr;
    try {
      return &Get(Hive::kUser);
    } catch (const RegistryError& e) {
      if (e.code == ERROR_ACCESS_DENIED) return nullptr;
      throw;
    }
  }
  void Commit() {
    if (machineTx_) machineTx_->Commit();
    if (userTx_) userTx_->Commit();
  }

 private:
  Registry& reg_;
  bool write_;
  Store* machine_ = nullptr;
  Store* user_ = nullptr;
  std::optional<Store::Transaction> machineTx_;
  std::optional<Store::Transaction> userTx_;
};

REGSAM NormalizeAccess(REGSAM sam) {
  REGSAM access = sam & ~(KEY_WOW64_RES | kGenericRead | kGenericWrite | kGenericExecute |
                          kGenericAll | kMaximumAllowed);
  if (sam & (kGenericRead | kGenericExecute)) access |= KEY_READ;
  if (sam & kGenericWrite) access |= KEY_WRITE;
  if (sam & (kGenericAll | kMaximumAllowed)) access |= KEY_ALL_ACCESS;
  return access;
}

OpenKey Predefined(Registry& reg, HKEY key) {
  const auto value = reinterpret_cast<ULONG_PTR>(key);
  auto mapped = reg.overrides.find(value);
  if (mapped != reg.overrides.end()) return mapped->second;
  switch (value) {
    case 0x80000000u:
      return {Hive::kMachine,
              kMachineClasses,
              {u"HKEY_LOCAL_MACHINE", u"SOFTWARE", u"CLASSES"},
              KEY_ALL_ACCESS,
              true};
    case 0x80000001u:
      return {Hive::kUser, platform::registry::kUserRoot, {u"HKEY_CURRENT_USER"}, KEY_ALL_ACCESS};
    case 0x80000002u:
      return {Hive::kMachine,
              platform::registry::kMachineRoot,
              {u"HKEY_LOCAL_MACHINE"},
              KEY_ALL_ACCESS};
    default:
      throw RegistryError{ERROR_INVALID_HANDLE};
  }
}

bool IsPredefined(ULONG_PTR value) { return value >= 0x80000000u && value <= 0x8000000Fu; }

OpenKey Lookup(Registry& reg, HKEY key) {
  if (!key) throw RegistryError{ERROR_INVALID_HANDLE};
  auto value = reinterpret_cast<ULONG_PTR>(key);
  if (IsPredefined(value)) return Predefined(reg, key);
  auto it = reg.handles.find(value);
  if (it == reg.handles.end()) throw RegistryError{ERROR_INVALID_HANDLE};
  return it->second;
}

void Require(const OpenKey& key, REGSAM rights) {
  if ((key.access & rights) != rights) throw RegistryError{ERROR_ACCESS_DENIED};
}

// The key must still be there: another handle or process may have deleted it.
void CheckAlive(Store& store, const OpenKey& key) {
  if (!store.KeyExists(key.id)) throw RegistryError{ERROR_KEY_DELETED};
}

// "A\B\C" -> {A, B, C}. A trailing backslash is allowed; a leading one or an empty component is
// not.
std::vector<std::u16string> SplitPath(LPCWSTR subKey) {
  std::vector<std::u16string> parts;
  if (!subKey || !*subKey) return parts;
  std::u16string_view path(subKey);
  if (path.front() == u'\\') throw RegistryError{ERROR_BAD_PATHNAME};
  if (path.back() == u'\\') path.remove_suffix(1);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part.empty()) throw RegistryError{ERROR_BAD_PATHNAME};
    if (part.size() > kMaxKeyNameLength) throw RegistryError{ERROR_INVALID_PARAMETER};
    parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// The 32-bit view sees HKLM\SOFTWARE\X at HKLM\SOFTWARE\WOW6432Node\X. Only paths walked from
// HKLM or HKLM\SOFTWARE can be redirected: a handle further down is already in one view.
void ApplyView(const OpenKey& base, std::vector<std::u16string>& parts, REGSAM sam) {
  if ((sam & KEY_WOW64_RES) == KEY_WOW64_RES) throw RegistryError{ERROR_INVALID_PARAMETER};
  if (!(sam & KEY_WOW64_32KEY) || base.hive != Hive::kMachine) return;
  size_t insertAt;
  if (base.id == platform::registry::kMachineRoot) {
    if (parts.empty() || platform::registry::FoldName(parts[0]) != u"SOFTWARE") return;
    insertAt = 1;
  } else if (base.id == kMachineSoftware) {
    insertAt = 0;
  } else {
    return;
  }
  if (insertAt < parts.size()) {
    auto next = platform::registry::FoldName(parts[insertAt]);
    if (next == u"WOW6432NODE" || next == u"CLASSES") return;
  }
  parts.insert(parts.begin() + static_cast<ptrdiff_t>(insertAt), u"WOW6432Node");
}

struct Resolved {
  Hive hive;
  KeyId id;
  std::vector<std::u16string> path;
  bool created = false;
};

// Walks parts below base; creates what is missing when asked (needs KEY_CREATE_SUB_KEY on base).
Resolved WalkFrom(Store& store, const OpenKey& base, const std::vector<std::u16string>& parts,
                  bool create, std::u16string_view className) {
  CheckAlive(store, base);
  Resolved r{base.hive, base.id, base.path};
  for (const auto& part : parts) {
    auto child = r.created ? std::nullopt : store.FindChild(r.id, part);
    if (child) {
      r.id = *child;
    } else {
      if (!create) throw RegistryError{ERROR_FILE_NOT_FOUND};
      if (!r.created) Require(base, KEY_CREATE_SUB_KEY);
      r.id = store.CreateChild(r.id, part, className);
      r.created = true;
    }
    r.path.push_back(platform::registry::FoldName(part));
  }
  return r;
}

// HKEY_CLASSES_ROOT\X is HKCU\Software\Classes\X where that exists (per-user registration),
// else HKLM\SOFTWARE\Classes\X, where new keys are made.
Resolved Walk(CallStores& stores, const OpenKey& base, const std::vector<std::u16string>& parts,
              bool create, std::u16string_view className) {
  if (base.classesRoot && !parts.empty()) {
    if (Store* user = stores.UserClassesIfAny()) {
      OpenKey classes{
          Hive::kUser, kUserClasses, {u"HKEY_CURRENT_USER", u"SOFTWARE", u"CLASSES"}, base.access};
      try {
        return WalkFrom(*user, classes, parts, false, className);
      } catch (const RegistryError& e) {
        if (e.code != ERROR_FILE_NOT_FOUND) throw;
      }
    }
  }
  return WalkFrom(stores.Get(base.hive), base, parts, create, className);
}

HKEY NewHandle(Registry& reg, Resolved&& r, REGSAM sam) {
  ULONG_PTR value = reg.nextHandle;
  reg.nextHandle += kHandleStep;
  reg.handles.emplace(value, OpenKey{r.hive, r.id, std::move(r.path), NormalizeAccess(sam)});
  return reinterpret_cast<HKEY>(value);
}

// Runs body under the process lock; errors become the returned code.
template <class Body>
LSTATUS Call(bool write, Body&& body) {
  Registry& reg = State();
  std::lock_guard<std::mutex> guard(reg.lock);
  try {
    CallStores stores(reg, write);
    return static_cast<LSTATUS>(body(reg, stores));
  } catch (const RegistryError& e) {
    return static_cast<LSTATUS>(e.code);
  } catch (const std::bad_alloc&) {
    return static_cast<LSTATUS>(ERROR_OUTOFMEMORY);
  } catch (const std::exception&) {
    return static_cast<LSTATUS>(ERROR_REGISTRY_IO_FAILED);  // nothing may escape a Reg* call
  }
}

std::u16string_view ValueName(LPCWSTR name) { return name ? std::u16string_view(name) : u""; }

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Copies data to the caller's buffer with the size rules of RegQueryValueExW.
DWORD DeliverData(const std::vector<BYTE>& data, LPBYTE out, LPDWORD size) {
  if (!size) return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(data.size());
  if (!out) {
    *size = needed;
    return ERROR_SUCCESS;
  }
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(out, data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// Copies a name to a character buffer whose count includes the terminator; on success the count
// is the name's length without it.
DWORD DeliverName(const std::u16string& name, LPWSTR out, LPDWORD count) {
  if (!out || !count) return ERROR_INVALID_PARAMETER;
  if (*count < name.size() + 1) {
    *count = static_cast<DWORD>(name.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = 0;
  *count = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

void PutFileTime(int64_t ticks, PFILETIME out) {
  if (!out) return;
  out->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
  out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

std::u16string ToText(const std::vector<BYTE>& data) {
  std::u16string text(data.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
  return text;
}

std::vector<BYTE> ToBytes(const std::u16string& text) {
  std::vector<BYTE> data(text.size() * sizeof(char16_t));
  if (!data.empty()) std::memcpy(data.data(), text.data(), data.size());
  return data;
}

// %NAME% becomes the environment variable's value; unknown names stay as they are.
std::u16string ExpandEnvironment(const std::u16string& text) {
  std::u16string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find(u'%', pos);
    size_t close = open == std::u16string::npos ? open : text.find(u'%', open + 1);
    if (close == std::u16string::npos) {
      out.append(text, pos);
      break;
    }
    out.append(text, pos, open - pos);
    auto name = platform::Utf16ToUtf8(std::u16string_view(text).substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += platform::Utf8ToUtf16(value);
      pos = close + 1;
    } else {
      out.append(text, open, close - open);
      pos = close;  // the closing '%' may open the next name
    }
  }
  return out;
}

// The value as RegGetValueW hands it out: strings terminated, REG_EXPAND_SZ expanded unless
// RRF_NOEXPAND. Type checks follow the RRF_RT_* restriction.
DWORD ShapeForGetValue(platform::registry::ValueRecord& value, DWORD flags) {
  if (value.type == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
    auto text = ToText(value.data);
    auto end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    value.data = ToBytes(ExpandEnvironment(text));
    value.type = REG_SZ;
  }
  DWORD allowed = 0;
  switch (value.type) {
    case REG_NONE:
      allowed = RRF_RT_REG_NONE;
      break;
    case REG_SZ:
      allowed = RRF_RT_REG_SZ;
      break;
    case REG_EXPAND_SZ:
      allowed = RRF_RT_REG_EXPAND_SZ;
      break;
    case REG_BINARY:
      allowed = RRF_RT_REG_BINARY;
      break;
    case REG_DWORD:
      allowed = RRF_RT_REG_DWORD;
      break;
    case REG_MULTI_SZ:
      allowed = RRF_RT_REG_MULTI_SZ;
      break;
    case REG_QWORD:
      allowed = RRF_RT_REG_QWORD;
      break;
    default:
      allowed = 0;
      break;
  }
  DWORD restriction = flags & RRF_RT_ANY;
  if (!(restriction & allowed)) return ERROR_UNSUPPORTED_TYPE;
  // A number must have its size; asked for as a number, a binary value must fit it exactly.
  size_t size = value.data.size();
  if ((value.type == REG_DWORD && size != 4) || (value.type == REG_QWORD && size != 8)) {
    return ERROR_DATATYPE_MISMATCH;
  }
  if (value.type == REG_BINARY && restriction != RRF_RT_ANY &&
      (restriction & (RRF_RT_REG_DWORD | RRF_RT_REG_QWORD))) {
    bool fits = ((restriction & RRF_RT_REG_DWORD) && size == 4) ||
                ((restriction & RRF_RT_REG_QWORD) && size == 8);
    if (!fits) return ERROR_DATATYPE_MISMATCH;
  }
  if (IsStringType(value.type)) {
    size_t units = value.data.size() / sizeof(char16_t);
    value.data.resize(units * sizeof(char16_t));
    auto text = ToText(value.data);
    if (text.empty() || text.back() != u'\0') text.push_back(u'\0');
    if (value.type == REG_MULTI_SZ && (text.size() < 2 || text[text.size() - 2] != u'\0')) {
      text.push_back(u'\0');
    }
    value.data = ToBytes(text);
  }
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR lpClass,
                        DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
  if (!phkResult) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  *phkResult = nullptr;
  if (dwOptions & ~REG_OPTION_VOLATILE) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  return Call(true, [&](Registry& reg, CallStores& stores) {
    OpenKey base = Lookup(reg, hKey);
    auto parts = SplitPath(lpSubKey);
    ApplyView(base, parts, samDesired);
    Resolved r = Walk(stores, base, parts, true, lpClass ? std::u16string_view(lpClass) : u"");
    stores.Commit();
    if (lpdwDisposition)
      *lpdwDisposition = r.created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = NewHandle(reg, std::move(r), samDesired);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                      PHKEY phkResult) {
  if (!phkResult) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  *phkResult = nullptr;
  return Call(false, [&](Registry& reg, CallStores& stores) {
    OpenKey base = Lookup(reg, hKey);
    auto parts = SplitPath(lpSubKey);
    ApplyView(base, parts, samDesired);
    Resolved r = Walk(stores, base, parts, false, u"");
    // A hive this process may only read opens its keys for reading only, as the registry
    // refuses rights a user does not have.
    constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | kDelete;
    if (NormalizeAccess(samDesired) & kWriteRights) {
      if (DWORD refused = stores.Get(r.hive).writeRefusal()) throw RegistryError{refused};
    }
    stores.Commit();
    *phkResult = NewHandle(reg, std::move(r), samDesired);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY hKey) {
  Registry& reg = State();
  std::lock_guard<std::mutex> guard(reg.lock);
  auto value = reinterpret_cast<ULONG_PTR>(hKey);
  if (IsPredefined(value)) return ERROR_SUCCESS;
  return reg.handles.erase(value) ? ERROR_SUCCESS : static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
}

LSTATUS RegOverridePredefKey(HKEY hKey, HKEY hNewHKey) {
  Registry& reg = State();
  std::lock_guard<std::mutex> guard(reg.lock);
  const auto value = reinterpret_cast<ULONG_PTR>(hKey);
  if (!IsPredefined(value)) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  if (!hNewHKey) {
    reg.overrides.erase(value);
    return ERROR_SUCCESS;
  }
  try {
    OpenKey target = Lookup(reg, hNewHKey);
    reg.overrides.erase(value);
    reg.overrides.emplace(value, std::move(target));
  } catch (const RegistryError& e) {
    return static_cast<LSTATUS>(e.code);
  }
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  return Call(false, [&](Registry& reg, CallStores& stores) {
    OpenKey key = Lookup(reg, hKey);
    Require(key, KEY_QUERY_VALUE);
    Store& store = stores.Get(key.hive);
    CheckAlive(store, key);
    auto value = store.FindValue(key.id, ValueName(lpValueName));
    stores.Commit();
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (lpType) *lpType = value->type;
    return DeliverData(value->data, lpData, lpcbData);
  });
}

LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                     PVOID pvData, LPDWORD pcbData) {
  DWORD restriction = dwFlags & RRF_RT_ANY;
  if (!restriction || (pvData && !pcbData) ||
      ((restriction & RRF_RT_REG_EXPAND_SZ) && !(dwFlags & RRF_NOEXPAND) &&
       restriction != RRF_RT_ANY) ||
      ((dwFlags & RRF_SUBKEY_WOW6464KEY) && (dwFlags & RRF_SUBKEY_WOW6432KEY))) {
    return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  }
  DWORD capacity = pcbData ? *pcbData : 0;
  LSTATUS status = Call(false, [&](Registry& reg, CallStores& stores) -> DWORD {
    OpenKey key = Lookup(reg, hkey);
    if (lpSubKey && *lpSubKey) {
      auto parts = SplitPath(lpSubKey);
      REGSAM view = (dwFlags & RRF_SUBKEY_WOW6432KEY)   ? KEY_WOW64_32KEY
                    : (dwFlags & RRF_SUBKEY_WOW6464KEY) ? KEY_WOW64_64KEY
                                                        : 0;
      ApplyView(key, parts, view);
      Resolved r = Walk(stores, key, parts, false, u"");
      key = OpenKey{r.hive, r.id, std::move(r.path), KEY_QUERY_VALUE};
    } else {
      Require(key, KEY_QUERY_VALUE);
      CheckAlive(stores.Get(key.hive), key);
    }
    auto value = stores.Get(key.hive).FindValue(key.id, ValueName(lpValue));
    stores.Commit();
    if (!value) return ERROR_FILE_NOT_FOUND;
    DWORD shaped = ShapeForGetValue(*value, dwFlags);
    if (shaped != ERROR_SUCCESS) return shaped;
    if (pdwType) *pdwType = value->type;
    return DeliverData(value->data, static_cast<LPBYTE>(pvData), pcbData);
  });
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS) && (dwFlags & RRF_ZEROONFAILURE) && pvData &&
      capacity) {
    std::memset(pvData, 0, capacity);
  }
  return status;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                       const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  return Call(true, [&](Registry& reg, CallStores& stores) {
    OpenKey key = Lookup(reg, hKey);
    Require(key, KEY_SET_VALUE);
    Store& store = stores.Get(key.hive);
    CheckAlive(store, key);
    store.SetValue(key.id, ValueName(lpValueName), dwType, lpData, cbData);
    stores.Commit();
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return Call(true, [&](Registry& reg, CallStores& stores) {
    OpenKey key = Lookup(reg, hKey);
    Require(key, KEY_SET_VALUE);
    Store& store = stores.Get(key.hive);
    CheckAlive(store, key);
    bool removed = store.DeleteValue(key.id, ValueName(lpValueName));
    stores.Commit();
    return removed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                      LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                      PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) {
    return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  }
  return Call(false, [&](Registry& reg, CallStores& stores) {
    OpenKey key = Lookup(reg, hKey);
    Require(key, KEY_ENUMERATE_SUB_KEYS);
    Store& store = stores.Get(key.hive);
    CheckAlive(store, key);
    auto child = store.ChildAt(key.id, dwIndex);
    stores.Commit();
    if (!child) return ERROR_NO_MORE_ITEMS;
    DWORD result = DeliverName(child->name, lpName, lpcchName);
    if (result != ERROR_SUCCESS) return result;
    if (lpClass) {
      result = DeliverName(child->className, lpClass, lpcchClass);
      if (result != ERROR_SUCCESS) return result;
    }
    PutFileTime(child->lastWrite, lpftLastWriteTime);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) {
    return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  }
  return Call(false, [&](Registry& reg, CallStores& stores) {
    OpenKey key = Lookup(reg, hKey);
    Require(key, KEY_QUERY_VALUE);
    Store& store = stores.Get(key.hive);
    CheckAlive(store, key);
    auto value = store.ValueAt(key.id, dwIndex);
    stores.Commit();
    if (!value) return ERROR_NO_MORE_ITEMS;
    if (lpType) *lpType = value->type;
    DWORD nameResult = DeliverName(value->name, lpValueName, lpcchValueName);
    DWORD dataResult = DeliverData(value->data, lpData, lpcbData);
    return nameResult != ERROR_SUCCESS ? nameResult : dataResult;
  });
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  if (lpReserved || (lpClass && !lpcchClass)) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  return Call(false, [&](Registry& reg, CallStores& stores) {
    OpenKey key = Lookup(reg, hKey);
    Require(key, KEY_QUERY_VALUE);
    Store& store = stores.Get(key.hive);
    auto info = store.Info(key.id);
    DWORD maxClassLen = 0;
    for (DWORD i = 0; lpcbMaxClassLen && i < info.subKeys; ++i) {
      auto child = store.ChildAt(key.id, i);
      if (child) maxClassLen = std::max(maxClassLen, static_cast<DWORD>(child->className.size()));
    }
    stores.Commit();
    if (lpClass) {
      DWORD result = DeliverName(info.className, lpClass, lpcchClass);
      if (result != ERROR_SUCCESS) return result;
    } else if (lpcchClass) {
      *lpcchClass = static_cast<DWORD>(info.className.size());
    }
    if (lpcSubKeys) *lpcSubKeys = info.subKeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyLen;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = maxClassLen;
    if (lpcValues) *lpcValues = info.values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLen;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueLen;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;  // keys carry no descriptor here
    PutFileTime(info.lastWrite, lpftLastWriteTime);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD /*Reserved*/) {
  if (!lpSubKey) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  return Call(true, [&](Registry& reg, CallStores& stores) {
    OpenKey base = Lookup(reg, hKey);
    auto parts = SplitPath(lpSubKey);
    ApplyView(base, parts, samDesired);
    Resolved r = Walk(stores, base, parts, false, u"");
    Store& store = stores.Get(r.hive);
    if (store.IsBuiltin(r.id)) return ERROR_ACCESS_DENIED;
    if (store.HasChildren(r.id)) return ERROR_ACCESS_DENIED;
    store.DeleteKey(r.id);
    stores.Commit();
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return RegDeleteKeyExW(hKey, lpSubKey, 0, 0); }

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  return Call(true, [&](Registry& reg, CallStores& stores) {
    OpenKey base = Lookup(reg, hKey);
    auto parts = SplitPath(lpSubKey);
    // Emptying the handle's own key needs the rights to list and delete through it.
    if (parts.empty()) Require(base, kDelete | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE);
    Resolved r = Walk(stores, base, parts, false, u"");
    Store& store = stores.Get(r.hive);
    if (parts.empty()) {
      store.DeleteContents(r.id);
    } else if (store.IsBuiltin(r.id)) {
      return ERROR_ACCESS_DENIED;
    } else {
      store.DeleteKey(r.id);
    }
    stores.Commit();
    return ERROR_SUCCESS;
  });
}
