// The registry's SQLite file: keys as a tree of rows, values as rows of their key. Private to
// platform/registry.
//
// One connection per process, used under the caller's lock (registry.cpp holds it for every call).
// Every operation runs in a transaction; writers take the write lock up front (BEGIN IMMEDIATE) so
// two processes never deadlock on a lock upgrade, and a busy file is waited for.
//
// Reading needs no write: a file this process may not write (another user's, on a read-only file
// system) opens read-only, and only its writes are refused, with the reason (ERROR_ACCESS_DENIED
// or ERROR_WRITE_PROTECT). Opening writes only a file that is new (its tables and built-in keys).
// The write-ahead log and its index stay beside the file after the last connection closes, so
// that a reader that may not create them still finds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::registry {

using KeyId = int64_t;

// Fixed ids of the root keys.
constexpr KeyId kMachineRoot = 1;
constexpr KeyId kUserRoot = 2;

// A failure that becomes the call's Win32 error code.
struct RegistryError {
  DWORD code;
};

// Upper-case form used to compare names, as the registry compares them.
std::u16string FoldName(std::u16string_view name);

struct ValueRecord {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct KeyInfo {
  std::u16string className;
  DWORD subKeys = 0;
  DWORD maxSubKeyLen = 0;  // characters, without terminator
  DWORD values = 0;
  DWORD maxValueNameLen = 0;  // characters, without terminator
  DWORD maxValueLen = 0;      // bytes
  int64_t lastWrite = 0;      // FILETIME ticks
};

struct SubKeyRecord {
  std::u16string name;
  std::u16string className;
  int64_t lastWrite = 0;
};

class Store {
 public:
  // Refuse a path that is a symbolic link.
  static constexpr int kNoFollow = 1;

  // Opens the file at path (":memory:": an empty store in memory), read-only when this process
  // may not write it; creates it when missing. Throws RegistryError.
  explicit Store(const std::string& path, int flags = 0);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& path() const { return path_; }
  // Why writes are refused (ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT); 0 when they are not.
  DWORD writeRefusal() const { return writeRefusal_; }

  // Scoped transaction; rolls back unless committed.
  class Transaction {
   public:
    Transaction(Store& store, bool write);
    ~Transaction();
    void Commit();

   private:
    Store& store_;
    bool open_ = true;
  };

  // The roots, SOFTWARE, SYSTEM, Classes and WOW6432Node always exist: they are put back after
  // a tree holding them is deleted, and cannot be deleted one by one.
  bool IsBuiltin(KeyId id);
  bool KeyExists(KeyId id);
  std::optional<KeyId> FindChild(KeyId parent, std::u16string_view name);
  KeyId CreateChild(KeyId parent, std::u16string_view name, std::u16string_view className);
  bool HasChildren(KeyId id);
  void DeleteKey(KeyId id);       // with everything below it
  void DeleteContents(KeyId id);  // subkeys and values; the key stays
  void Touch(KeyId id);
  std::optional<SubKeyRecord> ChildAt(KeyId parent, DWORD index);
  KeyInfo Info(KeyId id);

  std::optional<ValueRecord> FindValue(KeyId key, std::u16string_view name);
  std::optional<ValueRecord> ValueAt(KeyId key, DWORD index);
  void SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, size_t size);
  bool DeleteValue(KeyId key, std::u16string_view name);

 private:
  void EnsureBuiltins();
  // The tables and every built-in key are there (read only).
  bool Complete();
  sqlite3_stmt* Prepare(const char* sql);
  void Exec(const char* sql);
  [[noreturn]] void Fail(int rc);

  std::string path_;
  DWORD writeRefusal_ = 0;
  sqlite3* db_ = nullptr;
  std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
};

}  // namespace platform::registry
