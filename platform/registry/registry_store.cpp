#include "platform/registry/registry_store.h"

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/registry/winreg.h"

namespace platform::registry {
namespace {

// A file that another process holds locked is waited for this long before the call fails.
constexpr int kBusyTimeoutMs = 10000;
// Its maker writes the store, everyone reads it.
constexpr mode_t kStoreMode = 0644;
constexpr const char* kInMemory = ":memory:";

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeEpochOffset = 116444736000000000LL;

int64_t NowFileTime() {
  auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100 +
         kFileTimeEpochOffset;
}

// Ids are never reused (AUTOINCREMENT): a handle of a deleted key must not reach a new key of the
// same name.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  units INTEGER NOT NULL,
  class TEXT NOT NULL DEFAULT '',
  written INTEGER NOT NULL,
  UNIQUE(parent, folded));
CREATE TABLE IF NOT EXISTS reg_values(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  units INTEGER NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, folded));
)sql";

// Keys every registry has: the two roots, the software trees with their 32-bit view, the classes.
struct BuiltinKey {
  KeyId id;
  KeyId parent;  // 0: root
  const char16_t* name;
};
constexpr BuiltinKey kBuiltinKeys[] = {
    {kMachineRoot, 0, u"HKEY_LOCAL_MACHINE"},
    {kUserRoot, 0, u"HKEY_CURRENT_USER"},
    {3, kMachineRoot, u"SOFTWARE"},
    {4, kMachineRoot, u"SYSTEM"},
    {5, 3, u"Classes"},
    {6, 3, u"WOW6432Node"},
    {7, kUserRoot, u"Software"},
    {8, 7, u"Classes"},
};

// The store file is its owner's to write (0644 at most): another user's connection is read-only,
// and its writes are refused as the registry refuses a user without the rights, not reported as
// a broken file. A full disk says so.
[[noreturn]] void ThrowFor(int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
      throw RegistryError{ERROR_BUSY};
    case SQLITE_READONLY:
    case SQLITE_PERM:
      throw RegistryError{ERROR_ACCESS_DENIED};
    case SQLITE_FULL:
      throw RegistryError{ERROR_DISK_FULL};
    default:
      throw RegistryError{ERROR_REGISTRY_IO_FAILED};
  }
}

// Why this process may not write the file at `path`: its file system is read-only, or the file
// is not its to write.
DWORD WriteRefusalOf(const std::string& path) {
  if (::access(path.c_str(), W_OK) != 0 && errno == EROFS) return ERROR_WRITE_PROTECT;
  return ERROR_ACCESS_DENIED;
}

class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement& Bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& Bind(int i, std::u16string_view text) {
    sqlite3_bind_text16(stmt_, i, text.empty() ? u"" : text.data(),
                        static_cast<int>(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, const BYTE* data, size_t size) {
    static const BYTE empty = 0;
    sqlite3_bind_blob(stmt_, i, size ? data : &empty, static_cast<int>(size), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW or SQLITE_DONE; anything else is thrown.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    ThrowFor(rc);
  }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::u16string Text(int col) {
    auto* p = static_cast<const char16_t*>(sqlite3_column_text16(stmt_, col));
    int bytes = sqlite3_column_bytes16(stmt_, col);
    return p ? std::u16string(p, static_cast<size_t>(bytes) / sizeof(char16_t)) : std::u16string();
  }
  std::vector<BYTE> Blob(int col) {
    auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, col));
    int bytes = sqlite3_column_bytes(stmt_, col);
    return p ? std::vector<BYTE>(p, p + bytes) : std::vector<BYTE>();
  }

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace

std::u16string FoldName(std::u16string_view name) {
  std::u16string out(name);
  for (auto& c : out) {
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - 0x20);
    } else if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) {  // Latin-1 letters
      c = static_cast<char16_t>(c - 0x20);
    }
  }
  return out;
}

Store::Store(const std::string& path, int flags) : path_(path) {
  const bool existed = path == kInMemory || ::access(path.c_str(), F_OK) == 0;
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                               ((flags & kNoFollow) ? SQLITE_OPEN_NOFOLLOW : 0),
                           nullptr);
  if (rc != SQLITE_OK) {
    // A system root this user may not enter or read is the owner's registry, not a broken one.
    const int cause = db_ ? sqlite3_system_errno(db_) : 0;
    sqlite3_close(db_);
    db_ = nullptr;
    throw RegistryError{cause == EACCES || cause == EPERM ? ERROR_ACCESS_DENIED
                        : cause == EROFS                  ? ERROR_WRITE_PROTECT
                                                          : ERROR_CANTOPEN};
  }
  // Readable by every user, as the machine's registry is; its log and index follow its mode.
  if (!existed) ::chmod(path.c_str(), kStoreMode);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // SQLite opens a file this process may not write read-only.
  if (sqlite3_db_readonly(db_, "main") == 1) writeRefusal_ = WriteRefusalOf(path);
  try {
    if (!writeRefusal_) {
      // The log and its index stay when the last connection closes: a reader that may not
      // create them finds them (a WAL file cannot be read without its index).
      int persist = 1;
      sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
      // WAL lets readers go on while another process writes; a file already in WAL mode is
      // left as it is.
      Exec("PRAGMA journal_mode=WAL");
    }
    Exec("PRAGMA foreign_keys=ON");
    Exec("PRAGMA synchronous=NORMAL");
    // A new file gets its tables and built-in keys; an existing one is only read.
    if (!Complete()) {
      if (writeRefusal_) throw RegistryError{writeRefusal_};
      Transaction tx(*this, true);
      Exec(kSchema);
      EnsureBuiltins();
      tx.Commit();
    }
  } catch (...) {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Store::~Store() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

void Store::Fail(int rc) { ThrowFor(rc); }

void Store::Exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
}

sqlite3_stmt* Store::Prepare(const char* sql) {
  for (auto& [text, stmt] : statements_) {
    if (text == sql) return stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
  statements_.emplace_back(sql, stmt);
  return stmt;
}

Store::Transaction::Transaction(Store& store, bool write) : store_(store) {
  if (write && store_.writeRefusal_) throw RegistryError{store_.writeRefusal_};
  store_.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Store::Transaction::~Transaction() {
  if (open_) sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Store::Transaction::Commit() {
  store_.Exec("COMMIT");
  open_ = false;
}

bool Store::Complete() {
  Transaction tx(*this, false);
  {
    Statement tables(
        Prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                "name IN ('keys', 'reg_values')"));
    if (!tables.Step() || tables.Int(0) != 2) return false;
  }
  for (const auto& k : kBuiltinKeys) {
    if (!KeyExists(k.id)) return false;
  }
  return true;
}

void Store::EnsureBuiltins() {
  for (const auto& k : kBuiltinKeys) {
    Statement s(
        Prepare("INSERT OR IGNORE INTO keys(id, parent, name, folded, units, written) "
                "VALUES(?, ?, ?, ?, ?, ?)"));
    s.Bind(1, k.id);
    if (k.parent) s.Bind(2, k.parent);
    std::u16string_view name(k.name);
    s.Bind(3, name).Bind(4, FoldName(name)).Bind(5, static_cast<int64_t>(name.size()));
    s.Bind(6, NowFileTime());
    s.Step();
  }
}

bool Store::IsBuiltin(KeyId id) {
  for (const auto& k : kBuiltinKeys) {
    if (k.id == id) return true;
  }
  return false;
}

bool Store::KeyExists(KeyId id) {
  Statement s(Prepare("SELECT 1 FROM keys WHERE id = ?"));
  return s.Bind(1, id).Step();
}

std::optional<KeyId> Store::FindChild(KeyId parent, std::u16string_view name) {
  Statement s(Prepare("SELECT id FROM keys WHERE parent = ? AND folded = ?"));
  if (!s.Bind(1, parent).Bind(2, FoldName(name)).Step()) return std::nullopt;
  return s.Int(0);
}

KeyId Store::CreateChild(KeyId parent, std::u16string_view name, std::u16string_view className) {
  Statement s(
      Prepare("INSERT INTO keys(parent, name, folded, units, class, written) "
              "VALUES(?, ?, ?, ?, ?, ?)"));
  s.Bind(1, parent).Bind(2, name).Bind(3, FoldName(name));
  s.Bind(4, static_cast<int64_t>(name.size())).Bind(5, className).Bind(6, NowFileTime());
  s.Step();
  KeyId id = sqlite3_last_insert_rowid(db_);
  Touch(parent);
  return id;
}

bool Store::HasChildren(KeyId id) {
  Statement s(Prepare("SELECT 1 FROM keys WHERE parent = ? LIMIT 1"));
  return s.Bind(1, id).Step();
}

void Store::DeleteKey(KeyId id) {
  std::optional<KeyId> parent;
  {
    Statement p(Prepare("SELECT parent FROM keys WHERE id = ?"));
    if (p.Bind(1, id).Step()) parent = p.Int(0);
  }
  {
    Statement s(Prepare("DELETE FROM keys WHERE id = ?"));
    s.Bind(1, id).Step();
  }
  EnsureBuiltins();
  if (parent) Touch(*parent);
}

void Store::DeleteContents(KeyId id) {
  {
    Statement s(Prepare("DELETE FROM keys WHERE parent = ?"));
    s.Bind(1, id).Step();
  }
  {
    Statement s(Prepare("DELETE FROM reg_values WHERE key = ?"));
    s.Bind(1, id).Step();
  }
  EnsureBuiltins();
  Touch(id);
}

void Store::Touch(KeyId id) {
  Statement s(Prepare("UPDATE keys SET written = ? WHERE id = ?"));
  s.Bind(1, NowFileTime()).Bind(2, id).Step();
}

std::optional<SubKeyRecord> Store::ChildAt(KeyId parent, DWORD index) {
  Statement s(Prepare(
      "SELECT name, class, written FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?"));
  if (!s.Bind(1, parent).Bind(2, static_cast<int64_t>(index)).Step()) return std::nullopt;
  return SubKeyRecord{s.Text(0), s.Text(1), s.Int(2)};
}

KeyInfo Store::Info(KeyId id) {
  KeyInfo info;
  {
    Statement s(Prepare("SELECT class, written FROM keys WHERE id = ?"));
    if (!s.Bind(1, id).Step()) throw RegistryError{ERROR_KEY_DELETED};
    info.className = s.Text(0);
    info.lastWrite = s.Int(1);
  }
  {
    Statement s(Prepare("SELECT count(*), coalesce(max(units), 0) FROM keys WHERE parent = ?"));
    s.Bind(1, id).Step();
    info.subKeys = static_cast<DWORD>(s.Int(0));
    info.maxSubKeyLen = static_cast<DWORD>(s.Int(1));
  }
  {
    Statement s(
        Prepare("SELECT count(*), coalesce(max(units), 0), coalesce(max(length(data)), 0) "
                "FROM reg_values WHERE key = ?"));
    s.Bind(1, id).Step();
    info.values = static_cast<DWORD>(s.Int(0));
    info.maxValueNameLen = static_cast<DWORD>(s.Int(1));
    info.maxValueLen = static_cast<DWORD>(s.Int(2));
  }
  return info;
}

std::optional<ValueRecord> Store::FindValue(KeyId key, std::u16string_view name) {
  Statement s(Prepare("SELECT name, type, data FROM reg_values WHERE key = ? AND folded = ?"));
  if (!s.Bind(1, key).Bind(2, FoldName(name)).Step()) return std::nullopt;
  return ValueRecord{s.Text(0), static_cast<DWORD>(s.Int(1)), s.Blob(2)};
}

std::optional<ValueRecord> Store::ValueAt(KeyId key, DWORD index) {
  Statement s(Prepare(
      "SELECT name, type, data FROM reg_values WHERE key = ? ORDER BY seq LIMIT 1 OFFSET ?"));
  if (!s.Bind(1, key).Bind(2, static_cast<int64_t>(index)).Step()) return std::nullopt;
  return ValueRecord{s.Text(0), static_cast<DWORD>(s.Int(1)), s.Blob(2)};
}

void Store::SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data,
                     size_t size) {
  // An existing value keeps its place in the listing and its name's case.
  Statement s(Prepare(
      "INSERT INTO reg_values(key, name, folded, units, type, data) VALUES(?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data"));
  s.Bind(1, key).Bind(2, name).Bind(3, FoldName(name)).Bind(4, static_cast<int64_t>(name.size()));
  s.Bind(5, static_cast<int64_t>(type)).BindBlob(6, data, size);
  s.Step();
  Touch(key);
}

bool Store::DeleteValue(KeyId key, std::u16string_view name) {
  Statement s(Prepare("DELETE FROM reg_values WHERE key = ? AND folded = ?"));
  s.Bind(1, key).Bind(2, FoldName(name)).Step();
  bool removed = sqlite3_changes(db_) > 0;
  if (removed) Touch(key);
  return removed;
}

}  // namespace platform::registry
