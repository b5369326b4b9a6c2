/*
 * Keeps a list of implementations, each a description plus a create function, and builds objects
 * from it on request. Descriptions arrive either from export tables already in memory or with only
 * a library path, in which case the library is loaded when a query first matches the entry.
 * Creation goes from CreateImpl, which first brings up the shared scheduler and allocator, to
 * CreateImpl2, then QueryImplCUID, Resolve and the record's create function. Code that needs both
 * locks takes implLock_ before moduleLock_; keep that order, since the reverse could deadlock. The
 * two extern "C" functions at the end build and initialise the session itself.
 */
#include "core/session/session.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <tuple>

#include "core/accel/image_pool.h"
#include "core/qvr_capture.h"
#include "core/qvr_ids.h"
#include "core/qvr_status.h"
#include "core/logging/core_log.h"
#include "core/session/export_record.h"
#include "platform/win32/windows.h"

namespace qvrsession {

namespace {

constexpr int kSchedulerServiceCuid = 0x32484353;  // 'SCH2'
constexpr uint32_t kBuiltinGroup = 0x80000000u;

using ImplDesc = QVRSession::ImplDesc;
using DLLExportTable = QVRSessionService::DLLExportTable;

// Copies a fixed-size text field up to its terminator, or up to units - 1 characters if it has
// none, so an unterminated name cannot run past its field.
std::u16string FieldText(const char16_t* text, size_t units) {
  return std::u16string(text, BoundedLength(text, units));
}

std::string NameOf(const ImplDesc& desc) {
  return platform::Utf16ToUtf8(FieldText(desc.friendlyName, kNameUnits));
}

// A plain, case-sensitive substring test: the template "Cam" accepts "USB Camera". An empty
// template name accepts every entry.
bool NameContains(const ImplDesc& entry, const ImplDesc& templ) {
  const std::u16string wanted = FieldText(templ.friendlyName, kNameUnits);
  return wanted.empty() ||
         FieldText(entry.friendlyName, kNameUnits).find(wanted) != std::u16string::npos;
}

// Tests entry e against template t, where a zero field in t means "don't care". Group and subgroup
// are bit masks and need one common bit: a template group of 6 accepts an entry group of 2 but not
// 1. Algorithm, iuid and vendor must be equal.
bool Matches(const ImplDesc& t, const ImplDesc& e) {
  if (t.group && !(t.group & e.group)) return false;
  if (t.subgroup && !(t.subgroup & e.subgroup)) return false;
  if (t.algorithm && t.algorithm != e.algorithm) return false;
  if (t.iuid && t.iuid != e.iuid) return false;
  if (t.vendor && t.vendor != e.vendor) return false;
  // Every nonzero cuid of the template must appear in the entry, in whichever slot; the order of
  // the slots plays no part.
  for (uint32_t cuid : t.cuids) {
    if (cuid && std::find(std::begin(e.cuids), std::end(e.cuids), cuid) == std::end(e.cuids)) {
      return false;
    }
  }
  // Merit is a minimum, not an exact value.
  if (t.merit && e.merit < t.merit) return false;
  // The major version must be equal and the minor at least as high: a template of 1.3 accepts 1.5
  // but refuses 1.2 and 2.0. A template of 0.0 skips the test.
  if (t.version.major || t.version.minor) {
    if (t.version.major != e.version.major || e.version.minor < t.version.minor) return false;
  }
  return NameContains(e, t);
}

bool OffersCuid(const ImplDesc& e, int cuid) {
  return cuid == 0 || std::find(std::begin(e.cuids), std::end(e.cuids),
                                static_cast<uint32_t>(cuid)) != std::end(e.cuids);
}

// Returns the folder with its trailing separator, so a file name can be appended directly:
// "C:\m\c.dll" gives "C:\m\". A path without a separator gives an empty string. Forward slashes
// count as separators only when withSlash is set.
std::u16string FolderOf(const std::u16string& path, bool withSlash) {
  const size_t cut = withSlash ? path.find_last_of(u"\\/") : path.find_last_of(u'\\');
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

// A leading separator or a colon in second place makes a path non-relative, so a drive-relative
// "C:x.dll" is also left without a folder prefix.
bool IsRelative(const std::u16string& path) {
  if (path.empty()) return true;
  if (path[0] == u'\\' || path[0] == u'/') return false;
  return !(path.size() >= 2 && path[1] == u':');
}

void LogCallError(qvrStatus status, const char* call) {
  QVR_LOG(qvrlog::kError, "Error %s calling %s", QVRStatusText(status), call);
}

// Renders a 32-bit code as four characters, lowest byte first, for the log: 0x32484353 becomes
// "SCH2". Bytes outside printable ASCII become dots, which keeps plain numeric values from putting
// control characters in the log.
std::string Chars(uint32_t value) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((value >> (8 * i)) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return text;
}

// The valid records of a chain, in order, each once: a `next` that leads back to a record already
// seen ends the walk (it would otherwise never end), as does the first invalid signature.
std::vector<DLLExportTable*> ChainRecords(DLLExportTable* chain) {
  std::vector<DLLExportTable*> records;
  for (DLLExportTable* record = chain; record && record->suid == QVRSessionService::kSuid;
       record = record->next) {
    if (std::find(records.begin(), records.end(), record) != records.end()) {
      QVR_LOG(qvrlog::kError, "Export table chain leads back to an earlier record");
      break;
    }
    records.push_back(record);
  }
  return records;
}

}  // namespace

// The session inherits several interfaces, each at its own offset in the object, so every case
// needs its own static_cast: callers cast the returned pointer straight to the interface they
// asked for. No reference is added here.
QVRBase* SessionInterfaces::QueryInstance(int cuid) {
  switch (cuid) {
    case 0:
    case QVRSession::CUID:
      return static_cast<QVRSession*>(this);
    case QVRSessionService::CUID:
      return static_cast<QVRSessionService*>(this);
    case QVRMetadata::CUID:
      return static_cast<QVRMetadata*>(this);
    case QVRMetadataInternal::CUID:
      return static_cast<QVRMetadataInternal*>(this);
    case QVRDataAccessNotification::CUID:
      return static_cast<QVRDataAccessNotification*>(this);
    case SDKPaths::CUID:
      return static_cast<SDKPaths*>(this);
    default:
      return nullptr;  // also the template's 0x81E25E5D
  }
}

Session::Session(int32_t flags) : flags_(flags) { SetSession(this); }

// Teardown order matters: objects are released while the code that implements them is still
// loaded, then the entries go, as they point into library memory and at module records, and only
// then are libraries freed and the records dropped.
Session::~Session() {
  bool unload = true;
  // The zero-filled buffer is read with room for one character less, 510 of its 512 bytes, so the
  // text stays terminated. If it starts with either prefix tested below, the libraries stay loaded
  // after the session is gone.
  char16_t framework[256] = {};
  if (QueryBuffer(QVR_METADATA_APP_FRAMEWORK, reinterpret_cast<unsigned char*>(framework),
                  sizeof(framework) - sizeof(char16_t)) >= 0) {
    const std::u16string text = FieldText(framework, 256);
    if (text.rfind(u"Unity", 0) == 0 || text.rfind(u"Javascript", 0) == 0) unload = false;
  }
  RemoveAll();
  // The default services may be implemented in one of the modules freed below; calling Release
  // after FreeLibrary would jump into unmapped code.
  if (defaultScheduler_) {
    defaultScheduler_->Release();
    defaultScheduler_ = nullptr;
  }
  if (defaultAccelerator_) {
    defaultAccelerator_->Release();
    defaultAccelerator_ = nullptr;
  }
  entries_.clear();
  if (unload) {
    std::lock_guard guard(moduleLock_);
    for (auto& module : modules_) {
      if (module->handle) {
        // The optional cleanup export is the counterpart of QVRModuleInit, which myLoadLibrary
        // calls after a load. It has to run before FreeLibrary, and the module goes before the
        // dependencies it uses.
        if (auto cleanup =
                reinterpret_cast<void (*)()>(GetProcAddress(module->handle, "QVRModuleCleanup"))) {
          cleanup();
        }
        FreeLibrary(module->handle);
        module->handle = nullptr;
      }
      for (auto& dependency : module->dependencies) {
        if (dependency->handle) FreeLibrary(dependency->handle);
        dependency->handle = nullptr;
      }
    }
  }
  // Dropping a record does not free its library, since Module has no destructor of its own; when
  // unload is false the handles are simply let go.
  modules_.clear();
  notifier_.reset();  // closes the mailslot
  QVR_LOG(qvrlog::kDebug, "session = %p", static_cast<void*>(this));
}

QVRSession::ImplVersion Session::QueryVersion() {
  QVR_LOG(qvrlog::kDebug, "version.major = %d", 6);
  QVR_LOG(qvrlog::kDebug, "version.minor = %d", 0);
  return {6, 0};
}

// The low byte selects the front setting and the next byte the rear one; a zero byte leaves that
// half as it was. With 0x101 stored, passing 0x200 keeps the front and gives 0x201. Bits above the
// low 16 are ignored.
qvrStatus Session::SetCoordinateSystem(CoordinateSystem cs) {
  const uint32_t value = static_cast<uint32_t>(cs) & 0xFFFF;
  const uint32_t front = value & 0xFF;
  if (front != 0 && front != 1) {
    QVR_FAILED_ON("(cs & COORDINATE_SYSTEM_FRONT) == COORDINATE_SYSTEM_FRONT_DEFAULT");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  int32_t current = coordinateSystem_.load();
  if (front == 1) {
    current = (current & ~0xFF) | 1;
    coordinateSystem_.store(current);
  }
  // Below 0x100 the rear byte is zero, so only the front was asked for. Rear values 1 and 2 are
  // accepted next, and higher ones are refused.
  if (value < 0x100) return QVR_STATUS_NO_ERROR;
  if (value <= 0x2FF) {
    coordinateSystem_.store((current & ~0xFF00) | static_cast<int32_t>(value & 0xFF00));
    return QVR_STATUS_NO_ERROR;
  }
  QVR_FAILED_ON(
      "(cs & COORDINATE_SYSTEM_REAR) == COORDINATE_SYSTEM_REAR_DEFAULT || (cs & "
      "COORDINATE_SYSTEM_REAR) == COORDINATE_SYSTEM_REAR_OPENCV");
  return QVR_STATUS_PARAM_UNSUPPORTED;
}

QVRSession::CoordinateSystem Session::QueryCoordinateSystem() {
  return static_cast<CoordinateSystem>(coordinateSystem_.load());
}

QVRImage* Session::CreateImage(QVRImage::ImageInfo* info, QVRImage::ImageData* data) {
  // Called only for its side effect of creating the default services. With a null instance,
  // CreateImpl2 then returns an error before it creates anything, so the result is ignored and the
  // pointer below is what tells success.
  CreateImpl(nullptr, 0, 0, nullptr);
  if (!defaultAccelerator_) {
    QVR_FAILED_ON("m_pDefaultAccelerator");
    return nullptr;
  }
  // Null unless the allocator hands one out: it may refuse before touching the pointer.
  QVRImage* image = nullptr;
  defaultAccelerator_->CreateImage(info, 0, data, &image);
  return image;
}

QVRAudio* Session::CreateAudio(QVRAudio::AudioInfo* info, QVRAudio::AudioData* data) {
  // Same use as in CreateImage: the call makes sure the default allocator exists, and its status
  // says nothing about that.
  CreateImpl(nullptr, 0, 0, nullptr);
  if (!defaultAccelerator_) {
    QVR_FAILED_ON("m_pDefaultAccelerator");
    return nullptr;
  }
  QVRAudio* audio = nullptr;
  defaultAccelerator_->CreateAudio(info, 0, data, &audio);
  return audio;
}

qvrStatus Session::NotifyDataAccess(int kind) {
  return notifier_ ? notifier_->NotifyDataAccess(kind) : QVR_STATUS_FEATURE_UNSUPPORTED;
}

// Without a notifier the return value is a status code in place of an id, so callers have to check
// for it.
int32_t Session::QueryKindId(const char16_t* name) {
  return notifier_ ? notifier_->NameId(name) : QVR_STATUS_FEATURE_UNSUPPORTED;
}

// ---- module records and loading ----

Session::Module* Session::FindOrCreateModule(const char16_t* path) {
  std::lock_guard guard(moduleLock_);
  const std::u16string wanted(path);
  for (auto& module : modules_) {
    if (module->path == wanted) return module.get();
  }
  auto module = std::make_unique<Module>();
  module->path = wanted;
  modules_.push_front(std::move(module));
  return modules_.front().get();
}

// Loads a module and runs its optional QVRModuleInit export. The thread's error mode is changed so
// that a missing file or disk fails the call instead of raising a system dialog, and it is put
// back on both outcomes.
HMODULE Session::myLoadLibrary(const char16_t* path) {
  qvrcore::TraceScope scope(qvrlog::kVerbose, "LoadLibrary");
  QVR_LOG(qvrlog::kInfo, "loading %s", qvrcore::Narrow(path).c_str());
  DWORD previous = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous);
  // This search covers the module's own folder, but Windows requires a full path for it. A bare or
  // relative name fails here and goes to LoadLibraryW, which uses the standard search order.
  HMODULE handle = LoadLibraryExW(
      path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!handle) handle = LoadLibraryW(path);
  // The error code is taken before the error mode is restored, because a later system call may
  // overwrite it.
  const DWORD error = handle ? 0 : GetLastError();
  SetThreadErrorMode(previous, nullptr);
  if (!handle) {
    QVR_LOG(qvrlog::kError, "Error %u loading %s", error, qvrcore::Narrow(path).c_str());
    return nullptr;
  }
  if (auto init = reinterpret_cast<void (*)()>(GetProcAddress(handle, "QVRModuleInit"))) init();
  return handle;
}

// Loads a dependency in the same way as myLoadLibrary, but does not call QVRModuleInit: that
// export is only run for modules themselves.
HMODULE Session::PreloadLibrary(const char16_t* path) {
  QVR_LOG(qvrlog::kInfo, "Preloading %s", qvrcore::Narrow(path).c_str());
  DWORD previous = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous);
  HMODULE handle = LoadLibraryExW(
      path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!handle) handle = LoadLibraryW(path);
  SetThreadErrorMode(previous, nullptr);
  if (!handle) QVR_LOG(qvrlog::kError, "!!! Error preloading %s", qvrcore::Narrow(path).c_str());
  return handle;
}

// Does nothing if the module is already loaded. A null handle, of the module or of a dependency,
// is tried again on each call, so an earlier failure is not final.
qvrStatus Session::LoadDLLWithDependencies(Module* module) {
  if (!module) {
    QVR_FAILED_ON("module");
    return QVR_STATUS_HANDLE_INVALID;
  }
  std::lock_guard guard(moduleLock_);
  if (!module->handle) {
    // Dependencies go first so that the Windows loader finds them already in the process when it
    // resolves the module's imports. One that fails is logged and does not stop the load; the
    // module's own load decides the result.
    for (auto& dependency : module->dependencies) {
      if (!dependency->handle) dependency->handle = PreloadLibrary(dependency->path.c_str());
    }
    module->handle = myLoadLibrary(module->path.c_str());
  }
  return module->handle ? QVR_STATUS_NO_ERROR : QVR_STATUS_INIT_FAILED;
}

// ---- the implementation list ----

qvrStatus Session::InsertEntry(std::unique_ptr<Entry> entry) {
  std::lock_guard guard(implLock_);
  if (entry->module) ++entry->module->useCount;
  const ImplDesc& d = entry->record->desc;
  const auto key = std::make_tuple(d.merit, d.version.major, d.version.minor);
  auto it = entries_.begin();
  while (it != entries_.end()) {
    const ImplDesc& e = (*it)->record->desc;
    if (std::make_tuple(e.merit, e.version.major, e.version.minor) < key) break;
    ++it;
  }
  // The entry just before the insertion point is the last one with an equal or higher key. If it
  // already holds this very record, as when the same table is loaded twice, the list stays
  // unchanged.
  if (it != entries_.begin() && (*std::prev(it))->record == entry->record) {
    return QVR_STATUS_DATA_NOT_CHANGED;
  }
  entries_.insert(it, std::move(entry));
  return QVR_STATUS_NO_ERROR;
}

// Adds every record of an export table to the list. Given a table, it uses that one; given null,
// it loads the module and takes the library's own. The entries point at the records themselves,
// not at copies, so the table must stay in memory while they are listed.
qvrStatus Session::LoadAllImpl(DLLExportTable* table, Module* module) {
  std::lock_guard guard(implLock_);
  if (!table) {
    const qvrStatus status = LoadDLLWithDependencies(module);
    if (status < 0) {
      LogCallError(status, "LoadDLLWithDependencies(module)");
      return status;
    }
    table = qvrGetExportTable(module->handle);
    if (!table) {
      QVR_FAILED_ON("table");
      return QVR_STATUS_INIT_FAILED;
    }
  }
  qvrStatus status = QVR_STATUS_NO_ERROR;
  for (DLLExportTable* record : ChainRecords(table)) {
    auto entry = std::make_unique<Entry>();
    entry->record = record;
    entry->module = module;
    status = InsertEntry(std::move(entry));
  }
  // This is the status of the last insertion; a table without valid records gives NO_ERROR.
  return status;
}

// Lists a description without loading its library; Resolve does that once a query matches. The
// dependency text is split at semicolons or null characters, and relative names are placed in the
// module's folder. For the module "C:\m\c.dll", the text "a.dll;C:\x\b.dll" gives "C:\m\a.dll" and
// "C:\x\b.dll".
qvrStatus Session::InsertImplDLL(const ImplDesc* desc, const char16_t* path,
                                 const char16_t* dependencies, int length) {
  if (!desc || !path) {
    QVR_FAILED_ON("desc && path");
    return QVR_STATUS_HANDLE_INVALID;
  }
  QVR_LOG(qvrlog::kDebug, "Inserting implementation '%s' cuid0=%d cuid1=%d cuid2=%d cuid3=%d",
          NameOf(*desc).c_str(), static_cast<int>(desc->cuids[0]), static_cast<int>(desc->cuids[1]),
          static_cast<int>(desc->cuids[2]), static_cast<int>(desc->cuids[3]));
  if (std::char_traits<char16_t>::length(path) >= kPathUnits) {
    QVR_LOG(qvrlog::kError, "Module path longer than %zu characters skipped", kPathUnits - 1);
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  std::lock_guard guard(implLock_);
  Module* module = FindOrCreateModule(path);
  // Dependencies are taken from the first description that brings some; later descriptions of the
  // same module leave them alone.
  if (dependencies && length > 0 && dependencies[0] && module->dependencies.empty()) {
    const std::u16string folder = FolderOf(module->path, false);
    std::u16string item;
    // Stores the name collected so far and returns false only if there was none. An over-long path
    // is logged and dropped, yet still returns true, so the names after it are read.
    auto flush = [&]() {
      if (item.empty()) return false;
      auto dependency = std::make_unique<Module>();
      const std::u16string full = IsRelative(item) ? folder + item : item;
      if (full.size() >= kPathUnits) {
        QVR_LOG(qvrlog::kError, "Dependency path longer than %zu characters skipped",
                kPathUnits - 1);
      } else {
        dependency->path = full;
        std::lock_guard modules(moduleLock_);
        module->dependencies.push_back(std::move(dependency));
      }
      item.clear();
      return true;
    };
    for (int i = 0; i < length; ++i) {
      const char16_t c = dependencies[i];
      if (c == u';' || c == 0) {
        if (!flush()) break;  // an empty entry ends the list
        continue;
      }
      item += c;
    }
    // Picks up a last name with no separator after it; after a trailing separator there is nothing
    // left to store.
    flush();
  }
  // With neither a cuid nor an iuid the description cannot identify an implementation, so the
  // library is loaded now and its own table is listed instead. A failed load is logged, but the
  // caller still gets NO_ERROR.
  if (desc->cuids[0] == 0 && desc->iuid == 0) {
    LoadAllImpl(nullptr, module);
    return QVR_STATUS_NO_ERROR;
  }
  auto entry = std::make_unique<Entry>();
  entry->embedded.desc = *desc;
  // The record pointer leads into the entry itself, so an Entry must not be copied or moved; the
  // list therefore holds entries through unique_ptr.
  entry->record = &entry->embedded;
  entry->module = module;
  return InsertEntry(std::move(entry));
}

void Session::LogMismatches(const DLLExportTable& record, const ImplDesc& e) {
  const ImplDesc& r = record.desc;
  // Logs a field only when the two sides differ. The unsigned fields are cast to signed first, so
  // 0x80000000 shows as -2147483648.
  auto number = [](const char* label, int64_t a, int64_t b) {
    if (a != b) {
      QVR_LOG(qvrlog::kWarn,
              "!!! Different values in DLL description table and registry : %s = '%lld' vs "
              "'%lld'",
              label, static_cast<long long>(a), static_cast<long long>(b));
    }
  };
  number("group", static_cast<int32_t>(r.group), static_cast<int32_t>(e.group));
  number("subgroup", static_cast<int32_t>(r.subgroup), static_cast<int32_t>(e.subgroup));
  number("algorithm", static_cast<int32_t>(r.algorithm), static_cast<int32_t>(e.algorithm));
  number("iuid", static_cast<int32_t>(r.iuid), static_cast<int32_t>(e.iuid));
  number("version.major", r.version.major, e.version.major);
  number("version.minor", r.version.minor, e.version.minor);
  number("merit", r.merit, e.merit);
  number("vendor", static_cast<int32_t>(r.vendor), static_cast<int32_t>(e.vendor));
  const char* labels[] = {"cuids[0]", "cuids[1]", "cuids[2]", "cuids[3]"};
  for (int i = 0; i < 4; ++i) {
    number(labels[i], static_cast<int32_t>(r.cuids[i]), static_cast<int32_t>(e.cuids[i]));
  }
  if (FieldText(r.friendlyName, kNameUnits) != FieldText(e.friendlyName, kNameUnits)) {
    QVR_LOG(qvrlog::kWarn,
            "!!! Different values in DLL description table and registry : friendlyName = '%s' "
            "vs '%s'",
            NameOf(r).c_str(), NameOf(e).c_str());
  }
}

// Makes sure an entry has a create function, loading its library if needed. Entries that came from
// a table usually have one and return at once; a description gets it from the matching record in
// its library. Without a module there is nothing to load, so such an entry fails.
bool Session::Resolve(Entry& entry) {
  if (entry.record->createFunc) return true;
  if (!entry.module) return false;
  LoadDLLWithDependencies(entry.module);  // a failure is logged there and retried next time
  if (!entry.module->handle) return false;
  const ImplDesc& own = entry.record->desc;
  for (DLLExportTable* record : ChainRecords(qvrGetExportTable(entry.module->handle))) {
    // The same iuid or the same friendly name is enough. The loop goes on after a match, so if
    // several records fit, the last one supplies the function.
    const bool same =
        record->desc.iuid == own.iuid ||
        FieldText(record->desc.friendlyName, kNameUnits) == FieldText(own.friendlyName, kNameUnits);
    if (!same) continue;
    entry.record->createFunc = record->createFunc;
    // The signature is copied along with the function because CreateImpl2 refuses a record whose
    // suid is wrong.
    entry.record->suid = record->suid;
    if (flags_ != 0) LogMismatches(*record, own);
  }
  return entry.record->createFunc != nullptr;
}

// Finds the idx-th usable entry in list order, counting from 0. The returned table and storage
// pointers lead into the session's own entry and hold only as long as it stays listed. A null
// template accepts everything, and a cuid of 0 drops the interface condition.
qvrStatus Session::QueryImplCUID(const ImplDesc* templ, int idx, DLLExportTable** table, int cuid,
                                 void*** storage) {
  std::lock_guard guard(implLock_);
  for (auto& entry : entries_) {
    const ImplDesc& desc = entry->record->desc;
    if (templ && !Matches(*templ, desc)) continue;
    if (!OffersCuid(desc, cuid)) continue;
    // Resolving comes last because it may load a library, so entries that do not match cost
    // nothing. Entries that cannot be resolved are not counted: if A, B and C match and B's
    // library fails to load, index 1 gives C.
    if (!Resolve(*entry)) continue;
    if (idx > 0) {
      --idx;
      continue;
    }
    if (table) *table = entry->record;
    if (storage) *storage = &entry->storage;
    return QVR_STATUS_NO_ERROR;
  }
  return QVR_STATUS_ITEM_UNAVAILABLE;
}

qvrStatus Session::QueryImpl(ImplDesc* templ, int idx, DLLExportTable** table, void*** storage) {
  return QueryImplCUID(templ, idx, table, 0, storage);
}

// These entries have no module, so their records must already carry a create function; Resolve
// cannot supply one.
qvrStatus Session::RegisterTables(DLLExportTable* chain) { return LoadAllImpl(chain, nullptr); }

// Entries are found by the address of their record, so only those that point into this chain go.
// Descriptions added through InsertImplDLL use their own embedded record and stay listed.
qvrStatus Session::UnregisterTables(DLLExportTable* chain) {
  std::lock_guard guard(implLock_);
  bool removed = false;
  for (DLLExportTable* record : ChainRecords(chain)) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& entry) { return entry->record == record; });
    if (it != entries_.end()) {
      entries_.erase(it);
      removed = true;
    }
  }
  return removed ? QVR_STATUS_NO_ERROR : QVR_STATUS_ITEM_UNAVAILABLE;
}

// The listing for applications: call it with idx 0, 1, 2 and so on until it returns
// ITEM_UNAVAILABLE. The caller's template is copied before it is adjusted, and desc is written
// only on success.
qvrStatus Session::QueryImpl(ImplDesc* templ, int idx, ImplDesc* desc) {
  if (!desc) {
    QVR_FAILED_ON("desc");
    return QVR_STATUS_HANDLE_INVALID;
  }
  ImplDesc copy{};
  if (templ) copy = *templ;
  // The core's own services (group exactly bit 31) are never listed.
  copy.group &= ~kBuiltinGroup;
  // A group of 0 would match everything, the core's services included. With all bits but the top
  // one set, an entry of group 0x80000000 has no common bit and is skipped, while 0x80000001 is
  // still listed.
  if (copy.group == 0) copy.group = 0x7FFFFFFF;
  DLLExportTable* table = nullptr;
  const qvrStatus status = QueryImplCUID(&copy, idx, &table, 0, nullptr);
  if (status < 0) return status;
  *desc = table->desc;
  return status;
}

// Answers from the map that CreateImpl2 fills. CreateImpl hands out the session itself and image
// pools before it reaches that step, so no description is recorded for them.
qvrStatus Session::QueryModuleDesc(QVRBase* module, ImplDesc* desc) {
  if (!desc) {
    QVR_FAILED_ON("desc");
    return QVR_STATUS_HANDLE_INVALID;
  }
  std::lock_guard guard(implLock_);  // creations write the map under this lock
  auto it = instances_.find(module);
  if (it == instances_.end()) return QVR_STATUS_ITEM_UNAVAILABLE;
  *desc = it->second;
  return QVR_STATUS_NO_ERROR;
}

qvrStatus Session::LoadImplFromFile(const char16_t* moduleName) {
  qvrcore::TraceScope scope(qvrlog::kVerbose, "LoadImplFromFile");
  if (!moduleName) {
    QVR_FAILED_ON("dllName");
    return QVR_STATUS_HANDLE_INVALID;
  }
  if (std::char_traits<char16_t>::length(moduleName) >= kPathUnits) {
    QVR_LOG(qvrlog::kError, "Module path longer than %zu characters skipped", kPathUnits - 1);
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  std::lock_guard guard(implLock_);  // the load sets the module's handle
  return LoadAllImpl(nullptr, FindOrCreateModule(moduleName));
}

// Clears the handle on every record that holds it, so that the next use loads the library again
// instead of calling into freed code. The handles of its dependencies are kept.
void Session::ForgetModule(HMODULE handle) {
  std::lock_guard guard(implLock_);
  std::lock_guard modules(moduleLock_);
  for (auto& module : modules_) {
    if (module->handle != handle) continue;
    module->handle = nullptr;
    // Descriptions resolved from the freed library must resolve again from a new load.
    for (auto& entry : entries_) {
      if (entry->module == module.get() && entry->record == &entry->embedded) {
        entry->embedded.createFunc = nullptr;
        entry->embedded.suid = 0;
      }
    }
  }
}

qvrStatus Session::UnloadImplFromFile(const char16_t* moduleName) {
  // GetModuleHandleW treats null as the running executable, so a null name must stop here.
  if (!moduleName) {
    QVR_FAILED_ON("dllName");
    return QVR_STATUS_HANDLE_INVALID;
  }
  // This lookup adds no reference, so the FreeLibrary below gives back the one taken when the
  // module was loaded.
  HMODULE handle = GetModuleHandleW(moduleName);
  if (!handle) {
    QVR_LOG(qvrlog::kError, "Error %u locating %s", GetLastError(),
            qvrcore::Narrow(moduleName).c_str());
    return QVR_STATUS_ITEM_UNAVAILABLE;
  }
  std::lock_guard guard(implLock_);
  // The records live in the library's memory, so they must leave the list before it is freed. The
  // status returned at the end comes from this step: ITEM_UNAVAILABLE means none of its records
  // were listed, though the library is still released.
  const qvrStatus status = UnregisterTables(qvrGetExportTable(handle));
  if (auto cleanup = reinterpret_cast<void (*)()>(GetProcAddress(handle, "QVRModuleCleanup"))) {
    cleanup();
  }
  ForgetModule(handle);
  FreeLibrary(handle);
  return status;
}

// ---- creation ----

qvrStatus Session::CreateImpl(ImplDesc* desc, int iuid, int cuid, void** instance) {
  if (cuid == QVRSession::CUID) {
    if (!instance) return QVR_STATUS_HANDLE_INVALID;
    *instance = static_cast<QVRSession*>(this);
    AddRef();
    return QVR_STATUS_NO_ERROR;
  }
  if (cuid == QVRImagePool::CUID) {
    if (!instance) return QVR_STATUS_HANDLE_INVALID;
    auto* pool = new (std::nothrow) qvrcore::ImagePoolImpl(this);
    *instance = pool ? static_cast<QVRImagePool*>(pool) : nullptr;
    return pool ? QVR_STATUS_NO_ERROR : QVR_STATUS_ALLOC_FAILED;
  }
  std::lock_guard guard(implLock_);
  // The scheduler comes first because CreateImpl2 passes it to every create function, the
  // allocator's included. While the scheduler itself is being created, that argument is still
  // null.
  if (!defaultScheduler_) {
    ImplDesc templ{};
    templ.group = kBuiltinGroup;
    templ.subgroup = 0x40000000;
    const qvrStatus status =
        CreateImpl2(&templ, 0, kSchedulerServiceCuid, reinterpret_cast<void**>(&defaultScheduler_));
    if (status < 0) {
      LogCallError(
          status, "CreateImpl2(&desc, 0, QVRSchedulerService::CUID, (void**)&m_pDefaultScheduler)");
      return status;
    }
  }
  if (!defaultAccelerator_) {
    ImplDesc templ{};
    templ.group = kBuiltinGroup;
    templ.subgroup = 0x80000000;
    const qvrStatus status =
        CreateImpl2(&templ, 0, QVRAllocator::CUID, reinterpret_cast<void**>(&defaultAccelerator_));
    if (status < 0) {
      LogCallError(status,
                   "CreateImpl2(&desc, 0, QVRAllocator::CUID, (void**)&m_pDefaultAccelerator)");
      return status;
    }
  }
  return CreateImpl2(desc, iuid, cuid, instance);
}

// Picks the best matching entry, calls its create function and records the new object's
// description. The instance pointer is written only on success, and implLock_ is held throughout,
// create function included; being recursive, it lets that function call back into the session on
// the same thread.
qvrStatus Session::CreateImpl2(ImplDesc* desc, int iuid, int cuid, void** instance) {
  if (!instance) return QVR_STATUS_HANDLE_INVALID;
  std::lock_guard guard(implLock_);
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode);
  // Puts the thread's error mode back on every return path below.
  struct RestoreMode {
    DWORD mode;
    ~RestoreMode() { SetThreadErrorMode(mode, nullptr); }
  } restore{previousMode};

  // Once the default scheduler and allocator exist, each request for their interfaces gets the
  // shared object with a reference added, whatever the template says.
  QVRBase* shared = nullptr;
  if (cuid == QVRAllocator::CUID && defaultAccelerator_) shared = defaultAccelerator_;
  if (cuid == kSchedulerServiceCuid && defaultScheduler_) shared = defaultScheduler_;
  if (shared) {
    if (QVRAddRef* counted = QueryAddRef(shared)) counted->AddRef();
    *instance = shared;
    return QVR_STATUS_NO_ERROR;
  }
  QVR_LOG(qvrlog::kDebug, "iuid = %d", iuid);
  QVR_LOG(qvrlog::kDebug, "cuid = %s", QVRInterfaceName(cuid));
  ImplDesc working{};
  if (desc) working = *desc;
  // A nonzero iuid argument overrides the one in the template, and the caller's template is left
  // unchanged.
  if (iuid) working.iuid = static_cast<uint32_t>(iuid);
  DLLExportTable* impl = nullptr;
  qvrStatus status = QueryImplCUID(&working, 0, &impl, cuid, nullptr);
  if (status < 0) {
    LogCallError(status, "QueryImplCUID(&desc2, 0, &impl, cuid, 0)");
    return status;
  }
  const ImplDesc& found = impl->desc;
  // Checked once up front so that the texts are not built when debug logging is off. Zero fields
  // are left out.
  if (tssdk::g_logUtil.logger->IsLevelEnabled(qvrlog::kDebug)) {
    auto field = [](const char* label, uint32_t value) {
      if (value) {
        QVR_LOG(qvrlog::kDebug, "module_desc->%s = %d %s", label, static_cast<int>(value),
                Chars(value).c_str());
      }
    };
    field("group", found.group);
    field("subgroup", found.subgroup);
    field("algorithm", found.algorithm);
    field("iuid", found.iuid);
    if (found.version.major)
      QVR_LOG(qvrlog::kDebug, "module_desc->version.major = %d", found.version.major);
    if (found.version.minor)
      QVR_LOG(qvrlog::kDebug, "module_desc->version.minor = %d", found.version.minor);
    if (found.merit) QVR_LOG(qvrlog::kDebug, "module_desc->merit = %d", found.merit);
    if (found.vendor)
      QVR_LOG(qvrlog::kDebug, "module_desc->vendor = %d", static_cast<int>(found.vendor));
    for (int i = 0; i < 4; ++i) {
      if (found.cuids[i]) {
        QVR_LOG(qvrlog::kDebug, "desc->cuids[%d] = %s", i,
                QVRInterfaceName(static_cast<int>(found.cuids[i])));
      }
    }
    if (found.friendlyName[0]) {
      QVR_LOG(qvrlog::kDebug, "module_desc->friendlyName = %s", NameOf(found).c_str());
    }
  }
  QVRBase* object = nullptr;
  // A wrong signature means the rest of the record cannot be relied on, so its function pointer is
  // not called.
  if (impl->suid != QVRSessionService::kSuid || !impl->createFunc) {
    status = QVR_STATUS_HANDLE_INVALID;
  } else {
    status = impl->createFunc(static_cast<QVRSession*>(this),
                              reinterpret_cast<QVRSchedulerService*>(defaultScheduler_), nullptr,
                              impl, cuid, &object);
  }
  if (status < 0) {
    QVR_LOG(qvrlog::kError, "Function Session::CreateImpl2 returned sts = %s",
            QVRStatusText(status));
    return status;
  }
  // A create function may report success and still deliver nothing; that counts as a failure here.
  if (!object) {
    QVR_FAILED_ON("pObject");
    return QVR_STATUS_ITEM_UNAVAILABLE;
  }
  // Capture objects of this one implementation, with major version at most 1 and minor below 4,
  // are wrapped in an adapter that is told the version as major * 10 + minor. Version 1.3 is
  // wrapped with 13, while 1.4 is returned as it is.
  if (found.cuids[0] == static_cast<uint32_t>(QVRCapture::CUID) &&
      (cuid == 0 || cuid == QVRCapture::CUID) && found.iuid == kZantoImplementationId &&
      found.version.major <= 1 && found.version.minor < 4) {
    auto* capture = reinterpret_cast<QVRCapture*>(object->QueryInstance(QVRCapture::CUID));
    if (!capture) {
      QVR_FAILED_ON("capture");
      object->Release();
      return QVR_STATUS_HANDLE_INVALID;
    }
    QVRCapture* adapter = nullptr;
    const qvrStatus wrapped = qvrcore::CreateCaptureAdapter(
        capture, found.version.major * 10 + found.version.minor, &adapter);
    if (wrapped < 0 || !adapter) {
      object->Release();
      LogCallError(wrapped < 0 ? wrapped : QVR_STATUS_ALLOC_FAILED, "CreateCaptureAdapter");
      return wrapped < 0 ? wrapped : QVR_STATUS_ALLOC_FAILED;
    }
    // From here on the adapter stands in for the object: the interface query, the map key and the
    // returned pointer all come from it.
    object = adapter;
  }
  // The caller gets the interface it named, which may lie at another address than the object. If
  // the object does not offer it, the object is released here, as nobody else holds it yet.
  if (cuid != 0) {
    QVRBase* answer = object->QueryInstance(cuid);
    if (!answer) {
      object->Release();
      QVR_FAILED_ON("*instance");
      return QVR_STATUS_FEATURE_UNSUPPORTED;
    }
    *instance = answer;
  } else {
    *instance = object;
  }
  instances_[object] = found;
  QVR_LOG(qvrlog::kInfo, "CreateImpl '%s' instance = %p", NameOf(found).c_str(), *instance);
  QVR_LOG(qvrlog::kVerbose, "Function Session::CreateImpl2 returned sts = %s",
          QVRStatusText(status));
  return status;
}

// ---- snapshots ----

std::vector<std::pair<std::u16string, bool>> Session::ModuleSnapshot() {
  std::lock_guard guard(moduleLock_);
  std::vector<std::pair<std::u16string, bool>> out;
  for (auto& module : modules_) out.emplace_back(module->path, module->handle != nullptr);
  return out;
}

// Copies the descriptions in list order without loading anything. With resolvedOnly set, entries
// whose create function is not yet known are left out.
std::vector<QVRSession::ImplDesc> Session::ListSnapshot(bool resolvedOnly) {
  std::lock_guard guard(implLock_);
  std::vector<ImplDesc> out;
  for (auto& entry : entries_) {
    if (resolvedOnly && !entry->record->createFunc) continue;
    out.push_back(entry->record->desc);
  }
  return out;
}

// Looks at the listed descriptions only, so an entry counts even if its library has not been
// loaded.
bool Session::HasIuid(uint32_t iuid) {
  std::lock_guard guard(implLock_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto& entry) { return entry->record->desc.iuid == iuid; });
}

}  // namespace qvrsession

namespace {

// Both entry points create through this, so neither's call can reach another copy's export.
qvrStatus CreateSession(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision,
                        int32_t flags, uint32_t reserved, QVRSession** session) {
  (void)reserved;
  if (!session) {
    QVR_FAILED_ON("instance");
    return QVR_STATUS_HANDLE_INVALID;
  }
  *session = nullptr;
  // The nothrow form turns a failed allocation of the session into a status, as the callers are C
  // functions that exceptions should not cross.
  auto* created = new (std::nothrow) qvrsession::Session(flags);
  if (!created) return QVR_STATUS_ALLOC_FAILED;
  const qvrStatus status = created->Init();
  // Only negative values are failures; a positive status still yields a session.
  if (status >= 0) {
    *session = static_cast<QVRSession*>(created);
    uint32_t version[4] = {major, minor, build, revision};
    created->AttachBuffer(QVR_METADATA_APP_VERSION, reinterpret_cast<unsigned char*>(version),
                          sizeof(version));
  } else {
    // The session is reference counted, so a failed one is given up through Release rather than
    // delete.
    created->Release();
  }
  QVR_LOG(qvrlog::kInfo, "App linked with libqvr version %u.%u.%u.%u", major, minor, build,
          revision);
  QVR_LOG(qvrlog::kInfo, "QVRSession_CreateExt returned %d", status);
  return status;
}

}  // namespace

extern "C" {

qvrStatus QVRSession_CreateExt(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision,
                               int32_t flags, uint32_t reserved, QVRSession** session) {
  return CreateSession(major, minor, build, revision, flags, reserved, session);
}

qvrStatus QVRSession_Create(QVRSession** session) {
  return CreateSession(0, 0, 0, 0, 0, 0, session);
}
}
