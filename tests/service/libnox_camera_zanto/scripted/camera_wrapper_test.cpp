// The camera wrapper against the scripted library: retries and their pauses on a test clock, the
// special property ids, IRLEM, the snapshot, calibration bytes, firmware versions, Reinitialize's
// fields, and failing construction and destruction.
#include "service/libnox_camera_zanto/camera_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <exception>
#include <functional>
#include <thread>

#include "platform/win32/clock.h"
#include "service/common/exceptions.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/libnox_camera_zanto/scripted/zanto_double.h"

namespace {

using tstest::ZantoScript;
using Z = Zanto::TZANTO_STATUS;

constexpr Z kOk = Zanto::zantoSuccess;
constexpr Z kFail = Zanto::zantoFailure;

// A clock that jumps to the deadline of every wait of the test's own thread and records how
// long that wait was; other threads' waits pass a real millisecond without moving it.
class JumpingClock : public platform::Clock {
 public:
  platform::Nanoseconds Monotonic() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  platform::Nanoseconds WallTime() const override { return Monotonic(); }
  // The test's own thread never blocks here: the deadline becomes the present time, the caller's
  // lock stays held and the condition variable is not touched. A 200 ms pause in the code under
  // test therefore returns at once and leaves 200 in waits_.
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 platform::Nanoseconds deadline) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (std::this_thread::get_id() == owner_) {
        // A deadline that has already passed records nothing and cannot turn the clock back.
        if (deadline > now_) {
          waits_.push_back(
              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_).count());
          now_ = deadline;
        }
        return;
      }
    }
    // mutex_ is released by now, so this real millisecond holds up neither Monotonic nor the
    // test's thread. The wait may end before the deadline, so a caller has to check its condition
    // again.
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  bool IsManual() const override { return true; }
  // Moves the time without a wait, so waits_ gains no entry.
  void CarryForward(platform::Nanoseconds by) override {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += by;
  }
  // Hands over the waits recorded so far and leaves the list empty for the next measurement.
  std::vector<int64_t> TakeWaits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(waits_, {});
  }

 private:
  mutable std::mutex mutex_;
  platform::Nanoseconds now_{std::chrono::hours(1)};
  // The clock is a member of the fixture, so the thread that builds the fixture and runs the test
  // body is the one whose waits jump.
  std::thread::id owner_ = std::this_thread::get_id();
  std::vector<int64_t> waits_;
};

class CameraWrapperTest : public ::testing::Test {
 protected:
  // The script is one object for the whole process; without Reset, statuses, calls and values left
  // by an earlier test would reach this one.
  void SetUp() override {
    ZantoScript::Get().Reset();
    platform::SetClock(&clock_);
  }
  // The clock dies with the fixture, so it is taken out of the platform layer first.
  void TearDown() override { platform::SetClock(nullptr); }

  // Runs `call` and counts the 200 ms pauses it took (any other wait fails the test).
  int CountingPauses(const std::function<void()>& call, std::exception_ptr& error) {
    // Drops waits recorded before the call, such as those of a constructor, so that only the
    // call's own pauses are counted.
    clock_.TakeWaits();
    try {
      call();
    } catch (...) {
      // Written only when the call throws. After a success `error` keeps what it held, so a caller
      // that wants to see success must pass in an empty one.
      error = std::current_exception();
    }
    int pauses = 0;
    for (int64_t ms : clock_.TakeWaits()) {
      EXPECT_EQ(ms, 200);
      ++pauses;
    }
    return pauses;
  }
  // Keeps the messages logged at exactly level 40000, in the order they were written; warnings at
  // 30000 are left out.
  static std::vector<std::string> Errors(tstest::CapturingLogger& log) {
    std::vector<std::string> out;
    for (const auto& r : log.Records()) {
      if (r.level == 40000) out.push_back(r.message);
    }
    return out;
  }
  static bool Logged(tstest::CapturingLogger& log, const std::string& text) {
    for (const auto& r : log.Records()) {
      if (r.message == text) return true;
    }
    return false;
  }

  JumpingClock clock_;
};

// Turns an exception into one number the tables can hold: 0 for none, the status for a status
// exception, 1000000 plus the status for an unavailable item, and 999 for anything else. An
// unavailable item with status -3 gives 999997.
int StatusOf(const std::exception_ptr& error) {
  // Rethrowing an empty exception_ptr is undefined, so the case without an exception has to leave
  // here.
  if (!error) return 0;
  try {
    // Handlers are tried in order, so the one for the unavailable item stands before the general
    // status handler, which could otherwise take it.
    std::rethrow_exception(error);
  } catch (const nox::ItemUnavailableException& e) {
    return 1000000 + e.Status();  // told apart from a plain status exception
  } catch (const nox::CameraStatusException& e) {
    return e.Status();
  } catch (...) {
    return 999;
  }
}

// A property call is tried at most five times. The first failure is retried at once and each later
// one costs a 200 ms pause, so one failure gives no pause, four give three and five give four.
TEST_F(CameraWrapperTest, RetriedPropertyCalls) {
  struct Case {
    const char* name;
    uint32_t property;
    // Answers the library gives in turn; once they are used up it answers success.
    std::vector<Z> statuses;
    int errorLines;  // retry lines plus the final one
    int pauses;
    int libraryCalls;
    int outcome;  // StatusOf the exception
  };
  // Five failures give six error lines: one per attempt and a final one. The exception then
  // carries -201 or -3, not the library's own number. Property 201 is refused before the library
  // is reached, so it has no calls, pauses or lines.
  const Case cases[] = {
      {"at once", 1, {}, 0, 0, 1, 0},
      {"fails once", 1, {kFail}, 1, 0, 2, 0},
      {"fails four times", 1, {kFail, kFail, kFail, kFail}, 4, 3, 5, 0},
      {"always failure", 1, {kFail, kFail, kFail, kFail, kFail}, 6, 4, 5, -201},
      {"always unavailable",
       1,
       {Zanto::zantoItemUnAvailable, Zanto::zantoItemUnAvailable, Zanto::zantoItemUnAvailable,
        Zanto::zantoItemUnAvailable, Zanto::zantoItemUnAvailable},
       6,
       4,
       5,
       1000000 - 3},
      {"not in the map", 201, {}, 0, 0, 0, 1000000 - 3},
  };
  ZantoScript::Get().values[1] = 7.5f;
  auto wrapper = std::make_unique<zanto::CameraWrapper>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the calls of the constructor and of the previous case. Queued statuses stay, but
    // each case uses up all of its own.
    ZantoScript::Get().ClearCalls();
    ZantoScript::Get().Queue("QueryProperty", c.statuses);
    tstest::CapturingLogger log;
    std::exception_ptr error;
    float value = 0;
    const int pauses = CountingPauses([&] { value = wrapper->QueryProperty(c.property); }, error);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(StatusOf(error), c.outcome);
    EXPECT_EQ(ZantoScript::Get().Count("QueryProperty"), c.libraryCalls);
    const auto errors = Errors(log);
    // Fatal on a mismatch, because the checks below index into the list.
    ASSERT_EQ(static_cast<int>(errors.size()), c.errorLines);
    if (!errors.empty()) {
      EXPECT_EQ(errors[0], "failed to run method attempt: 0. Details: QueryProperty prop: 1");
    }
    if (c.outcome == 0) {
      EXPECT_EQ(value, 7.5f);
    }
    // Attempts are numbered from 0, so the fifth is 4. Only the start of the final line is
    // compared, since the status at its end differs between the two failing cases.
    if (c.errorLines == 6) {
      EXPECT_EQ(errors[4], "failed to run method attempt: 4. Details: QueryProperty prop: 1");
      EXPECT_EQ(errors[5].rfind("QueryProperty prop: 1 status: ", 0), 0u);
    }
  }
}

// Covers ids the wrapper answers or refuses itself, the way out when a property is in automatic
// mode, and the fields of a property's info.
TEST_F(CameraWrapperTest, SpecialIdsAndAutoFallback) {
  zanto::CameraWrapper wrapper;
  ZantoScript::Get().ClearCalls();
  // Property 204 has a fixed answer; the empty call list below shows that the library was not
  // asked.
  EXPECT_EQ(wrapper.QueryProperty(204), 31.25f);
  EXPECT_TRUE(ZantoScript::Get().Calls().empty());
  EXPECT_THROW(wrapper.QueryPropertyInfo(204), nox::ItemUnavailableException);
  EXPECT_THROW(wrapper.QueryPropertyAuto(0x4004000), nox::ItemUnavailableException);

  // Five refusals in automatic mode: the value goes through SetPropertyAuto(false).
  ZantoScript::Get().Queue("SetProperty", std::vector<Z>(5, Zanto::zantoPropertyIsAuto));
  std::exception_ptr error;
  // The refusals run through the same five attempts, hence four pauses, and only then is the value
  // sent by the other call. No exception comes out, because that call succeeds.
  EXPECT_EQ(CountingPauses([&] { wrapper.SetProperty(1, 3.0f); }, error), 4);
  EXPECT_FALSE(error);
  EXPECT_EQ(ZantoScript::Get().Count("SetPropertyAuto 1 false 3.000000"), 1);

  tstest::CapturingLogger log;
  // A default never runs out, unlike a queue, so all five attempts fail whatever their number.
  ZantoScript::Get().Default("SetPropertyAuto", kFail);
  // The pause count is not used here; the helper serves to catch the exception and to check that
  // each wait is 200 ms.
  CountingPauses([&] { wrapper.SetPropertyAuto(5, 1, 0.5f); }, error);
  EXPECT_EQ(StatusOf(error), -201);
  const auto errors = Errors(log);
  ASSERT_EQ(errors.size(), 6u);
  EXPECT_EQ(errors[0], "failed to run method attempt: 0. Details: failed to run SetPropertyAuto");
  // The log line keeps the library's own status, 1010, while the exception above carries -201.
  EXPECT_EQ(errors[5],
            "SetPropertyAuto prop: 5 ifAuto: 1 value: 0.500000 status: zantoFailure (1010)");

  // The figures differ from one another, so fields that were mixed up would show.
  ZantoScript::Get().rangeMin = -1;
  ZantoScript::Get().rangeMax = 4;
  ZantoScript::Get().step = 0.5f;
  ZantoScript::Get().defaultValue = 2;
  ZantoScript::Get().autoCapable = true;
  const QVRCapture::Device::PropertyInfo info = wrapper.QueryPropertyInfo(1);
  EXPECT_EQ(info.range.min, -1);
  EXPECT_EQ(info.range.max, 4);
  EXPECT_EQ(info.step, 0.5f);
  EXPECT_EQ(info.defaultValue, 2);
  EXPECT_EQ(info.isAutoCapable, 1);
}

// Property 0x4004000 is set and read by monitor commands, opcode 56 to set and 57 to read. While
// its value is 1 the wrapper drops settings of property 0x10004.
TEST_F(CameraWrapperTest, Irlem) {
  struct Step {
    float value;
    Z commandStatus;
    uint32_t sent;
    bool throws;
    bool mvrReachesCamera;  // SetProperty(0x10004, 2) afterwards
  };
  // The steps share one wrapper, so their order matters. 1.5 is sent as 1 but does not block
  // 0x10004, as 1.0 does. The last step starts from the 0 of the step before it, so after the
  // refusal 0x10004 still gets through.
  const Step steps[] = {
      {1.0f, kOk, 1, false, false},
      {1.5f, kOk, 1, false, true},
      {1.0f, kOk, 1, false, false},
      {0.0f, kOk, 0, false, true},
      // A refused command leaves the mode as it was and raises.
      {1.0f, kFail, 1, true, true},
  };
  zanto::CameraWrapper wrapper;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    ZantoScript::Get().ClearCalls();
    // ClearCalls leaves this list alone, so it is emptied here for the size check below.
    // sentOpcodes keeps growing, which is why only its last entry is read.
    ZantoScript::Get().sentParameters.clear();
    ZantoScript::Get().Queue("SendHWmonitorCommand", {s.commandStatus});
    if (s.throws) {
      EXPECT_THROW(wrapper.SetProperty(0x4004000, s.value), nox::CameraStatusException);
    } else {
      wrapper.SetProperty(0x4004000, s.value);
    }
    // The script notes a command even when it answers with a failure, so the refused step also has
    // one entry.
    ASSERT_EQ(ZantoScript::Get().sentParameters.size(), 1u);
    EXPECT_EQ(ZantoScript::Get().sentParameters[0], s.sent);
    EXPECT_EQ(ZantoScript::Get().sentOpcodes.back(), 56u);
    // One call even in the refused step: this command is not retried as the property calls are.
    EXPECT_EQ(ZantoScript::Get().Count("SendHWmonitorCommand"), 1);
    tstest::CapturingLogger log;
    // A dropped setting raises nothing; it shows only in the log line and in the absence of a
    // library call.
    wrapper.SetProperty(0x10004, 2);
    EXPECT_EQ(ZantoScript::Get().Count("SetProperty"), s.mvrReachesCamera ? 1 : 0);
    EXPECT_EQ(Logged(log, "Ignoring MVR Setting due to IRLEM value = 1"), !s.mvrReachesCamera);
  }
  ZantoScript::Get().irlemMode = 1;
  EXPECT_EQ(wrapper.QueryProperty(0x4004000), 1.0f);
  EXPECT_EQ(ZantoScript::Get().sentOpcodes.back(), 57u);
  ZantoScript::Get().irlemAnswerSize = 0;
  // With an empty answer the result equals an all-ones 32-bit value turned into a float. The
  // literal rounds to 4294967296, as that conversion does, so the exact comparison holds.
  EXPECT_EQ(wrapper.QueryProperty(0x4004000), 4294967295.0f);
}

// The property snapshot, the calibration block and the firmware check handle failures differently:
// the first only warns, while the other two throw.
TEST_F(CameraWrapperTest, SnapshotCalibrationAndFirmware) {
  zanto::CameraWrapper wrapper;
  // A restore before any store writes the unset values.
  wrapper.RestoreProperties();
  ASSERT_EQ(ZantoScript::Get().written.size(), 1u);
  EXPECT_EQ(static_cast<int>(ZantoScript::Get().written[0].entries[0].id), 1);
  EXPECT_EQ(static_cast<int>(ZantoScript::Get().written[0].entries[11].id), 207);
  EXPECT_EQ(static_cast<int>(ZantoScript::Get().written[0].entries[48].id), 5013);
  EXPECT_EQ(ZantoScript::Get().written[0].entries[48].value, -10000.0f);
  // Changes what the library will report, so that a 42 in the second write can only have come
  // through StoreProperties.
  ZantoScript::Get().readAll.entries[3].value = 42;
  wrapper.StoreProperties();
  wrapper.RestoreProperties();
  EXPECT_EQ(ZantoScript::Get().written[1].entries[3].value, 42);
  {
    tstest::CapturingLogger log;
    ZantoScript::Get().Queue("ReadAllProperties", {kFail});
    ZantoScript::Get().Queue("WriteAllProperties", {kFail});
    EXPECT_NO_THROW(wrapper.StoreProperties());
    EXPECT_NO_THROW(wrapper.RestoreProperties());
    // Both failures end as one warning each, and neither reaches the caller as an exception.
    int warnings = 0;
    for (const auto& r : log.Records()) warnings += r.level == 30000;
    EXPECT_EQ(warnings, 2);
  }

  ZantoScript::Get().calibration.assign(476, 0);
  // Byte i holds i modulo 256, so byte 256 is 0 again and byte 475 is 219. A cut or shifted copy
  // would not compare equal.
  for (size_t i = 0; i < 476; ++i) ZantoScript::Get().calibration[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(wrapper.GetSerializedProjectionSize(), 476u);
  EXPECT_EQ(wrapper.GetSerializedProjectionData(), ZantoScript::Get().calibration);
  {
    tstest::CapturingLogger log;
    // The size is asked first and the data second, so a failure is queued for each in turn. The
    // kind of exception follows the status.
    ZantoScript::Get().Queue("GetProjectionSize", {kFail});
    EXPECT_THROW(wrapper.GetSerializedProjectionData(), nox::CameraStatusException);
    ZantoScript::Get().Queue("GetSerializedProjectionData", {Zanto::zantoItemUnAvailable});
    EXPECT_THROW(wrapper.GetSerializedProjectionData(), nox::ItemUnavailableException);
    // No error line means no retry lines either, unlike the property calls.
    EXPECT_TRUE(Errors(log).empty());
  }

  struct Firmware {
    int32_t major, minor, build, revision;
    bool matches;
    const char* actual;
  };
  for (const Firmware& f :
       {Firmware{2, 60, 0, 0, true, "2.60.0.0"}, Firmware{2, 60, 0, 1, false, "2.60.0.1"},
        Firmware{3, 0, 12, 7, false, "3.0.12.7"}}) {
    ZantoScript::Get().firmware.major = f.major;
    ZantoScript::Get().firmware.minor = f.minor;
    ZantoScript::Get().firmware.build = f.build;
    ZantoScript::Get().firmware.revision = f.revision;
    std::string expected, actual;
    EXPECT_EQ(wrapper.QueryFirmwareVersion(expected, actual), f.matches);
    EXPECT_EQ(expected, "2.60.0.0");
    EXPECT_EQ(actual, f.actual);
  }
  ZantoScript::Get().Queue("GetRevision", {kFail});
  std::string expected, actual;
  EXPECT_THROW(wrapper.QueryFirmwareVersion(expected, actual), nox::CameraStatusException);
  EXPECT_EQ(wrapper.QueryPlatformCameraInfo(nullptr), -1);
  EXPECT_EQ(wrapper.Name(), u"Kolva(R) Tessaview(TM) 3D Camera");
}

// A placement with known values for Reinitialize to copy into the device info. The two offsets
// differ, so an exchange of them would show.
class PlacedHardware : public nox::IHardwareWrapper {
 public:
  PlacedHardware() {
    info_.panel = 3;
    info_.rotation = 90;
    info_.offsetX = 11;
    info_.offsetY = 12;
  }
};

// Cuts each wide character to one byte, which is exact for the ASCII texts compared here. The text
// must end with a zero.
std::string Narrow(const WCHAR* text) {
  std::string out;
  while (*text) out += static_cast<char>(*text++);
  return out;
}

// Checks what Reinitialize writes into the buffer that QueryPldBuffer returns, and the order of
// its library calls.
TEST_F(CameraWrapperTest, ReinitializeFields) {
  struct Case {
    uint64_t serial;
    const char* text;
  };
  // The texts are the hexadecimal digits without leading zeros: nine, a dash, then up to two more.
  // 0x0123456789010000 gives 123456789010000 and so 123456789-01; 0x12345 has too few digits for a
  // dash.
  const Case cases[] = {
      {0x0123456789010000ull, "123456789-01"},
      // Shorter values are formatted as far as they go, never refused.
      {0x123456789aull, "123456789-a"},
      {0x12345ull, "12345"},
      {0, "0"},
  };
  const std::u16string depthId = u"\\\\?\\usb#vid_7a3c&pid_0a66&mi_02#depth";
  // No terminating zero is copied; the freshly made details from Reset have to supply it.
  std::copy(depthId.begin(), depthId.end(), ZantoScript::Get().selected.DepthDevice.DevicePath);
  // The library holds the camera with its three parts: Reinitialize opens it at once.
  ZantoScript::Get().selected.ColorConnected = true;
  ZantoScript::Get().selected.DepthConnected = true;
  ZantoScript::Get().selected.HWMonitorConnected = true;
  ZantoScript::Get().hardware.oemId = 77;
  zanto::CameraWrapper wrapper;
  const _DeviceBaseInfo before = wrapper.QueryPldBuffer();
  const _DeviceBaseInfo zeros{};
  // Before the first Reinitialize the whole record is zero, compared as bytes and not field by
  // field.
  EXPECT_EQ(std::memcmp(&before, &zeros, sizeof zeros), 0);
  EXPECT_THROW(wrapper.Reinitialize(nullptr), nox::CameraException);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZantoScript::Get().firmware = {};
    ZantoScript::Get().firmware.major = 2;
    ZantoScript::Get().firmware.minor = 60;
    ZantoScript::Get().firmware.revision = 4;
    ZantoScript::Get().firmware.moduleSerial = c.serial;
    ZantoScript::Get().ClearCalls();
    wrapper.Reinitialize(std::make_shared<PlacedHardware>());
    const _DeviceBaseInfo info = wrapper.QueryPldBuffer();
    EXPECT_EQ(Narrow(info.serial), c.text);
    EXPECT_EQ(Narrow(info.did), "\\\\?\\usb#vid_7a3c&pid_0a66&mi_02#depth");
    EXPECT_EQ(info.firmware[0], 2);
    EXPECT_EQ(info.firmware[1], 60);
    EXPECT_EQ(info.firmware[3], 4);
    EXPECT_EQ(info.oemID, 77);
    EXPECT_EQ(info.panel, 3);
    EXPECT_EQ(info.rotation, 90);
    EXPECT_EQ(info.offsetY, 12);
    EXPECT_EQ(info.deviceModel, 0x20000E);
    EXPECT_EQ(info.orientation, 1);
    // 7 is 1, 2 and 4 combined, the three values that StreamTypes lists.
    EXPECT_EQ(info.streamTypes, 7);
    // The camera is closed before it is looked for and opened again, and the revision is read
    // last, once it is open.
    const std::vector<std::string> expectedCalls = {"CloseCamera 2",
                                                    "GetNumberOfConnectedZANTODevices",
                                                    "GetSelectedZANTODevice",
                                                    "GetNumberOfConnectedZANTODevices",
                                                    "GetSelectedZANTODevice",
                                                    "InitCamera 2 false",
                                                    "GetRevision"};
    EXPECT_EQ(ZantoScript::Get().Calls(), expectedCalls);
  }
  // The status that comes out is 1090, from GetRevision: a failed close does not stop
  // Reinitialize.
  ZantoScript::Get().Queue("CloseCamera", {kFail});
  ZantoScript::Get().Queue("GetRevision", {Zanto::zantoNotSupported});
  try {
    wrapper.Reinitialize(std::make_shared<PlacedHardware>());
    ADD_FAILURE() << "no exception";
  } catch (const nox::CameraStatusException& e) {
    EXPECT_EQ(e.Status(), 1090);
  }
}

// Each case builds one wrapper with scripted answers and checks the exception, the error line and
// whether the camera was opened and closed.
TEST_F(CameraWrapperTest, ConstructionAndDestruction) {
  struct Case {
    const char* name;
    bool fromDetails;
    int connected;
    Z select, selected, init;
    int outcome;  // status of the exception, 0 none
    const char* errorLine;
  };
  // An already initialized camera counts as opened. With no camera connected the wrapper is still
  // built and InitCamera is not called, so the failure queued for it has no effect.
  const Case cases[] = {
      {"opens", false, 1, kOk, kOk, kOk, 0, nullptr},
      {"already open", false, 1, kOk, kOk, Zanto::zantoCameraAlreadyInitialized, 0, nullptr},
      {"no camera", false, 0, kOk, kOk, kFail, 0, nullptr},
      {"selected device unreadable", false, 1, kOk, kFail, kOk, 1010, nullptr},
      {"firmware mismatch", false, 1, kOk, kOk, Zanto::zantoFWRevisionNotSupported, 1180,
       "Zanto Init failed, FW Version mismatch: zantoFWRevisionNotSupported (1180)"},
      {"init fails", false, 1, kOk, kOk, kFail, 1010, "Camera Init failed: zantoFailure (1010)"},
      {"select fails", true, 1, Zanto::zantoNotSupported, kOk, kOk, 1090,
       "SelectZANTODevice failed: zantoNotSupported (1090)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case may leave statuses unused, as "no camera" does with InitCamera; they would otherwise
    // answer the next case.
    ZantoScript::Get().Reset();
    ZantoScript::Get().connected = c.connected;
    ZantoScript::Get().Queue("SelectZANTODevice", {c.select});
    ZantoScript::Get().Queue("GetSelectedZANTODevice", {c.selected});
    ZantoScript::Get().Queue("InitCamera", {c.init});
    tstest::CapturingLogger log;
    int outcome = 0;
    try {
      // The wrapper lives inside the try block, so its destructor has run before the calls are
      // counted below.
      std::unique_ptr<zanto::CameraWrapper> wrapper =
          c.fromDetails ? std::make_unique<zanto::CameraWrapper>(Zanto::TZANTODeviceDetails())
                        : std::make_unique<zanto::CameraWrapper>();
      EXPECT_EQ(wrapper->StreamTypes(), (std::vector<int>{1, 2, 4}));
      EXPECT_FALSE(wrapper->StreamProfiles().empty());
    } catch (const nox::CameraStatusException& e) {
      outcome = e.Status();
    }
    EXPECT_EQ(outcome, c.outcome);
    const auto errors = Errors(log);
    if (c.errorLine) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], c.errorLine);
    } else {
      EXPECT_TRUE(errors.empty());
    }
    EXPECT_EQ(ZantoScript::Get().Count("InitCamera"),
              c.connected == 0 || c.selected != kOk || c.select != kOk ? 0 : 1);
    // The camera is closed only by a wrapper that was built.
    EXPECT_EQ(ZantoScript::Get().Count("CloseCamera"), c.outcome == 0 ? 1 : 0);
  }
  ZantoScript::Get().Reset();
  tstest::CapturingLogger log;
  {
    zanto::CameraWrapper wrapper;
    // The failure meets the destructor, which has to log it and not throw.
    ZantoScript::Get().Queue("CloseCamera", {kFail});
  }
  EXPECT_EQ(Errors(log), std::vector<std::string>{"Camera Close failed: zantoFailure (1010)."});
}

}  // namespace
