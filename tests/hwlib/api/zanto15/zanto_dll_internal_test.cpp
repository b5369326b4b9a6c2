// The internal camera object against the simulated camera: the internal-only formats, the thermal
// data of the projection (and its loop moving the intrinsics with camsim's temperatures), fields
// of the version report by name in both forms and their bounds, raw firmware commands, the ACPI
// lines, the explicit time-stamp frame order and the end of the missing-camera searches.
#include "hwlib/api/zanto15/zanto_dll_internal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "camsim/acpi.h"
#include "camsim/simulator.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/streams/projection/projection.h"
#include "platform/win32/paths.h"
#include "tests/hwlib/base/log_capture.h"
#include "tests/hwlib/hal/utility/test_clocks.h"
#include "tests/support/camsim_state.h"

using namespace Zanto;

namespace {

// Fixture for one simulated camera per test. The camera object under test is a local of the test
// body, so it is gone before TearDown ends the simulator it talks to. If the chdir fails, the
// fatal assertion skips the test body but TearDown still runs, and resetting the empty pointer
// does nothing.
class Internal : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(platform::SystemRoot().c_str()), 0);
    sim = std::make_unique<camsim::Simulator>();
  }
  void TearDown() override { sim.reset(); }
  // Acts on the camera whose key is in the camera member, so a test has to store the result of
  // AddCamera first.
  void Set(const std::string& key, const std::string& value) {
    tstest::SetState(*sim, camera, key, value);
  }
  static TZANTOStreamProfile RawDepth() {
    TZANTOStreamProfile p;
    p.streamType = StreamType_Depth;
    p.depthResolution = Res_640x480;
    p.depthFormat = DepthFormat_RawUint16;
    p.fps = 30;
    return p;
  }

  hwutil_test::FastClock clock{20};
  // Refers to clock and must stay declared after it: members are destroyed in reverse order, so
  // the scope ends while the clock still exists.
  hwutil_test::ClockScope clockScope{clock};
  LogCapture log;
  std::unique_ptr<camsim::Simulator> sim;
  std::string camera;
};

// Does not hand the frame back; the test using it asks for a single frame.
void NoFrame(TZANTOStreamWrapper*) {}

TEST_F(Internal, OpensTheInternalOnlyFormats) {
  camera = sim->AddCamera(0x0AA3);
  {
    hwutil_test::RealSpeed starting(clock);
    CZANTO_DLL plain;
    starting.End();
    // Declared after the camera object so that its destructor runs first, before the object's own
    // teardown begins. The other tests keep the same order.
    hwutil_test::RealSpeedAtScopeEnd ending(clock);
    int handle = 0;
    // The same profile succeeds on the internal object below, so the refusal comes from the class
    // and not from the profile or the camera.
    EXPECT_EQ(plain.RegisterStream(&NoFrame, RawDepth(), handle), zantoSupporedInInternalBuildOnly);
  }
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL_INTERNAL internal;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  EXPECT_TRUE(log.Has("INFO", "CZANTO_DLL_INTERNAL::CZANTO_DLL_INTERNAL called"));
  EXPECT_TRUE(log.Has("INFO", "CZANTO_DLL_INTERNAL::OpenRestrictedAbilities called"));
  int handle = 0;
  EXPECT_EQ(internal.RegisterStream(&NoFrame, RawDepth(), handle), zantoSuccess);
  EXPECT_EQ(internal.InitCamera(StreamType_Depth), zantoSuccess);
  EXPECT_TRUE(log.Has("DEBUG", "CZANTO_DLL_INTERNAL::InitCamera ended"));
  EXPECT_EQ(internal.GetFrame(handle, false), zantoSuccess);
  EXPECT_EQ(internal.UnRegisterStream(handle), zantoSuccess);
  // A copy is an internal object on the same camera.
  CZANTO_DLL_INTERNAL copy(internal);
  // The plain class would refuse this raw profile, so success shows that the copy kept the
  // internal abilities. The first registration was already removed above.
  EXPECT_EQ(copy.RegisterStream(&NoFrame, RawDepth(), handle), zantoSuccess);
}

TEST_F(Internal, ThermalDataNeedCalibration) {
  camera = sim->AddCamera(0x0A66);
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL_INTERNAL internal;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  // Seed values that differ from the camera's, so the checks after the refused call can tell that
  // neither output was written.
  TemperatureData reference{1, 2, 3};
  IRThermalLoopParams params;
  params.periodMs = 7;
  EXPECT_EQ(internal.GetThermalData(reference, params), zantoNotInitialized);
  EXPECT_EQ(reference.memsTemperature, 1.0f);
  EXPECT_EQ(params.periodMs, 7.0f);
  EXPECT_EQ(internal.InitializeThermalData(reference, params), zantoNotInitialized);
  // A generation-1.0 depth part loads the calibration with its calibration-time temperatures.
  ASSERT_EQ(internal.InitCamera(StreamType_Depth), zantoSuccess);
  ASSERT_EQ(internal.GetThermalData(reference, params), zantoSuccess);
  EXPECT_EQ(reference.memsTemperature, 42.5f);
  EXPECT_EQ(reference.irTemperature, 35.0f);
  EXPECT_EQ(params.enabled, 1.0f);  // the camera's table is made for the model
  EXPECT_EQ(params.periodMs, 10000.0f);
  IRThermalLoopParams mine;
  mine.periodMs = 6000;
  // Replaces both the reference temperatures and the loop parameters: the read below gives 41
  // instead of 42.5 and a period of 6000 instead of 10000.
  EXPECT_EQ(internal.InitializeThermalData({41, 33, 0}, mine), zantoSuccess);
  ASSERT_EQ(internal.GetThermalData(reference, params), zantoSuccess);
  EXPECT_EQ(params.periodMs, 6000.0f);
  EXPECT_EQ(reference.memsTemperature, 41.0f);
  ASSERT_NE(internal.GetCameraProjectionObject(), nullptr);
  EXPECT_TRUE(internal.GetCameraProjectionObject()->ThermalThreadRunning());
}

TEST_F(Internal, VersionFieldsByNameInBothFormsAndTheirBounds) {
  camera = sim->AddCamera(0x0AA3);
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL_INTERNAL internal;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  char narrow[200];
  // With the buffer full of '#', the length measured below must come from a terminator the call
  // wrote, not from a zero that was already there.
  std::memset(narrow, '#', sizeof(narrow));
  ASSERT_EQ(internal.GetGVDFieldByName("FirmewareVersion", narrow), zantoSuccess) << narrow;
  EXPECT_TRUE(log.Has("INFO", "CZANTO_DLL_INTERNAL::GetGVDFieldByName"));
  const size_t length = std::strlen(narrow);
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, 100u);
  char16_t wide[200];
  std::fill(std::begin(wide), std::end(wide), u'#');
  ASSERT_EQ(internal.GetGVDFieldByName("FirmewareVersion", wide), zantoSuccess);
  // Widens the narrow text one char at a time, which matches the wide form as long as the field is
  // plain ASCII.
  EXPECT_EQ(std::u16string(wide), std::u16string(narrow, narrow + length));
  // The sized forms cut and terminate.
  std::memset(narrow, '#', sizeof(narrow));
  // The size counts the terminator: 3 leaves two characters and a zero at index 2, and index 3
  // must keep its '#'.
  ASSERT_EQ(internal.GetGVDFieldByName("FirmewareVersion", narrow, 3), zantoSuccess);
  EXPECT_EQ(std::strlen(narrow), 2u);
  EXPECT_EQ(narrow[3], '#');
  // Here the size is in characters, not bytes: 2 gives one character and a zero at index 1, where
  // the earlier full read had left text.
  ASSERT_EQ(internal.GetGVDFieldByName("FirmewareVersion", wide, 2), zantoSuccess);
  EXPECT_EQ(wide[1], u'\0');
  // A name the layout does not have: the narrow status, the wide output untouched.
  wide[0] = u'@';
  EXPECT_EQ(internal.GetGVDFieldByName("NoSuchField", wide), zantoFailure);
  EXPECT_EQ(wide[0], u'@');
  EXPECT_TRUE(log.Has("WARN", "Couldn't fetch field NoSuchField!"));
}

TEST_F(Internal, RawFirmwareCommands) {
  camera = sim->AddCamera(0x0AA3);
  Set("fw.mems_temp", "4321");
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL_INTERNAL internal;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  TZANTOCommandParameters command{};
  command.opcode = 10;  // MEMS temperature
  command.timeoutMs = 5000;
  ASSERT_EQ(internal.PerfomAndSendHWmonitorCommand(command), zantoSuccess);
  // Fatal on purpose, since the copy below reads exactly four bytes of the answer.
  ASSERT_EQ(command.answerSize, 4);
  int32_t value = 0;
  std::memcpy(&value, command.answerData, 4);
  EXPECT_EQ(value, 4321);
  command.opcode = 9999;  // not a command of the firmware
  // Only a failure is required; the exact status is left open.
  EXPECT_NE(internal.PerfomAndSendHWmonitorCommand(command), zantoSuccess);
}

TEST_F(Internal, AcpiLinesAndTheDfuCheck) {
  camera = sim->AddCamera(0x0AA3);
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL_INTERNAL internal;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  EXPECT_EQ(internal.AcpiCommandSetCameraPowerOff(), zanto_Acpi_ERROR_ACPIDeviceNotFound);
  EXPECT_EQ(internal.AcpiCommandResetCamera(), zanto_Acpi_ERROR_ACPIDeviceNotFound);
  // The refused commands must not have touched any line, so the counts below start from zero.
  EXPECT_TRUE(camsim::acpi::LineLog().empty());
  // Set while the camera object already exists; the next command must notice it, so the presence
  // of the device cannot be cached at construction.
  Set(camsim::acpi::kPresent, "1");
  EXPECT_EQ(internal.AcpiCommandSetCameraPowerOff(), zantoSuccess);
  EXPECT_EQ(camsim::acpi::LineLog().size(), 4u);
  EXPECT_EQ(internal.AcpiCommandSetCameraPowerOn(), zantoSuccess);
  // The log accumulates: four entries for power off, then four more for power on.
  EXPECT_EQ(camsim::acpi::LineLog().size(), 8u);
  EXPECT_FALSE(internal.IsDFUConnected());
  internal.StopWaitingForMissingCameras();
  // Read without waiting, so the searches must be over by the time the stop call returns.
  EXPECT_EQ(Manager::Instance()->RunningPartSearches(), 0u);
}

TEST_F(Internal, WithoutACameraTheFramesAnswer) {
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL_INTERNAL internal;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  TZANTOCommandParameters command{};
  command.opcode = 10;
  // Handle 1 was never registered, yet the answer is the missing device: that check comes before
  // any complaint about the handle.
  EXPECT_EQ(internal.GetFrame(1, true), zantoDeviceNotConnected);
  EXPECT_NE(internal.PerfomAndSendHWmonitorCommand(command), zantoSuccess);
  char text[100];
  EXPECT_EQ(internal.GetGVDFieldByName("FirmewareVersion", text), zantoFailure);
}

}  // namespace
