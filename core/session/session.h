// The SDK session: the root object of the SDK core. It owns the module registry (module records
// with their dependencies, newest first), the implementation list in merit and version order,
// the instance-to-description map, the default scheduler and allocator, the session's folders and
// its metadata store, and forwards data-access notification to the built-in notifier.
//
// Threads: any thread may call it. The implementation-list lock (recursive) guards the list and
// the instance map and serialises every creation, a module's create function running with it
// held; the module-list lock (recursive) guards the module records. Destruction must not
// overlap any other call.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/core/builtin_services.h"
#include "core/qvr_allocator.h"
#include "core/qvr_session.h"
#include "core/qvr_session_service.h"
#include "core/metadata/metadata_store.h"
#include "core/session/session_internals.h"
#include "platform/win32/types.h"

namespace qvrsession {

constexpr size_t kPathUnits = 1024;  // folder and module paths, with their terminator
constexpr size_t kNameUnits = 256;   // friendly names, with their terminator

// Length of a name read within its field: at most `units - 1`, also when unterminated.
inline size_t BoundedLength(const char16_t* text, size_t units) {
  size_t n = 0;
  while (n + 1 < units && text[n]) ++n;
  return n;
}

class SessionInterfaces : public QVRSession,
                          public QVRSessionService,
                          public QVRMetadataImpl,
                          public QVRDataAccessNotification,
                          public SDKPaths,
                          public SessionInternals {
 public:
  using ImplDesc = QVRSession::ImplDesc;

  QVRBase* QueryInstance(int cuid) override;
  void Release() override = 0;
};

class Session final : public QVRAddRefImpl<SessionInterfaces> {
 public:
  struct Module {
    std::u16string path;  // as given, at most kPathUnits - 1 units
    HMODULE handle = nullptr;
    int32_t useCount = 0;
    std::vector<std::unique_ptr<Module>> dependencies;  // empty in a dependency record
  };

  explicit Session(int32_t flags);
  ~Session() override;

  // QVRSession
  ImplVersion QueryVersion() override;
  qvrStatus QueryImpl(ImplDesc* templ, int idx, ImplDesc* desc) override;
  qvrStatus CreateImpl(ImplDesc* desc, int iuid, int cuid, void** instance) override;
  qvrStatus QueryModuleDesc(QVRBase* module, ImplDesc* desc) override;
  QVRImage* CreateImage(QVRImage::ImageInfo* info, QVRImage::ImageData* data) override;
  QVRAudio* CreateAudio(QVRAudio::AudioInfo* info, QVRAudio::AudioData* data) override;
  qvrStatus LoadImplFromFile(const char16_t* moduleName) override;
  qvrStatus UnloadImplFromFile(const char16_t* moduleName) override;
  qvrStatus SetCoordinateSystem(CoordinateSystem cs) override;
  CoordinateSystem QueryCoordinateSystem() override;
  qvrStatus CreateImpl2(ImplDesc* desc, int iuid, int cuid, void** instance) override;

  // QVRSessionService
  qvrStatus QueryImpl(ImplDesc* templ, int idx, DLLExportTable** table, void*** storage) override;
  qvrStatus RegisterTables(DLLExportTable* chain) override;
  qvrStatus UnregisterTables(DLLExportTable* chain) override;
  qvrStatus Reserved1() override { return 0; }
  qvrStatus Reserved2() override { return 0; }
  qvrStatus Reserved3() override { return 0; }
  qvrStatus Reserved4() override { return 0; }

  // QVRDataAccessNotification
  qvrStatus NotifyDataAccess(int kind) override;
  qvrStatus Reserved() override { return -1; }
  int32_t QueryKindId(const char16_t* name) override;

  // SDKPaths
  const char16_t* QueryModuleFolder() override { return moduleFolder_; }
  const char16_t* QueryDataFolder() override { return dataFolder_; }
  const char16_t* QueryUserFolder() override { return userFolder_; }

  qvrStatus Init();
  qvrStatus InsertImplDLL(const ImplDesc* desc, const char16_t* path, const char16_t* dependencies,
                          int length) override;
  qvrStatus QueryImplCUID(const ImplDesc* templ, int idx, DLLExportTable** table, int cuid,
                          void*** storage);

  std::vector<std::pair<std::u16string, bool>> ModuleSnapshot() override;
  std::vector<ImplDesc> ListSnapshot(bool resolvedOnly) override;

 private:
  struct Entry {
    DLLExportTable embedded{};  // a description's own record
    DLLExportTable* record = nullptr;
    Module* module = nullptr;  // null for built-in records
    void* storage = nullptr;
  };

  Module* FindOrCreateModule(const char16_t* path);
  qvrStatus InsertEntry(std::unique_ptr<Entry> entry);
  qvrStatus LoadAllImpl(DLLExportTable* table, Module* module);
  qvrStatus LoadDLLWithDependencies(Module* module);
  HMODULE myLoadLibrary(const char16_t* path);
  HMODULE PreloadLibrary(const char16_t* path);
  bool Resolve(Entry& entry);
  void LogMismatches(const DLLExportTable& record, const ImplDesc& entry);
  void ForgetModule(HMODULE handle);
  bool HasIuid(uint32_t iuid);

  void LoadServiceModule(const char16_t* service, const char16_t* moduleFile);
  void ReadRegistryDescriptions();
  void ScanDeveloperTree();
  void ReadWxi(const std::u16string& file, const std::u16string& name);
  void PublishHiddenCameras();

  int32_t flags_;
  char16_t moduleFolder_[kPathUnits] = {};
  char16_t dataFolder_[kPathUnits] = {};
  char16_t userFolder_[kPathUnits] = {};
  std::atomic<int32_t> coordinateSystem_{0x101};

  std::recursive_mutex moduleLock_;
  std::list<std::unique_ptr<Module>> modules_;  // newest first; guarded by moduleLock_

  std::recursive_mutex implLock_;
  std::list<std::unique_ptr<Entry>> entries_;   // guarded by implLock_
  std::map<QVRBase*, ImplDesc> instances_;      // guarded by implLock_
  QVRBase* defaultScheduler_ = nullptr;         // the 'SCH2' sub-object; one reference
  QVRAllocator* defaultAccelerator_ = nullptr;  // one reference

  std::unique_ptr<qvrcore::DataAccessNotifier> notifier_;
};

}  // namespace qvrsession
