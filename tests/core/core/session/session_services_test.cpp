// The core's built-in services through a session: the scheduler group and its sync points, the
// power manager, the capture adapter over the test capture modules 1.2, 1.3 and 1.4, and the
// data-access report to a stand-in notification application in another process.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/qvr_capture.h"
#include "core/qvr_ids.h"
#include "core/qvr_power_state.h"
#include "core/qvr_scheduler.h"
#include "core/qvr_session.h"
#include "core/qvr_session_service.h"
#include "core/qvr_status.h"
#include "core/session/session.h"
#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/strings.h"
#include "platform/win32/synch.h"
#include "platform/win32/sysinfo.h"
#include "tests/support/test_support.h"

namespace {

using ImplDesc = QVRSession::ImplDesc;
using DLLExportTable = QVRSessionService::DLLExportTable;

// The test modules carry the ending .dll here and .so in the dlopen call further down, so both
// must keep the same stem: qvrtest_capture12 gives libqvrtest_capture12.dll.
std::u16string ModulePath(const std::string& target) {
  return platform::Utf8ToUtf16(std::string(TEST_MODULE_DIR) + "/lib" + target + ".dll");
}

ImplDesc Template(uint32_t group, uint32_t subgroup, uint32_t iuid = 0) {
  ImplDesc d{};
  d.group = group;
  d.subgroup = subgroup;
  d.iuid = iuid;
  return d;
}

// Each test has a session of its own. What it makes through Create is released by the fixture;
// what it gets another way, such as a sync point, a device or an image, it has to release itself.
class SessionServices : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVRSession_Create(&session_), 0); }
  void TearDown() override {
    // The objects go before the session that made them. One that was handed out twice is listed
    // twice, so it is released once for each creation.
    for (QVRBase* object : objects_) object->Release();
    session_->Release();
  }
  // CreateImpl hands back an untyped pointer to the interface that cuid names, so T must be the
  // type that cuid belongs to; the casts cannot check it. On failure the result is null and
  // nothing is recorded for release.
  template <class T>
  T* Create(ImplDesc desc, int cuid, qvrStatus expected = 0) {
    void* instance = nullptr;
    EXPECT_EQ(session_->CreateImpl(&desc, 0, cuid, &instance), expected);
    if (instance) objects_.push_back(static_cast<QVRBase*>(instance));
    return static_cast<T*>(instance);
  }
  QVRSessionService* Service() {
    return static_cast<QVRSessionService*>(session_->QueryInstance(QVRSessionService::CUID));
  }

  QVRSession* session_ = nullptr;
  std::vector<QVRBase*> objects_;
};

TEST_F(SessionServices, TheBuiltInRecordsAreRegisteredWithTheirValues) {
  struct Case {
    uint32_t subgroup;
    uint32_t iuid;
    int32_t merit;
    int32_t reserved1;
    uint32_t cuids[4];
    std::u16string name;
  } cases[] = {
      {0x40000000u,
       qvr::FourCharacterCode('C', 'T', 'S', 'C'),
       100,
       -1,
       {0x44454853u, 0x32484353u, 0, 0},
       u"Core Framework Scheduler"},
      {3,
       qvr::FourCharacterCode('P', 'M', 'G', 'G'),
       201,
       0,
       {0x434D5750u, 0x504D5750u, 0x474D5750u, 0},
       u"Power Manager"},
  };
  for (const Case& c : cases) {
    // The iuid stays 0 in the request, so the value compared below comes from the record that was
    // found.
    ImplDesc templ = Template(0x80000000u, c.subgroup);
    DLLExportTable* table = nullptr;
    void** storage = nullptr;
    ASSERT_EQ(Service()->QueryImpl(&templ, 0, &table, &storage), 0);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->suid, 0x02454C44);
    EXPECT_EQ(table->desc.group, 0x80000000u);
    EXPECT_EQ(table->desc.subgroup, c.subgroup);
    EXPECT_EQ(table->desc.iuid, c.iuid);
    EXPECT_EQ(table->desc.version.major, 1);
    EXPECT_EQ(table->desc.version.minor, 0);
    EXPECT_EQ(table->desc.reserved1, c.reserved1);
    EXPECT_EQ(table->desc.merit, c.merit);
    EXPECT_EQ(table->desc.vendor, 0x7A3Cu);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(table->desc.cuids[i], c.cuids[i]);
    EXPECT_EQ(std::u16string(table->desc.friendlyName), c.name);
  }
  // The scheduler's record heads the chain with the allocator's.
  ImplDesc templ = Template(0x80000000u, 0x40000000u);
  DLLExportTable* table = nullptr;
  ASSERT_EQ(Service()->QueryImpl(&templ, 0, &table, nullptr), 0);
  ImplDesc allocatorTempl = Template(0x80000000u, 0x80000000u);
  DLLExportTable* allocator = nullptr;
  ASSERT_EQ(Service()->QueryImpl(&allocatorTempl, 0, &allocator, nullptr), 0);
  EXPECT_EQ(table->next, allocator);
  // None of them is listed to callers.
  ImplDesc desc{};
  EXPECT_EQ(session_->QueryImpl(nullptr, 0, &desc), QVR_STATUS_ITEM_UNAVAILABLE);
}

// An output is marked on one scheduler object and waited for on another, so the test passes only
// if both see the same record of pending outputs. The address of frame is the key that names the
// output.
TEST_F(SessionServices, SchedulersOfOneSessionShareTheirOutputs) {
  auto* shared =
      Create<QVRSchedulerService>(Template(0x80000000u, 0x40000000u), QVRSchedulerService::CUID);
  ASSERT_TRUE(shared);
  // The default scheduler again, and a further member of its group.
  auto* again =
      Create<QVRSchedulerService>(Template(0x80000000u, 0x40000000u), QVRSchedulerService::CUID);
  EXPECT_EQ(again, shared);
  auto* member = Create<QVRScheduler>(Template(0x80000000u, 0x40000000u), QVRScheduler::CUID);
  ASSERT_TRUE(member);
  auto* memberService =
      static_cast<QVRSchedulerService*>(member->QueryInstance(QVRSchedulerService::CUID));
  ASSERT_NE(memberService, shared);

  int frame = 0;
  void* outputs[] = {&frame};
  // This has to come before the request below: an output in progress is what keeps the callback
  // from running at once.
  ASSERT_EQ(shared->MarkOutputs(1, outputs, QVR_STATUS_EXEC_INPROGRESS), 0);
  QVRSyncPoint* sp = nullptr;
  ASSERT_EQ(memberService->CreateSyncPoint(1, outputs, &sp), 0);
  struct Task : QVRSchedulerService::Callback {
    QVRBase* QueryInstance(int) override { return nullptr; }
    void Release() override {}
    qvrStatus Run(qvrStatus sts) override {
      runs.push_back(sts);
      return 0;
    }
    const char16_t* QueryName() override { return u"consumer"; }
    std::vector<qvrStatus> runs;
  } task;
  ASSERT_EQ(memberService->RequestInputs(1, outputs, &task), 0);
  EXPECT_TRUE(task.runs.empty());
  std::thread producer([&] {
    static_cast<QVRSyncPointService*>(sp->QueryInstance(QVRSyncPointService::CUID))
        ->SignalSyncPoint(-202);
    shared->MarkOutputs(1, outputs, -202);
  });
  EXPECT_EQ(sp->Synchronize(-1), -202);
  // Synchronize can return before MarkOutputs has been called, so the thread is joined before
  // runs, a plain vector, is read.
  producer.join();
  EXPECT_EQ(task.runs, std::vector<qvrStatus>{-202});
  sp->Release();
}

// The two interfaces are asked for in separate creations and must belong to one object, since a
// request made by a client has to reach a stream registered through the provider.
TEST_F(SessionServices, OnePowerManagerForEveryCreation) {
  auto* client = Create<QVRPowerStateServiceClient>(Template(0x80000000u, 3),
                                                    QVRPowerStateServiceClient::CUID);
  auto* provider = Create<QVRPowerStateServiceProvider>(Template(0x80000000u, 3),
                                                        QVRPowerStateServiceProvider::CUID);
  ASSERT_TRUE(client);
  ASSERT_TRUE(provider);
  EXPECT_EQ(static_cast<void*>(client->QueryInstance(QVRPowerStateServiceProvider::CUID)),
            static_cast<void*>(provider));
  struct Stream : QVRStreamPowerState {
    qvrStatus SetState(QVRPowerState::State state) override {
      told.push_back(state);
      return 0;
    }
    qvrStatus QueryState(QVRPowerState::State* state) override {
      *state = told.back();
      return 0;
    }
    std::vector<QVRPowerState::State> told;
  } stream;
  ASSERT_EQ(provider->RegisterProvider(1, 2, &stream), 0);
  const int id = client->RegisterClient(1, 2, 7);
  ASSERT_EQ(client->RequestState(id, QVRPowerState::STATE_C1), 0);
  EXPECT_EQ(stream.told.back(), QVRPowerState::STATE_C1);
  // stream is a local that ends with the test body, before TearDown releases the provider, so its
  // registration is removed here.
  ASSERT_EQ(provider->UnregisterProvider(1, 2), 0);
}

struct CaptureCase {
  const char* module;
  bool adapted;
  qvrStatus autoQuery;  // QueryPropertyAuto on the device
  qvrStatus subscribe;
};

// SessionServices already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CaptureModules : public SessionServices, public testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureModules, OlderModulesAreHandedOutBehindTheAdapter) {
  const CaptureCase& c = GetParam();
  ASSERT_EQ(session_->LoadImplFromFile(ModulePath(c.module).c_str()), 0);
  auto* capture = Create<QVRCapture>(Template(4, 2, kZantoImplementationId), QVRCapture::CUID);
  ASSERT_TRUE(capture);
  // RTLD_NOLOAD gives a handle only if the library is already in the process. That proves the
  // session loaded it, and it reaches the same copy, whose TestLastCreated knows the object just
  // made.
  void* handle = dlopen((std::string(TEST_MODULE_DIR) + "/lib" + c.module + ".so").c_str(),
                        RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(handle);
  auto lastCreated = reinterpret_cast<QVRBase* (*)()>(dlsym(handle, "TestLastCreated"));
  QVRBase* module = lastCreated();
  // This gives back only the reference taken by dlopen above. The module's object is still used
  // below, so the library has to stay loaded through the session.
  dlclose(handle);
  EXPECT_EQ(capture != static_cast<QVRBase*>(module), c.adapted);
  EXPECT_EQ(capture->QueryInstance(0), module);  // id 0 reaches the module's own object
  EXPECT_EQ(capture->SubscribeHandler(nullptr), c.subscribe);

  QVRCapture::Device* device = capture->CreateDevice(0);
  ASSERT_TRUE(device);
  // Starting from 7 shows that the call writes 0 even where it fails, as it does with 1.2.
  int ifauto = 7;
  EXPECT_EQ(device->QueryPropertyAuto(QVRCapture::Device::PROPERTY_COLOR_GAIN, &ifauto),
            c.autoQuery);
  EXPECT_EQ(ifauto, 0);
  // A read through the session's scheduler completes its sync point.
  QVRCapture::Sample sample{};
  QVRSyncPoint* sp = nullptr;
  ASSERT_EQ(device->ReadStreamsAsync(QVRCapture::STREAM_TYPE_COLOR, &sample, &sp), 0);
  ASSERT_TRUE(sp);
  EXPECT_EQ(sp->Synchronize(1000), 0);
  sp->Release();
  ASSERT_TRUE(sample.images[0]);
  EXPECT_EQ(sample.images[1], nullptr);
  sample.images[0]->Release();
  // The reset through the adapter sets a changed colour property back to its default.
  ASSERT_EQ(device->SetProperty(QVRCapture::Device::PROPERTY_COLOR_BRIGHTNESS, 99), 0);
  device->ResetProperties(QVRCapture::STREAM_TYPE_ANY);
  float value = 0;
  ASSERT_EQ(device->QueryProperty(QVRCapture::Device::PROPERTY_COLOR_BRIGHTNESS, &value), 0);
  // Only 1.2 is both adapted and without the auto query, so its value returns to 12. With 1.3
  // (adapted, query status 0) and 1.4 (not adapted) the 99 set above stays.
  EXPECT_EQ(value, c.adapted && c.autoQuery == -1 ? 12.0f : 99.0f);
  device->Release();
}

INSTANTIATE_TEST_SUITE_P(Versions, CaptureModules,
                         testing::Values(CaptureCase{"qvrtest_capture12", true, -1, -2},
                                         CaptureCase{"qvrtest_capture13", true, 0, -2},
                                         CaptureCase{"qvrtest_capture14", false, 0, 0}),
                         [](const testing::TestParamInfo<CaptureCase>& info) {
                           return std::string(info.param.module);
                         });

// ---- the stand-in notification application

std::u16string UserName() {
  char16_t name[256];
  // On input this is the room in characters. On success it counts the terminator too, which is cut
  // off below: for "ann" it is 4 and the string gets 3 characters. A failure gives an empty name.
  DWORD size = 256;
  if (!GetUserNameW(name, &size)) return u"";
  return std::u16string(name, size - 1);
}

// Holds the application's mutex and the user's mailslot; on "drain" reads every record waiting
// and answers "got <n> pid=<pid> kind2=<count>" for the last; on "drop" closes its mutex.
TS_CHILD_MAIN(notification_app) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"qvrnotification_run_mutex");
  const std::u16string name = u"\\\\.\\mailslot\\" + UserName() + u"\\pnt_mailslot";
  // A maximum size of 0 accepts messages of any length, and a read timeout of 0 makes ReadFile
  // fail at once on an empty slot, which is how the loops below end.
  HANDLE slot = CreateMailslotW(name.c_str(), 0, 0, nullptr);
  if (!mutex || slot == INVALID_HANDLE_VALUE) return 1;
  tstest::child::Signal("ready");
  if (!tstest::child::WaitFor("drain", 20000)) return 2;
  int n = 0;
  uint32_t pid = 0, kind2 = 0;
  uint8_t record[4192];
  DWORD read = 0;
  while (ReadFile(slot, record, sizeof record, &read, nullptr)) {
    uint32_t magic, countersUnit;
    std::memcpy(&magic, record, 4);
    // Other messages are passed over. The minimum of 32 bytes covers the fixed fields read next,
    // the last of which ends at byte 28.
    if (magic != 0x30544E50 || read < 32) continue;
    std::memcpy(&pid, record + 8, 4);
    std::memcpy(&countersUnit, record + 24, 4);
    uint16_t count;
    // The field at byte 24 is an offset in units of 2 bytes, and the wanted counter is the third
    // 16-bit one from there: an offset of 16 gives byte 2 * 16 + 4 = 36.
    std::memcpy(&count, record + 2 * countersUnit + 4, 2);
    kind2 = count;
    ++n;
  }
  tstest::child::Signal("got " + std::to_string(n) + " pid=" + std::to_string(pid) +
                        " kind2=" + std::to_string(kind2));
  if (!tstest::child::WaitFor("drop", 20000)) return 3;
  // The mailslot stays open, so a report sent after this would still arrive and be counted. The
  // zero expected later therefore comes from the missing mutex alone.
  CloseHandle(mutex);
  tstest::child::Signal("dropped");
  if (!tstest::child::WaitFor("drain", 20000)) return 4;
  // This pass counts messages of any content, so 0 means that nothing at all was sent.
  n = 0;
  while (ReadFile(slot, record, sizeof record, &read, nullptr)) ++n;
  tstest::child::Signal("got " + std::to_string(n));
  tstest::child::WaitFor("end", 20000);
  return 0;
}

TEST_F(SessionServices, TheApplicationGetsRecordsWhileItsMutexExists) {
  tstest::TestClockScope clock;
  // The application starts after the session: the first due report opens the mailslot.
  tstest::ChildProcess app("notification_app");
  ASSERT_TRUE(app.WaitForMessage("ready"));
  auto* notification = static_cast<QVRDataAccessNotification*>(
      session_->QueryInstance(QVRDataAccessNotification::CUID));
  ASSERT_TRUE(notification);
  clock.Advance(600);
  EXPECT_EQ(notification->NotifyDataAccess(2), 0);
  EXPECT_EQ(notification->NotifyDataAccess(2), 0);  // within the interval: counted only
  clock.Advance(501);
  // Due again, 501 after the first report. This second record counts the call held back in between
  // as well as this one, hence kind2=2 below.
  EXPECT_EQ(notification->NotifyDataAccess(2), 0);
  ASSERT_TRUE(app.Send("drain"));
  EXPECT_TRUE(app.WaitForMessage("got 2 pid=" + std::to_string(getpid()) + " kind2=2"));
  ASSERT_TRUE(app.Send("drop"));
  ASSERT_TRUE(app.WaitForMessage("dropped"));
  // Two more due calls follow without the mutex: both still answer 0, and neither sends anything.
  clock.Advance(501);
  EXPECT_EQ(notification->NotifyDataAccess(2), 0);
  clock.Advance(501);
  EXPECT_EQ(notification->NotifyDataAccess(2), 0);
  ASSERT_TRUE(app.Send("drain"));
  EXPECT_TRUE(app.WaitForMessage("got 0"));
  app.Send("end");
  EXPECT_EQ(app.WaitFor(10000).value_or(-1), 0);
}

}  // namespace
