// Install sessions and records of the Windows Installer stand-in.
#include <memory>
#include <mutex>
#include <variant>

#include "platform/msi/msiquery.h"
#include "platform/win32/strings.h"

namespace {

// Held by shared_ptr in the handle table. The properties and the log are touched under ContentLock
// once the session has a handle.
struct Session {
  std::map<std::u16string, std::u16string> properties;
  std::vector<std::string> log;
  bool verbose = false;
};

struct Record {
  std::vector<std::u16string> fields;  // field 0 first
};

using Object = std::variant<std::shared_ptr<Session>, std::shared_ptr<Record>>;

// Maps handles to objects. Its lock guards the map and the counter, not what the objects hold.
struct Table {
  std::mutex lock;
  std::map<MSIHANDLE, Object> objects;
  MSIHANDLE next = 1;
};

Table& Handles() {
  static Table* table = new Table;  // outlives every static destructor that might still log
  return *table;
}

// Takes the next number that is neither 0 nor in use, so after the counter wraps a live handle is
// not given out twice. 0 stays free to mean "no handle".
MSIHANDLE Add(Object object) {
  Table& t = Handles();
  std::lock_guard guard(t.lock);
  while (t.next == 0 || t.objects.count(t.next)) ++t.next;
  const MSIHANDLE handle = t.next++;
  t.objects.emplace(handle, std::move(object));
  return handle;
}

// Null for an unknown handle and also for one of the other kind, so a record's handle passed as a
// session fails like a bad one. The returned shared_ptr keeps the object alive if another thread
// closes the handle during the call.
template <class T>
std::shared_ptr<T> Find(MSIHANDLE handle) {
  Table& t = Handles();
  std::lock_guard guard(t.lock);
  auto it = t.objects.find(handle);
  if (it == t.objects.end()) return nullptr;
  auto* held = std::get_if<std::shared_ptr<T>>(&it->second);
  return held ? *held : nullptr;
}

// One lock for the sessions' contents: properties and log lines are small and rarely touched.
std::mutex& ContentLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

}  // namespace

// With a null value the capacity counts as 0, so the call takes the does-not-fit branch, reports
// the length and still returns ERROR_SUCCESS.
UINT MsiGetPropertyW(MSIHANDLE install, LPCWSTR name, LPWSTR value, LPDWORD size) {
  auto session = Find<Session>(install);
  if (!session) return ERROR_INVALID_HANDLE;
  if (!name || (value && !size)) return ERROR_INVALID_PARAMETER;
  std::u16string text;
  {
    // The text is copied out under the lock, and the caller's buffer is filled after it is
    // released.
    std::lock_guard guard(ContentLock());
    auto it = session->properties.find(name);
    if (it != session->properties.end()) text = it->second;
  }
  if (!size) return ERROR_SUCCESS;
  const DWORD capacity = value ? *size : 0;
  // Equal sizes do not fit, because the NUL needs a unit: "ABC" with capacity 3 stores "AB" and a
  // NUL, sets *size to 3 and returns ERROR_MORE_DATA, while capacity 4 takes it whole.
  if (text.size() >= capacity || text.size() > 0xFFFFFFFEu) {
    if (value && capacity > 0) {
      const size_t kept = capacity - 1;
      text.copy(value, kept);
      value[kept] = u'\0';
    }
    *size = static_cast<DWORD>(text.size());
    return value ? ERROR_MORE_DATA : ERROR_SUCCESS;
  }
  text.copy(value, text.size());
  value[text.size()] = u'\0';
  *size = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

UINT MsiSetPropertyW(MSIHANDLE install, LPCWSTR name, LPCWSTR value) {
  auto session = Find<Session>(install);
  if (!session) return ERROR_INVALID_HANDLE;
  if (!name || !*name) return ERROR_INVALID_PARAMETER;
  std::lock_guard guard(ContentLock());
  // Empty values are not stored, so a property set to empty and one never set look the same to
  // SessionProperties too.
  if (!value || !*value) {
    session->properties.erase(name);
  } else {
    session->properties[name] = value;
  }
  return ERROR_SUCCESS;
}

// Returns 0 above 65535 fields. One extra slot is made for field 0, so a record of 1 field has the
// indexes 0 and 1, and MsiProcessMessage can read field 0 unchecked.
MSIHANDLE MsiCreateRecord(UINT fields) {
  if (fields > 65535) return 0;
  auto record = std::make_shared<Record>();
  record->fields.resize(static_cast<size_t>(fields) + 1);
  return Add(record);
}

UINT MsiRecordSetStringW(MSIHANDLE handle, UINT field, LPCWSTR value) {
  auto record = Find<Record>(handle);
  if (!record) return ERROR_INVALID_HANDLE;
  std::lock_guard guard(ContentLock());
  if (field >= record->fields.size()) return ERROR_INVALID_PARAMETER;
  // A null value clears the field to empty text.
  record->fields[field] = value ? value : u"";
  return ERROR_SUCCESS;
}

int MsiProcessMessage(MSIHANDLE install, INSTALLMESSAGE type, MSIHANDLE handle) {
  auto session = Find<Session>(install);
  auto record = Find<Record>(handle);
  if (!session || !record) return -1;
  if (type != INSTALLMESSAGE_INFO && type != INSTALLMESSAGE_WARNING &&
      type != INSTALLMESSAGE_ERROR) {
    return -1;
  }
  std::lock_guard guard(ContentLock());
  // The type has only been checked by now; it is not kept with the line, so errors, warnings and
  // information look alike in the log.
  session->log.push_back(platform::Utf16ToUtf8(record->fields[0]));
  return 1;  // IDOK
}

UINT MsiCloseHandle(MSIHANDLE handle) {
  if (handle == 0) return ERROR_SUCCESS;
  Table& t = Handles();
  std::lock_guard guard(t.lock);
  // This drops the table's reference only; a call that already found the object finishes with it.
  return t.objects.erase(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace platform::msi {

MSIHANDLE CreateSession(const std::map<std::u16string, std::u16string>& properties, bool verbose) {
  auto session = std::make_shared<Session>();
  for (const auto& [name, value] : properties) {
    // Skips the same entries MsiSetPropertyW would refuse or remove, so a new session holds no
    // empty names or values.
    if (!name.empty() && !value.empty()) session->properties[name] = value;
  }
  session->verbose = verbose;
  return Add(session);
}

bool SessionVerbose(MSIHANDLE install) {
  auto session = Find<Session>(install);
  // Read without ContentLock: the flag is set before Add publishes the session and does not change
  // afterwards.
  return session && session->verbose;
}

std::vector<std::string> SessionLog(MSIHANDLE install) {
  auto session = Find<Session>(install);
  if (!session) return {};
  std::lock_guard guard(ContentLock());
  return session->log;
}

std::map<std::u16string, std::u16string> SessionProperties(MSIHANDLE install) {
  auto session = Find<Session>(install);
  if (!session) return {};
  std::lock_guard guard(ContentLock());
  return session->properties;
}

}  // namespace platform::msi
