// The camera object's stream rows on the call frame: each row's entry and end lines and its one
// WARN line for a failure, the statuses of the frame itself (no slot, no camera, no stream
// handler), and InitCamera's recovery of a camera that is not there through DFU mode.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camsim/acpi.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/api/zanto15/zanto_dll.h"
#include "hwlib/hal/utility/firmware_update.h"
#include "tests/hwlib/base/log_capture.h"
#include "tests/hwlib/api/device/camsim_driver.h"
#include "tests/hwlib/hal/utility/test_clocks.h"
#include "tests/hwlib/streams/handler/frame_sink.h"
#include "tests/support/camsim_state.h"

using namespace Zanto;

namespace {

// Shared by the simulator drivers and the fixture's FastClock; change it here so that the two stay
// equal.
constexpr int kClockFactor = 20;
// The API's own WARN lines, apart from the stream handler's: the frame's and InitCamera's.
bool IsApiFile(const std::string& file) {
  // Compares bare file names, so renaming either source file would make the WARN counts that use
  // this filter drop to 0.
  return file == "call_frame.h" || file == "zanto_dll_streams.cpp";
}

// An importer's object whose selection the test sets directly, as a stale selection would be.
class SelectedAt : public CZANTO_DLL {
 public:
  // Writes the index without checking it. The tests use this to reach a slot that does not exist
  // (5) and one that has a camera but no stream handler (1).
  void Select(int index) { m_selectedIndex = index; }
};

// Does not hand the frame back, which is enough here because no row orders more than one frame.
void IgnoreFrame(TZANTOStreamWrapper*) {}

TZANTOStreamProfile DepthProfile() {
  TZANTOStreamProfile p;
  p.streamType = StreamType_Depth;
  p.depthResolution = Res_640x480;
  p.depthFormat = DepthFormat_Z;
  p.fps = 30;
  return p;
}

// The context carries the ExternalPool for the registration with memory callbacks; registrations
// that bring no memory of their own leave it null.
TZANTOStreamProfile ColourProfile(void* context = nullptr) {
  TZANTOStreamProfile p;
  p.streamType = StreamType_Color;
  p.colorResolution = Res_640x480;
  p.colorFormat = ColorFormat_YUY2;
  p.fps = 60;
  p.userContext = context;
  return p;
}

// What a row sees: the object and the handle of the depth stream registered before it.
struct RowContext {
  CZANTO_DLL& camera;
  // A real handle where a depth stream was registered first. The tests that cannot register one
  // put 1 here, as their calls are answered before the handle matters.
  int depthHandle;
  streamtest::ExternalPool& pool;
};

// One API call with its expected status and log lines. The same rows run against a working camera,
// an empty slot and a missing slot; expected applies to the first of these, and the other two
// tests replace it with one status for all their rows.
struct Row {
  const char* name;
  std::function<TZANTO_STATUS(RowContext&)> call;
  TZANTO_STATUS expected;
  const char* level;  // of the entry line
  const char* entry;
  const char* end;
};

// GoogleTest finds this by argument type and prints the row's name in place of its raw bytes. It
// has to stay in the namespace of Row to be found.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Each name becomes part of a test name, so it must be unique and made of letters and digits. A
// name that begins with InitCamera is also left out of the runs without a camera. The expected
// statuses assume an opened depth part with one depth stream registered.
const Row kRows[] = {
    {"InitCamera", [](RowContext& c) { return c.camera.InitCamera(StreamType_Depth); },
     zantoSuccess, "INFO", "InitCamera called", "InitCamera ended"},
    {"InitCameraOfNoPart", [](RowContext& c) { return c.camera.InitCamera(TStreamType(7)); },
     zantoFailure, "INFO", "InitCamera called", "InitCamera ended"},
    {"CloseCamera", [](RowContext& c) { return c.camera.CloseCamera(StreamType_Depth); },
     zantoSuccess, "INFO", "CloseCamera called", "CloseCamera ended"},
    {"RegisterStreamWithMemoryCallbacks",
     [](RowContext& c) {
       int handle = 0;
       // The pool travels as the profile's user context, which is how the static callbacks can
       // find it. The stream stays registered after the row, so the pool has to outlive the
       // CloseCamera at the end of the test.
       return c.camera.RegisterStream(
           &IgnoreFrame, &streamtest::ExternalPool::OnInit, &streamtest::ExternalPool::OnGetBuffer,
           &streamtest::ExternalPool::OnFreeBuffer, ColourProfile(&c.pool), handle);
     },
     zantoSuccess, "INFO", "RegisterStream called", "RegisterStream ended"},
    {"RegisterStreamImageOnly",
     [](RowContext& c) {
       int handle = 0;
       return c.camera.RegisterStream(&IgnoreFrame, ColourProfile(), handle);
     },
     zantoSuccess, "INFO", "RegisterStream called", "RegisterStream ended"},
    {"RegisterASecondDepthStream",
     [](RowContext& c) {
       int handle = 0;
       // Refused because the test has already registered a depth stream before it runs the row.
       return c.camera.RegisterStream(&IgnoreFrame, DepthProfile(), handle);
     },
     zantoSecondStreamOfSameTypeNotAllowed, "INFO", "RegisterStream called",
     "RegisterStream ended"},
    {"UnRegisterStream", [](RowContext& c) { return c.camera.UnRegisterStream(c.depthHandle); },
     zantoSuccess, "INFO", "UnRegisterStream called", "UnRegisterStream ended"},
    {"UnRegisterStreamOfNoStream", [](RowContext& c) { return c.camera.UnRegisterStream(999); },
     zantoStreamHandleDoesNotPointToAnyStream, "INFO", "UnRegisterStream called",
     "UnRegisterStream ended"},
    {"ReleaseAllFramesOfNoStream", [](RowContext& c) { return c.camera.ReleaseAllFrames(999); },
     zantoSuccess, "INFO", "ReleaseAllFrames called", "ReleaseAllFrames ended"},
    {"GetFrame", [](RowContext& c) { return c.camera.GetFrame(c.depthHandle); }, zantoSuccess,
     "DEBUG", "GetFrame called", "GetFrame ended"},
    {"GetFrameOfNoStream", [](RowContext& c) { return c.camera.GetFrame(999); },
     zantoItemUnAvailable, "DEBUG", "GetFrame called", "GetFrame ended"},
    {"ReleaseFrameOfNoWrapper", [](RowContext& c) { return c.camera.ReleaseFrame(999, nullptr); },
     zantoSuccess, "DEBUG", "ReleaseFrame called", "ReleaseFrame ended"},
};

// Not derived from a GoogleTest class, so that it can be joined with either Test or TestWithParam
// without a second Test base.
class Fixture {
 protected:
  // Level and text must match exactly. apiOnly narrows the count to the API's own files, for
  // messages that the stream handler may write with the same text.
  size_t Count(const std::vector<CapturedLine>& lines, const std::string& level,
               const std::string& text, bool apiOnly = false) {
    size_t n = 0;
    for (const CapturedLine& l : lines)
      if (l.level == level && l.message == text && (!apiOnly || IsApiFile(l.file))) ++n;
    return n;
  }
  // The lines written since `from` lines had been.
  std::vector<CapturedLine> Since(size_t from) {
    // Takes a copy of the log and cuts off its start: with 12 lines and from = 10 the last two
    // remain. The min keeps a larger from inside the range and yields an empty result.
    std::vector<CapturedLine> all = log.Lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  // A missing slot gives -1 and not 0, so a check for 0 users also proves that the slot exists.
  int UserCount(int index) {
    CameraObject* slot = Manager::Instance()->GetCamera(index);
    return slot ? slot->m_userCount.load() : -1;
  }

  // clockScope refers to clock and must come after it. As base members these are built before the
  // simulators of the derived classes and destroyed after them.
  hwutil_test::FastClock clock{kClockFactor};
  hwutil_test::ClockScope clockScope{clock};
  LogCapture log;
};

class StreamRows : public Fixture, public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override { camsim = std::make_unique<devtest::CamsimDriver>(Where(), kClockFactor); }
  static devtest::Where Where() { return devtest::Where::InProcess; }
  std::unique_ptr<devtest::CamsimDriver> camsim;
};

// The row runs on a camera whose depth part is open. Success must leave an entry and an end line,
// failure an entry line and one WARN line, and both must leave the slot without users.
TEST_P(StreamRows, WriteTheirLinesAndGiveTheSlotBack) {
  const Row& row = GetParam();
  camsim->AddCamera();
  // Building the camera object runs at real speed, then End() returns to the fast clock. The guard
  // below is declared after the camera and so is destroyed first, which puts the camera's
  // destructor at real speed as well.
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  ASSERT_EQ(zantoSuccess, camera.InitCamera(StreamType_Depth));
  streamtest::ExternalPool pool;
  RowContext context{camera, 0, pool};
  ASSERT_EQ(zantoSuccess, camera.RegisterStream(&IgnoreFrame, DepthProfile(), context.depthHandle));

  // Taken after the setup, which calls InitCamera and RegisterStream itself. Without this mark the
  // rows for those two calls would find two entry lines in place of one.
  const size_t before = log.Lines().size();
  EXPECT_EQ(row.expected, row.call(context));
  const std::vector<CapturedLine> lines = Since(before);
  EXPECT_EQ(1u, Count(lines, row.level, row.entry));
  const bool ok = row.expected == zantoSuccess;
  // The end line and the WARN line exclude each other: a successful row has the first, a failed
  // row the second.
  EXPECT_EQ(ok ? 1u : 0u, Count(lines, "DEBUG", row.end));
  // A failure is written once by the frame, after the release.
  EXPECT_EQ(ok ? 0u : 1u,
            Count(lines, "WARN", "Returning with status " + ToString(row.expected), true));
  EXPECT_EQ(0, UserCount(0));
  // Closes while the pool still exists. The pool is declared after the camera and is destroyed
  // before it, and one row leaves a stream with the pool's memory registered.
  camera.CloseCamera(StreamType_ColorAndDepth);
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

// The rows again without a camera in the selected slot: the frame answers 1130 and writes no
// WARN line and no end line; InitCamera has its own recovery and is tested below.
using NoCameraRows = StreamRows;

// No simulated camera is added, so each row must give the same status whatever it expects
// elsewhere. The entry line is still there, because it is written before the slot is found to be
// empty.
TEST_P(NoCameraRows, AnswerDeviceNotConnectedWithoutAWarning) {
  const Row& row = GetParam();
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  streamtest::ExternalPool pool;
  RowContext context{camera, 1, pool};
  const size_t before = log.Lines().size();
  EXPECT_EQ(zantoDeviceNotConnected, row.call(context));
  const std::vector<CapturedLine> lines = Since(before);
  EXPECT_EQ(1u, Count(lines, row.level, row.entry));
  EXPECT_EQ(0u, Count(lines, "DEBUG", row.end));
  // Counted over all files, not just the API's own, so a warning from a lower layer with this text
  // would fail the test too.
  EXPECT_EQ(0u, Count(lines, "WARN", "Returning with status zantoDeviceNotConnected"));
  // Slot 0 exists even without a camera, and the call must have released it again.
  EXPECT_EQ(0, UserCount(0));
  // The refusal comes before the importer's memory callbacks are used, so no block set was
  // announced to the pool.
  EXPECT_TRUE(pool.inits.empty());
}

std::vector<Row> RowsButInitCamera() {
  std::vector<Row> rows;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // InitCamera and InitCameraOfNoPart give 0 and are dropped; CloseCamera gives npos and stays.
  for (const Row& r : kRows)
    if (std::string(r.name).rfind("InitCamera", 0) != 0) rows.push_back(r);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, NoCameraRows, ::testing::ValuesIn(RowsButInitCamera()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

// A slot that does not exist cannot be acquired: 1260 at once, nothing released or logged.
using MissingSlotRows = StreamRows;

// All rows run here, those of InitCamera included, because a missing slot is answered before its
// recovery begins. A camera is present in the simulator, so the status is due to the index alone.
TEST_P(MissingSlotRows, AnswerObjectNotExistWithoutALine) {
  const Row& row = GetParam();
  camsim->AddCamera();
  hwutil_test::RealSpeed starting(clock);
  SelectedAt camera;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  // Set after construction, so that the object is built normally and its selection goes stale
  // afterwards.
  camera.Select(5);
  streamtest::ExternalPool pool;
  RowContext context{camera, 1, pool};
  const size_t before = log.Lines().size();
  EXPECT_EQ(zantoObjectNotExist, row.call(context));
  const std::vector<CapturedLine> lines = Since(before);
  EXPECT_EQ(0u, Count(lines, "DEBUG", row.end));
  EXPECT_EQ(0u, Count(lines, "WARN", "Returning with status zantoObjectNotExist"));
}

INSTANTIATE_TEST_SUITE_P(Rows, MissingSlotRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

class StreamRowsAlone : public Fixture, public ::testing::Test {};

TEST_F(StreamRowsAlone, CloseCameraOfASlotWithoutAStreamHandlerSucceeds) {
  // Declared before the camera object, so the simulator outlives it.
  devtest::CamsimDriver camsim(devtest::Where::InProcess, kClockFactor);
  camsim.AddCamera();
  camsim.AddCamera();
  hwutil_test::RealSpeed starting(clock);
  SelectedAt camera;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  ASSERT_EQ(2, camera.GetNumberOfConnectedZANTODevices());
  // A second camera's slot gets its stream handler when the camera is selected.
  CameraObject* second = Manager::Instance()->GetCamera(1);
  ASSERT_NE(nullptr, second);
  ASSERT_NE(nullptr, second->m_deviceDetails);
  // The precondition of the test: the slot has its device details but no handler yet. If selecting
  // were no longer what creates the handler, this line would fail before the close could pass for
  // the wrong reason.
  ASSERT_EQ(nullptr, second->StreamHandler());
  camera.Select(1);
  const size_t before = log.Lines().size();
  // With no handler there is nothing to close, and that counts as success: the end line is written
  // and the slot is released as usual.
  EXPECT_EQ(zantoSuccess, camera.CloseCamera(StreamType_ColorAndDepth));
  const std::vector<CapturedLine> lines = Since(before);
  EXPECT_EQ(1u, Count(lines, "INFO", "CloseCamera called"));
  EXPECT_EQ(1u, Count(lines, "DEBUG", "CloseCamera ended"));
  EXPECT_EQ(0, UserCount(1));
}

// InitCamera without a camera in the selected slot: a camera already in DFU mode, or one that the
// ACPI lines bring up in DFU mode, is left to the firmware update (1280, one WARN line); without
// either the camera is simply not there (1130, no line).
enum class Scene { Nothing, DfuModeCamera, PoweredOffWithAcpi, AcpiLinesFail };

// One starting scene, the status InitCamera must give for it, and whether a DFU-mode camera must
// be found afterwards.
struct RecoveryCase {
  const char* name;
  Scene scene;
  TZANTO_STATUS expected;
  bool dfuModeAfter;  // a DFU-mode camera is there afterwards
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class InitCameraRecovery : public Fixture, public ::testing::TestWithParam<RecoveryCase> {
 protected:
  // The simulator is used directly, as the scenes need to switch a camera's mode, unplug it and
  // change its state.
  camsim::Simulator sim;
};

TEST_P(InitCameraRecovery, LeavesACameraThatIsNotThereInDfuModeOrSaysItIsNotConnected) {
  const RecoveryCase& c = GetParam();
  if (c.scene != Scene::Nothing) {
    const std::string camera = sim.AddCamera(0x0AA3);
    auto set = [&](const char* key, const char* value) {
      tstest::SetState(sim, camera, key, value);
    };
    // The camera stays attached but comes back in DFU mode, so it is no longer counted as a
    // connected camera.
    if (c.scene == Scene::DfuModeCamera) sim.Reenumerate(camera, camsim::Mode::Dfu);
    if (c.scene == Scene::PoweredOffWithAcpi || c.scene == Scene::AcpiLinesFail) {
      set(camsim::acpi::kPresent, "1");
      // The ACPI device is marked present while the camera itself is off the bus. This is what
      // lets InitCamera bring it up through the ACPI lines.
      sim.Unplug(camera);
    }
    // Comes on top of the unplugged scene, so the two ACPI cases differ in this one setting and
    // the different status must stem from it.
    if (c.scene == Scene::AcpiLinesFail) set(camsim::acpi::kFail, "all");
  }
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL object;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  // All four scenes must start without a usable camera, the DFU-mode one included; otherwise
  // InitCamera would simply open it.
  ASSERT_EQ(0, object.GetNumberOfConnectedZANTODevices());
  const size_t before = log.Lines().size();
  EXPECT_EQ(c.expected, object.InitCamera(StreamType_ColorAndDepth));
  const std::vector<CapturedLine> lines = Since(before);
  EXPECT_EQ(1u, Count(lines, "INFO", "InitCamera called"));
  // The end line is missing in the recovery cases too, since leaving a camera in DFU mode is not a
  // success.
  EXPECT_EQ(0u, Count(lines, "DEBUG", "InitCamera ended"));
  const bool recovery = c.expected == zantoCamInRecoveryFlashtoolRecommended;
  EXPECT_EQ(recovery ? 1u : 0u,
            Count(lines, "WARN", "Returning with status " + ToString(c.expected), true));
  EXPECT_EQ(0, UserCount(0));
  bool dfuMode = false;
  // A camera may need a moment to appear in DFU mode, so an expected one is polled for up to 200 *
  // 5 ms, about one second. Where none is expected, a single negative answer ends the loop, and a
  // positive one fails the check below.
  for (int i = 0; i < 200 && !dfuMode; ++i) {
    dfuMode = DFU::GetInstance()->IsDFUConnected();
    if (!dfuMode && !c.dfuModeAfter) break;
    if (!dfuMode) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(c.dfuModeAfter, dfuMode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitCameraRecovery,
    ::testing::Values(
        RecoveryCase{"NoCameraNoAcpiDevice", Scene::Nothing, zantoDeviceNotConnected, false},
        RecoveryCase{"ACameraInDfuMode", Scene::DfuModeCamera,
                     zantoCamInRecoveryFlashtoolRecommended, true},
        RecoveryCase{"APoweredOffCameraBroughtUpByTheAcpiLines", Scene::PoweredOffWithAcpi,
                     zantoCamInRecoveryFlashtoolRecommended, true},
        RecoveryCase{"AcpiLinesThatFail", Scene::AcpiLinesFail, zantoDeviceNotConnected, false}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) {
      return std::string(info.param.name);
    });

// Profiles whose formats lie outside their enumerations: refused before the camera is touched,
// without a handle; the field of a part the stream does not use is not looked at.
struct ProfileCase {
  const char* name;
  TZANTOStreamProfile profile;
  TZANTO_STATUS expected;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

// Takes plain integers so that values outside the enumerations can be put in. The profile is a
// copy, so the caller's stays as it was.
TZANTOStreamProfile With(TZANTOStreamProfile p, int32_t colorFormat, int32_t intensity) {
  p.colorFormat = static_cast<TColorFormat>(colorFormat);
  p.intensityAddition = static_cast<TIntensityAdditionType>(intensity);
  return p;
}

// One profile with both a colour and a depth part, so that both format fields are in use. It
// starts from the colour profile and lowers its 60 fps to 30.
TZANTOStreamProfile PairProfile() {
  TZANTOStreamProfile p = ColourProfile();
  p.streamType = StreamType_ColorAndDepth;
  p.depthResolution = Res_640x480;
  p.depthFormat = DepthFormat_Z;
  p.fps = 30;
  return p;
}

// Each refused case has one bad field in a part the stream uses. PairIntensity77 has a colour
// format of 1, which the last case shows to be accepted, so the intensity must be the reason. The
// last two cases put the bad value into the unused part and succeed.
const ProfileCase kProfileCases[] = {
    {"Colour999", With(ColourProfile(), 999, 0), zantoWrongArgument},
    {"ColourMinus1", With(ColourProfile(), -1, 0), zantoWrongArgument},
    {"PairColour999", With(PairProfile(), 999, 0), zantoWrongArgument},
    {"DepthIntensity77", With(DepthProfile(), 0, 77), zantoWrongArgument},
    {"DepthIntensityMinus1", With(DepthProfile(), 0, -1), zantoWrongArgument},
    {"PairIntensity77", With(PairProfile(), 1, 77), zantoWrongArgument},
    {"DepthWithAnUnusedColour999", With(DepthProfile(), 999, 1), zantoSuccess},
    {"ColourWithAnUnusedIntensity77", With(ColourProfile(), 1, 77), zantoSuccess},
};

class RefusedProfiles : public Fixture, public ::testing::TestWithParam<ProfileCase> {};

TEST_P(RefusedProfiles, AreRefusedWithoutAHandle) {
  const ProfileCase& c = GetParam();
  devtest::CamsimDriver camsim(devtest::Where::InProcess, kClockFactor);
  camsim.AddCamera();
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  ASSERT_EQ(zantoSuccess, camera.InitCamera(StreamType_ColorAndDepth));
  // A value that no registration hands out, so that a refused call which wrote to the handle would
  // be noticed.
  int handle = -7;
  const size_t before = log.Lines().size();
  EXPECT_EQ(c.expected, camera.RegisterStream(&IgnoreFrame, c.profile, handle));
  if (c.expected != zantoSuccess) {
    EXPECT_EQ(-7, handle);
    const std::vector<CapturedLine> lines = Since(before);
    EXPECT_EQ(1u, Count(lines, "INFO", "RegisterStream called"));
    EXPECT_EQ(1u, Count(lines, "WARN", "Returning with status " + ToString(c.expected), true));
    // Nothing was consumed: the stream's first valid registration gets the first handle.
    const TZANTOStreamProfile valid =
        c.profile.streamType == StreamType_Depth ? DepthProfile() : ColourProfile();
    // Any stream type other than depth, the pair included, is followed by a plain colour
    // registration.
    EXPECT_EQ(zantoSuccess, camera.RegisterStream(&IgnoreFrame, valid, handle));
  }
  // Holds on both paths: an accepted profile got handle 1 directly, and after a refusal the valid
  // one did. Had the refused call used up a number, this would be 2.
  EXPECT_EQ(1, handle);
  EXPECT_EQ(0, UserCount(0));
  camera.CloseCamera(StreamType_ColorAndDepth);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedProfiles, ::testing::ValuesIn(kProfileCases),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
