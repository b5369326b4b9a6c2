// The core's built-in services as the session takes them: the export records it registers at
// start, the data-access notifier and the capture adapter.
#include "core/core/builtin_services.h"

#include <new>

#include "core/core/capture_adapter.h"
#include "core/logging/core_log.h"
#include "core/core/data_access.h"
#include "core/core/power_manager.h"
#include "core/core/scheduler.h"
#include "core/qvr_ids.h"
#include "core/qvr_logging_service.h"
#include "core/qvr_status.h"
#include "platform/device/files.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/synch.h"
#include "platform/win32/threads.h"

namespace qvrcore {

namespace {

constexpr uint32_t kCoreGroup = 0x80000000u;
constexpr uint32_t kSchedulerSubgroup = 0x40000000u;
constexpr uint32_t kCoreVendor = 0x7A3C;

// The scheduler group's storage word, looked up in the session's implementation list: the
// entry of the first core service of the scheduler's subgroup.
class SessionSchedulerHost : public SchedulerHost {
 public:
  // Takes no reference on the session, so the session has to outlive each call of
  // LocateMasterStorage.
  explicit SessionSchedulerHost(QVRSessionService* session) : session_(session) {}
  // The template sets just the group and subgroup and leaves its other fields zero; index 0 asks
  // for the first match. A negative status gives null instead of a storage word.
  void** LocateMasterStorage() override {
    QVRSession::ImplDesc templ{};
    templ.group = kCoreGroup;
    templ.subgroup = kSchedulerSubgroup;
    QVRSessionService::DLLExportTable* table = nullptr;
    void** storage = nullptr;
    if (session_->QueryImpl(&templ, 0, &table, &storage) < 0) return nullptr;
    return storage;
  }

 private:
  QVRSessionService* session_;
};

// The session may be null or may not offer QVRSessionService; in both cases no host is made and
// Scheduler::Create receives an empty pointer. Otherwise ownership of the host moves to
// Scheduler::Create.
qvrStatus CreateScheduler(QVRSession* session, QVRSchedulerService*, QVRAccelerator*,
                          QVRSessionService::DLLExportTable*, int, QVRBase** instance) {
  QVRSessionService* service =
      session ? static_cast<QVRSessionService*>(session->QueryInstance(QVRSessionService::CUID))
              : nullptr;
  std::unique_ptr<SchedulerHost> host;
  if (service) host = std::make_unique<SessionSchedulerHost>(service);
  return Scheduler::Create(std::move(host), instance);
}

qvrStatus CreatePowerManager(QVRSession*, QVRSchedulerService*, QVRAccelerator*,
                             QVRSessionService::DLLExportTable*, int cuid, QVRBase** instance) {
  return PowerStateManager::Create(cuid, instance);
}

// Copies at most 255 characters and writes no terminator, so desc must arrive zero-filled, as the
// value-initialised records below do. The 24 characters of the scheduler's name fill elements 0 to
// 23, and the zero already at 24 ends the text.
void SetName(QVRSession::ImplDesc& desc, const char16_t* name) {
  for (size_t i = 0; name[i] && i < 255; ++i) desc.friendlyName[i] = name[i];
}

QVRSessionService::DLLExportTable MakeSchedulerRecord() {
  QVRSessionService::DLLExportTable record{};
  // Links the allocator's chain behind this record, so a walk that starts at the scheduler reaches
  // those records too.
  record.next = AllocatorRecordChain();
  record.createFunc = &CreateScheduler;
  record.suid = QVRSessionService::kSuid;
  record.desc.group = kCoreGroup;
  record.desc.subgroup = kSchedulerSubgroup;
  record.desc.iuid = qvr::FourCharacterCode('C', 'T', 'S', 'C');
  record.desc.version = {1, 0};
  record.desc.reserved1 = static_cast<int32_t>(0xFFFFFFFF);
  record.desc.merit = 100;
  record.desc.vendor = kCoreVendor;
  record.desc.cuids[0] = static_cast<uint32_t>(QVRScheduler::CUID);
  record.desc.cuids[1] = static_cast<uint32_t>(QVRSchedulerService::CUID);
  SetName(record.desc, u"Core Framework Scheduler");
  return record;
}

// The value initialisation leaves next null, which keeps this record alone in its chain, and
// zeroes the cuids entries after the three set here.
QVRSessionService::DLLExportTable MakePowerManagerRecord() {
  QVRSessionService::DLLExportTable record{};
  record.createFunc = &CreatePowerManager;
  record.suid = QVRSessionService::kSuid;
  record.desc.group = kCoreGroup;
  record.desc.subgroup = 3;
  record.desc.iuid = qvr::FourCharacterCode('P', 'M', 'G', 'G');
  record.desc.version = {1, 0};
  record.desc.merit = 201;
  record.desc.vendor = kCoreVendor;
  record.desc.cuids[0] = static_cast<uint32_t>(QVRPowerStateServiceClient::CUID);
  record.desc.cuids[1] = static_cast<uint32_t>(QVRPowerStateServiceProvider::CUID);
  record.desc.cuids[2] = static_cast<uint32_t>(QVRPowerState::CUID);
  SetName(record.desc, u"Power Manager");
  return record;
}

// The notification application's named mutex and the user's mailslot.
class MailslotChannel : public NotificationChannel {
 public:
  ~MailslotChannel() override { Close(); }
  std::u16string UserName() override {
    char16_t name[1024];
    DWORD size = 1024;
    if (!GetUserNameW(name, &size) || size == 0) return std::u16string();
    // On success size counts the terminating zero as well: a user name of 5 letters gives size 6
    // and a string of 5.
    return std::u16string(name, size - 1);
  }
  bool ApplicationRunning() override {
    // The existence of the mutex is the whole test; it is never waited on. The handle is closed at
    // once because an open handle would keep the named mutex alive after the application has gone,
    // and later calls would still find it.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, u"qvrnotification_run_mutex");
    if (!mutex) return false;
    CloseHandle(mutex);
    return true;
  }
  // Closes an earlier slot first, so a failed call leaves the channel closed and not on the
  // previous user's slot.
  bool Open(const std::u16string& userName) override {
    Close();
    HANDLE slot = CreateFileW(MailslotName(userName).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, while slot_ uses null for closed;
    // storing the failed handle would make IsOpen return true.
    if (slot == INVALID_HANDLE_VALUE) return false;
    slot_ = slot;
    return true;
  }
  bool IsOpen() override { return slot_ != nullptr; }
  void Close() override {
    if (slot_) CloseHandle(slot_);
    slot_ = nullptr;
  }
  void Write(const void* data, size_t size) override {
    // WriteFile needs this variable because no OVERLAPPED is passed. Neither the count nor the
    // result is handed to the caller.
    DWORD written = 0;
    WriteFile(slot_, data, static_cast<DWORD>(size), &written, nullptr);
  }

 private:
  HANDLE slot_ = nullptr;
};

}  // namespace

std::unique_ptr<NotificationChannel> CreateMailslotChannel() {
  return std::make_unique<MailslotChannel>();
}

// The record is built on the first call and has static storage, so each call returns the same
// address and the pointer stays valid until the process ends.
QVRSessionService::DLLExportTable* SchedulerRecordChain() {
  static QVRSessionService::DLLExportTable record = MakeSchedulerRecord();
  return &record;
}

QVRSessionService::DLLExportTable* PowerManagerRecord() {
  static QVRSessionService::DLLExportTable record = MakePowerManagerRecord();
  return &record;
}

std::unique_ptr<DataAccessNotifier> CreateDataAccessNotifier() {
  char16_t path[1024];
  const DWORD n = GetModuleFileNameW(nullptr, path, 1024);
  // GetModuleFileNameW returns 0 on failure and the full buffer size, 1024, when the path was cut.
  // Both give an empty string, so a partial path is never passed on.
  const std::u16string executable(path, n < 1024 ? n : 0);
  return std::make_unique<DataAccessReporter>(CreateMailslotChannel(), GetCurrentProcessId(),
                                              executable);
}

qvrStatus CreateCaptureAdapter(QVRCapture* capture, int versionCode, QVRCapture** adapter) {
  if (!adapter) return QVR_STATUS_HANDLE_INVALID;
  *adapter = nullptr;
  if (!capture) return QVR_STATUS_HANDLE_INVALID;
  // The non-throwing new turns a lack of memory into a status. The converter takes the reference
  // to capture only once it is constructed, so the failure path must not release it.
  auto* converter = new (std::nothrow) CaptureV2Converter(capture, versionCode);
  if (!converter) return QVR_STATUS_ALLOC_FAILED;
  *adapter = converter;
  return QVR_STATUS_NO_ERROR;
}

}  // namespace qvrcore
