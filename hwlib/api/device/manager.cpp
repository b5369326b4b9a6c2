// The manager's singleton, start-up and shutdown, the hardware-layer factory and the slot table.
#include "hwlib/api/device/manager.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "hwlib/base/log_service.h"
#include "hwlib/base/xml_document.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/hal/utility/firmware_update.h"
#include "hwlib/streams/projection/projection.h"
#include "platform/com/objbase.h"
#include "platform/mf/mfapi.h"

using namespace Zanto;

namespace {

// Claimed by compare-exchange, so one thread builds the manager. DeleteInstance puts it back to 0
// as its last step, which is what lets the next Instance() build another.
std::atomic<int32_t> g_guard{0};  // 0 no manager, 1 created or being created
std::atomic<int32_t> g_ready{0};  // 1 once Initialize has returned
std::atomic<Manager*> g_instance{nullptr};
Manager::HalFactory g_halFactory;

constexpr int kConfigResource = 20;
constexpr const char* kConfigFile = ".\\config.xml";
constexpr const char* kConfigModule = "ZANTO_DLL.dll";
constexpr const char16_t* kDefaultDllLogPath = u"C:\\Kolva\\Zanto\\ZantoDllLogDir";
constexpr const char16_t* kDefaultFwLogPath = u"C:\\Kolva\\Zanto\\ZantoFWLogDir";
constexpr uint32_t kDefaultFwLogIntervalMs = 100;
constexpr DWORD kThreadEndWaitMs = 2000;
constexpr UINT kMessagesThreadQuit = 255;

}  // namespace

// The thread that moves g_guard from 0 to 1 builds the manager; the others yield until g_ready is
// 1. Code reached from Initialize must not call Instance(): g_ready is set only after Initialize
// returns, so that thread would wait for itself.
Manager* Manager::Instance() {
  int32_t expected = 0;
  if (g_guard.compare_exchange_strong(expected, 1)) {
    struct Made : Manager {};
    Manager* made = new Made();
    // Published before Initialize runs, so Current() already answers during start-up, while
    // callers of Instance() still wait for g_ready.
    g_instance = made;
    made->Initialize();
    g_ready = 1;
    return made;
  }
  while (!g_ready) Sleep(0);
  return g_instance;
}

Manager* Manager::Current() { return g_instance; }

void Manager::DeleteInstance() {
  if (!g_ready) return;
  // The threads end while the object is whole: a thread still calling into it must never meet
  // its destructor.
  Manager* instance = g_instance.load();
  instance->Shutdown();
  delete instance;
  // The pointer and g_ready are cleared before g_guard reopens. In the reverse order a new
  // Instance() could publish its manager and then have these two stores wipe it out.
  g_instance = nullptr;
  g_ready = 0;
  g_guard.exchange(0);
}

// CreateHal reads the factory without a lock when it makes a layer, so install it before the first
// Instance(); otherwise the enumeration layer and the first slots are already built. An empty
// function selects the library's own layers.
void Manager::SetHalFactory(HalFactory factory) { g_halFactory = std::move(factory); }

void Manager::Initialize() {
  ZLOG_INFO("Manager::Initialize called");
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ZLOG_DEBUG("CoInitializeEx(COINIT_MULTITHREADED) was called and returned " << com);
  const HRESULT mf = MFStartup(MF_VERSION, MFSTARTUP_LITE);
  if (mf != S_OK) ZLOG_FATAL("Could not initialize MediaFoundation - MFStartup returned " << mf);

  m_NumOfConnectedDevices = 0;
  m_EnumerationHal.reset();
  // No slot has index -1, so this layer is made with empty seams.
  m_EnumerationHal = CreateHal(-1);
  const int count = m_EnumerationHal ? m_EnumerationHal->GetNumberOfConnectedZANTODevices() : 0;
  ZLOG_INFO("NumOfDevices - " << count);

  // The two start reports are auto-reset, so one wait uses up the signal. The stop and shutdown
  // events below are manual-reset and stay set for every thread that waits on them.
  m_MessagePumpReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_MessagesThreadStarted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_stopSearchesEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_shutdownEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_FWLogsVersionManager.LoadOnce();
  InitializeDllLogOptionsFromXml();

  // A negative count gives an empty list here; passed on as a vector size it would turn into a
  // huge unsigned number.
  std::vector<TZANTODeviceDetails> list(count > 0 ? count : 0);
  if (count > 0) m_EnumerationHal->GetListOfZANTODevices(list.data(), count);

  auto zero =
      std::make_unique<CameraObject>(count > 0 ? &list[0] : nullptr, &m_FWLogsVersionManager);
  CameraObject* slot0 = zero.get();
  slot0->m_seams.SetManager(this);
  {
    // The lock covers only the insertion. m_slotsLock is not recursive and GetCamera takes it, so
    // it has to be free again before the slot is prepared.
    std::lock_guard<std::mutex> lock(m_slotsLock);
    m_ZantoCameraObjectsList[0] = std::move(zero);
  }
  // Only slot 0 is in the table at this point, so this is 1 even when the enumeration listed three
  // cameras.
  m_NumOfConnectedDevices = count > 0 ? 1 : 0;
  if (slot0->PrepareCameraZero(FactoryFor(*slot0)) != zantoSuccess) {
    ZLOG_ERROR("Could not prepare Camera Zero!");
  }
  // Projection::GetInstance answers with camera zero's projection.
  Projection::SetInstanceSource([this]() -> Projection* {
    // Looked up on each call, so the answer is null once slot 0 has left the table. The lambda
    // keeps this manager's pointer, which is why Shutdown clears the source.
    CameraObject* slot = GetCamera(0);
    return slot ? slot->m_projection.get() : nullptr;
  });
  // Entry 0 already went into slot 0. The slot is then fetched by the index that
  // InsertNewEmptyCamera returns, not by i.
  for (int i = 1; i < count; ++i) {
    list[i].Index = i;
    const int index = InsertNewEmptyCamera(&list[i]);
    CameraObject* slot = GetCamera(index);
    if (!slot || slot->PrepareVersionAndGeneration() != zantoSuccess) {
      ZLOG_FATAL("Could not prepare Camera " << i << "!");
    }
  }
  // Runs after the slots are filled, because it turns collection on only for slots that have a
  // device record.
  InitializeFWLogOptionsFromXml();
  m_StopWaitingForMissingCameras.exchange(0);
  // The firmware update reaches camera 0, the subscribers and the DFU events through the manager.
  DFU::GetInstance()->AttachHost(this);
  m_dfuAttached = true;
  ZLOG_DEBUG("Manager::Initialize ended");
}

// An index that has a slot goes to the overload below and gets that slot's seams; -1 or an index
// without a slot gets empty seams.
OwnedPtr<CompositeZANTOHal> Manager::CreateHal(int cameraIndex) {
  if (cameraIndex >= 0) {
    if (CameraObject* slot = GetCamera(cameraIndex)) return CreateHal(*slot);
  }
  return g_halFactory ? g_halFactory(HalSeams{}, cameraIndex)
                      : MakeCompositeZANTOHal(HalSeams{}, cameraIndex);
}

OwnedPtr<CompositeZANTOHal> Manager::CreateHal(CameraObject& slot) {
  slot.m_seams.SetManager(this);
  return g_halFactory ? g_halFactory(slot.m_seams.ForLayers(), slot.m_index)
                      : MakeCompositeZANTOHal(slot.m_seams.ForLayers(), slot.m_index);
}

CameraObject::HalFactory Manager::FactoryFor(CameraObject& slot) {
  // The index argument is ignored: the layer is made for slot.m_index, which must be right before
  // the factory is called. The slot is captured by reference, so the function must not outlive it.
  return [this, &slot](int) { return CreateHal(slot); };
}

// False only when the configuration cannot be loaded. Both settings are given defaults before they
// are read, and a missing entry is just logged: with Enable true and no Path, logging starts in
// kDefaultDllLogPath.
bool Manager::InitializeDllLogOptionsFromXml() {
  XmlDocument config(kConfigFile, kConfigResource, kConfigModule);
  if (!config.Load()) return false;
  bool enable = false;
  if (!config.GetBool("Logger", "Enable", enable)) {
    ZLOG_DEBUG("Couldn't find Logger/Enable in Config.xml!");
  }
  std::u16string path = kDefaultDllLogPath;
  if (!config.GetString("Logger", "Path", path))
    ZLOG_DEBUG("Couldn't find Logger/Path in Config.xml!");
  if (enable) {
    LogService::Instance().SetLogLevel(LogLevel_Info);
    LogService::Instance().SetLogDirectory(path.c_str());
  }
  return true;
}

// False when the configuration does not load, when FWlog/Enable is absent, or when a camera
// refuses collection. Enable present but false counts as success and starts nothing.
bool Manager::InitializeFWLogOptionsFromXml() {
  XmlDocument config(kConfigFile, kConfigResource, kConfigModule);
  if (!config.Load()) return false;
  bool enable = false;
  const bool present = config.GetBool("FWlog", "Enable", enable);
  std::u16string path = kDefaultFwLogPath;
  config.GetString("FWlog", "Path", path);
  uint32_t interval = kDefaultFwLogIntervalMs;
  config.GetUInt("FWlog", "Interval", interval);
  bool result = present;
  if (present && enable) {
    for (int index : SlotIndices()) {
      // The first failure ends the loop: with cameras in slots 0, 1 and 2 and a failure at 1, slot
      // 2 is not tried and slot 0 keeps collecting.
      if (!result) break;
      CameraObject* slot = GetCamera(index);
      // Slot 0 exists even with no camera attached; a slot without a record is passed over and
      // does not count as a failure.
      if (!slot || !slot->m_deviceDetails) continue;
      if (EnableFWLogs(index, static_cast<int>(interval), path.c_str()) != zantoSuccess) {
        result = false;
      }
    }
  }
  return result;
}

Manager::~Manager() { Shutdown(); }

// Stops the sources of work first (messages thread, pump, part searches) and only then takes the
// slots down. DeleteInstance calls it and the destructor calls it again; m_shutDown turns the
// second call into a no-op.
void Manager::Shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;
  // Cleared first, since the source reads slot 0's projection and the slots are deleted below.
  Projection::SetInstanceSource(nullptr);
  // 1. The messages thread.
  if (m_MessagesThread) {
    PostThreadMessageW(m_MessagesThreadId, kMessagesThreadQuit, 0, 0);
    if (WaitForSingleObject(m_MessagesThread, kThreadEndWaitMs) == WAIT_TIMEOUT) {
      ZLOG_ERROR("Manager::~Manager Message Thread didn't killed\n");
    } else {
      CloseHandle(m_MessagesThread);
      m_MessagesThread = nullptr;
    }
  }
  // 2. The pump thread, through its window (a send to a window whose thread has ended returns at
  // once).
  if (m_MessagePumpThread) {
    // A pump whose start outlasted BeginThreads' wait makes its window and registers for
    // notifications later: wait for it, so that the close reaches the window.
    if (!m_window) WaitForSingleObject(m_MessagePumpReady, kThreadStartWaitMs);
    // SendMessageW returns only after the window procedure has handled WM_CLOSE on the pump
    // thread, so the wait below starts with the close already processed.
    if (m_window) SendMessageW(m_window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(m_MessagePumpThread, kThreadEndWaitMs) == WAIT_TIMEOUT) {
      ZLOG_ERROR("Manager::~Manager Events Thread didn't killed\n");
    } else {
      CloseHandle(m_MessagePumpThread);
      m_MessagePumpThread = nullptr;
    }
  }
  // 3. Every part search ends before the slots it works on go.
  EndPartSearches();
  // 4. The slots, in ascending index.
  std::map<int, std::unique_ptr<CameraObject>> slots;
  {
    std::lock_guard<std::mutex> lock(m_slotsLock);
    // Emptied under the lock but torn down outside it, so a layer or thread that looks up a slot
    // while closing finds an empty table instead of blocking on m_slotsLock.
    slots.swap(m_ZantoCameraObjectsList);
  }
  for (auto& [index, slot] : slots) {
    if (slot && slot->m_hal) slot->m_hal->CloseCamera(false);
    // The collector works through the camera's hardware layer, so its thread ends before reset()
    // deletes that layer.
    if (slot) slot->m_fwLogs.StopLogThread();
    slot.reset();
  }
  // 5. No log line reaches the registrations of a manager that is gone.
  DetachLogNotification();
  if (m_dfuAttached) DFU::GetInstance()->AttachHost(nullptr);
  m_EnumerationHal.reset();
  // Closed last, because the threads and searches ended above use these events.
  for (HANDLE* event :
       {&m_MessagesThreadStarted, &m_MessagePumpReady, &m_stopSearchesEvent, &m_shutdownEvent}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
}

// --- The slot table.

void Manager::PlaceCamera(int index, std::unique_ptr<CameraObject> camera) {
  std::unique_ptr<CameraObject> replaced;  // deleted after the lock is left
  // The slot is fully set up and live before it enters the table, so no lookup meets it half
  // prepared. The users lock ends with this block and is never held while m_slotsLock is taken
  // below.
  if (camera) {
    camera->m_index = index;
    camera->m_seams.SetManager(this);
    camera->m_fwLogs.BindTables(&m_FWLogsVersionManager);
    std::lock_guard<std::mutex> lock(camera->m_usersLock);
    camera->m_live = 1;
  }
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto it = m_ZantoCameraObjectsList.find(index);
  if (it != m_ZantoCameraObjectsList.end()) {
    // Moved out instead of overwritten: the slot's destructor can wait without limit, and every
    // table lookup needs m_slotsLock. A null camera with no slot at the index changes nothing.
    replaced = std::move(it->second);
    if (camera) {
      it->second = std::move(camera);
    } else {
      m_ZantoCameraObjectsList.erase(it);
    }
  } else if (camera) {
    m_ZantoCameraObjectsList.emplace(index, std::move(camera));
  }
  // `lock` is left before `replaced` (declared first) deletes the old slot.
}

// The lock is left on return, so the pointer alone does not keep the slot alive; a successful
// AcquireCamera does.
CameraObject* Manager::GetCamera(int index) {
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto it = m_ZantoCameraObjectsList.find(index);
  return it == m_ZantoCameraObjectsList.end() ? nullptr : it->second.get();
}

// A snapshot: a slot may go before its index is used, so callers look it up again and check for
// null.
std::vector<int> Manager::SlotIndices() {
  std::lock_guard<std::mutex> lock(m_slotsLock);
  std::vector<int> indices;
  for (const auto& [index, slot] : m_ZantoCameraObjectsList) {
    if (slot) indices.push_back(index);
  }
  return indices;
}

bool Manager::CopyDetails(int index, TZANTODeviceDetails& out) {
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto it = m_ZantoCameraObjectsList.find(index);
  if (it == m_ZantoCameraObjectsList.end() || !it->second || !it->second->m_deviceDetails) {
    return false;
  }
  out = *it->second->m_deviceDetails;
  return true;
}

// Takes the slot itself and does not check that it is still in the table, so the caller must be
// keeping it alive. On false, out is left as it was.
bool Manager::CopySlotDetails(const CameraObject& slot, TZANTODeviceDetails& out) {
  std::lock_guard<std::mutex> lock(m_slotsLock);
  if (!slot.m_deviceDetails) return false;
  out = *slot.m_deviceDetails;
  return true;
}

// The mutex is part of the slot and lasts no longer than it does. The table's lock is already free
// when the caller locks it, so waiting for a busy camera does not hold up lookups of others.
std::recursive_mutex* Manager::GetCameraMutex(int index) {
  CameraObject* camera = GetCamera(index);
  return camera ? &camera->m_cameraMutex : nullptr;
}

// Null both for a missing slot and for a slot without a hardware layer. The lock protects the
// read, not later use of the pointer, so keep the slot acquired while calling through it.
CompositeZANTOHal* Manager::GetCameraHal(int index) {
  // Read under the table's lock: a slot being removed deletes its layers.
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto it = m_ZantoCameraObjectsList.find(index);
  return it == m_ZantoCameraObjectsList.end() || !it->second ? nullptr : it->second->m_hal.get();
}

bool Manager::AcquireCamera(int index) {
  // Under the table's lock, so the slot cannot be erased between the lookup and the count.
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto it = m_ZantoCameraObjectsList.find(index);
  if (it == m_ZantoCameraObjectsList.end() || !it->second) return false;
  return it->second->Acquire();
}

// Call it once for each AcquireCamera that returned true, with the same index, and not after one
// that returned false.
void Manager::ReleaseCamera(int index) {
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto it = m_ZantoCameraObjectsList.find(index);
  if (it == m_ZantoCameraObjectsList.end() || !it->second) return;
  it->second->Release();
}
