// The camera object's rows below the video streams against the simulated camera, one table of
// cases with their statuses: the firmware command channel (command records and their limits, the
// camera a record names), temperatures, reset, connectivity, the last error, versions and
// revisions, the version report in both forms (the generation refusals, bounded text), the debug
// format and compatibility mode, the OEM default controls (the generation refusals, the range
// checks in their order), I2C (the size limits, a device that does not answer), the ACPI lines,
// the firmware image's version and the legacy rows; then the firmware update end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <tinyxml2.h>

#include "camsim/acpi.h"
#include "camsim/dfu.h"
#include "camsim/dfu_image.h"
#include "camsim/simulator.h"
#include "hwlib/hal/command/gvd_layout.h"
#include "hwlib/api/zanto15/zanto_dll.h"
#include "platform/win32/paths.h"
#include "tests/hwlib/base/log_capture.h"
#include "tests/hwlib/hal/utility/test_clocks.h"
#include "tests/platform/mf/video_test_helpers.h"
#include "tests/support/camsim_state.h"

using namespace Zanto;

namespace {

// The product ids given to AddCamera choose the generation a row runs on. With this one the record
// form of GetGVD and the vendor control rows succeed, with kGen15 they answer zantoNotSupported.
constexpr uint16_t kGen10 = 0x0A66;
constexpr uint16_t kGen15 = 0x0AA3;
constexpr int kGainControl = 9;  // the colour gain's UVC control

// Declared ahead because Op and RowCase::check take a CameraRows&, while CameraRows itself derives
// from TestWithParam<RowCase> and so needs RowCase complete.
class CameraRows;
using Op = std::function<TZANTO_STATUS(CZANTO_DLL&, CameraRows&)>;

// One row of a table: op runs on a new library object, its return value is compared with expected,
// then check looks at what op left in the fixture. The name becomes part of the gtest name, so it
// may hold letters, digits and underscores and must be unique within its table.
struct RowCase {
  const char* name;
  uint16_t productId;  // 0: no camera
  // It gets the fixture as well as the object, so that it can set camera state before the call and
  // keep results for check.
  Op op;
  TZANTO_STATUS expected;
  // Left null where the status alone decides the row. It runs even after a wrong status, so it
  // must not rely on op having succeeded.
  std::function<void(CameraRows&)> check = nullptr;
};

// Each row gets its own simulator, camera and library object. The tables share this one fixture,
// so a member added for one table is built for the rows of all of them.
class CameraRows : public testing::TestWithParam<RowCase> {
 public:
  void SetUp() override {
    // WriteImage and the rows that read the firmware image use paths relative to the working
    // directory, so the process moves to the system root before anything else.
    ASSERT_EQ(chdir(platform::SystemRoot().c_str()), 0);
    sim = std::make_unique<camsim::Simulator>();
    // With product id 0 no camera is added and the camera member stays unset, so such rows must
    // not call Set, Get or Bytes.
    if (GetParam().productId) camera = sim->AddCamera(GetParam().productId);
  }
  void TearDown() override {
    // The library object goes first, while the simulator that serves its camera still exists.
    dll.reset();
    sim.reset();
  }
  // Changes the simulated camera's state from outside the library. The ACPI rows use it too, since
  // their switches and faults are keys of the same state.
  void Set(const std::string& key, const std::string& value) {
    tstest::SetState(*sim, camera, key, value);
  }
  std::string Get(const std::string& key) { return tstest::GetState(*sim, camera, key); }
  std::vector<uint8_t> Bytes(const std::string& key) { return tstest::GetBytes(*sim, camera, key); }
  // Default control values of the camera's own ranges: a record every check passes.
  OEMInfo InRange(CZANTO_DLL& c) {
    // Exposure is not among the fields filled below and keeps its initial value;
    // WriteOnGeneration10 succeeds with the record in that form.
    OEMInfo info{};
    info.OemId = 1;
    // Asks the camera for a property's default. EXPECT is used since ASSERT cannot stand in a
    // lambda that returns a value; after a failed query the field gets 0 and the message names the
    // property.
    auto def = [&](Property p) {
      RangeF32 range{};
      float step = 0, value = 0;
      bool autoCapable = false;
      EXPECT_EQ(c.QueryPropertyInfo(p, range, step, value, autoCapable), zantoSuccess) << p;
      // The default comes as a float, and the cast drops any fraction towards zero.
      return static_cast<int32_t>(value);
    };
    info.UvcBrightnessControl = def(ZANTO_PROPERTY_COLOR_BRIGHTNESS);
    info.UvcContrastControl = def(ZANTO_PROPERTY_COLOR_CONTRAST);
    info.UvcGainControl = def(ZANTO_PROPERTY_COLOR_GAIN);
    info.UvcGammaControl = def(ZANTO_PROPERTY_COLOR_GAMMA);
    info.UvcHueControl = def(ZANTO_PROPERTY_COLOR_HUE);
    info.UvcSaturationControl = def(ZANTO_PROPERTY_COLOR_SATURATION);
    info.UvcSharpnessControl = def(ZANTO_PROPERTY_COLOR_SHARPNESS);
    info.UvcWhiteBalanceTemperatureControl = def(ZANTO_PROPERTY_COLOR_WHITE_BALANCE);
    info.UvcPowerLineFrequencyControl = def(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY);
    info.UvcBacklightCompensationControl = def(ZANTO_PROPERTY_COLOR_BACK_LIGHT_COMPENSATION);
    info.EuLaserPower = def(ZANTO_PROPERTY_MF_LASER_POWER);
    info.EuDepthAccuracy = def(ZANTO_PROPERTY_MF_ACCURACY);
    info.EuMotionVsRangeTrade = def(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE);
    info.EuFilterOption = def(ZANTO_PROPERTY_MF_FILTER_OPTION);
    info.EuConfidenceThreshold = def(ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD);
    return info;
  }
  // A command record of one opcode with no data, answer room for 1024 bytes.
  static TZANTOCommandDetails Command(uint32_t opcode) {
    // The packet is laid out as two bytes of length, two of magic and four of opcode, followed by
    // 16 bytes left at zero, 24 in all.
    TZANTOCommandDetails command{};
    // The length does not count itself or the magic: 24 - 4 = 20. A caller that changes packetSize
    // and wants a consistent packet has to rewrite it, as TheLargestRecordIsSent does with 1003 -
    // 4 = 999.
    const uint16_t length = 20, magic = 0xCDAB;
    std::memcpy(command.packet, &length, 2);
    std::memcpy(command.packet + 2, &magic, 2);
    std::memcpy(command.packet + 4, &opcode, 4);
    command.packetSize = 24;
    command.timeoutMs = 5000;
    // This field goes in as the room for the answer. When a command is refused before it is sent
    // it keeps this value, which APacketLongerThanTheRecord relies on.
    command.answerSize = 1024;
    return command;
  }
  // Puts the image where GetAttachedFirmwareVersionNumber looks for it, relative to the directory
  // SetUp changed to.
  void WriteImage(const std::vector<uint8_t>& image) {
    // The result is not looked at, so a directory that already exists is fine; if it could not be
    // made, the open below fails and the row sees no image.
    mkdir("SignedFirmwareImage", 0755);
    // The stream is a temporary, closed at the end of this statement, so the whole image is on
    // disk before the row calls the library.
    std::ofstream("SignedFirmwareImage/SignedFirmwareImage.bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
  }

  // The rows keep the real clock: they wait for nothing but the camera's answers, and each
  // transfer's bound (the pipe's second) under a clock twenty times fast would be 50 ms of real
  // time on a loaded machine.
  LogCapture log;
  std::unique_ptr<camsim::Simulator> sim;
  // The id the simulator gave the camera, needed to address its state and its video faults.
  std::string camera;
  std::unique_ptr<CZANTO_DLL> dll;
  // What an operation leaves for its check.
  TZANTOCommandDetails command{};
  TemperatureData temperatures{};
  ChangeSetVersion version{};
  FWRevisionInfo fw{};
  DLLRevisionInfo dllRevision{};
  HWRevisionInfo hw{};
  // Twice the 1024 bytes that the unsized text form may fill, so a check can look past the end of
  // what was written.
  char text[2048] = {};
  // No version part is negative, so a -1 still here after the call shows that the library did not
  // touch the output.
  int numbers[3] = {-1, -1, -1};
  bool flag = false;
  // This buffer and the two below are larger than the biggest count their I2C rows pass, so a
  // refused count still lies within real memory. Reads end at 1020 bytes, which is 255 elements of
  // four bytes (256 would be 1024); eight-bit writes end at 979 bytes, and 490 elements of two
  // bytes, 980, are one byte too many.
  unsigned short words[600] = {};
  unsigned char bytes[1100] = {};
  unsigned int longs[300] = {};
};

// Runs one row. The object is made here, after SetUp, so the camera is already present when the
// library starts.
TEST_P(CameraRows, AnswerWithTheirStatus) {
  dll = std::make_unique<CZANTO_DLL>();
  EXPECT_EQ(GetParam().op(*dll, *this), GetParam().expected);
  // The results are in the fixture, and the object is still alive during the check.
  if (GetParam().check) GetParam().check(*this);
}

// Names the generated tests after their rows; without it gtest would number them, and a failure
// would not tell which row it was.
std::string TableName(const testing::TestParamInfo<RowCase>& info) { return info.param.name; }

// --- The firmware command channel.
INSTANTIATE_TEST_SUITE_P(
    CommandChannel, CameraRows,
    testing::Values(
        RowCase{"SelectedCameraAnswersTheVersionReport", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) {
                  // Opcode 59 is 0x3B, the GVD command in the layout document of
                  // CameraVersionReport below. It needs no data, so the plain packet of Command
                  // will do.
                  t.command = CameraRows::Command(59);
                  return c.SendHWmonitorCommand(t.command);
                },
                zantoSuccess,
                [](CameraRows& t) {
                  EXPECT_GT(t.command.answerSize, 100);
                  // The answer carries the opcode it belongs to, which ties it to the command
                  // sent.
                  EXPECT_EQ(t.command.answerOpcode[0], 59);
                  EXPECT_TRUE(t.log.Has("INFO", "CZANTO_DLL::SendHWmonitorCommand"));
                }},
        RowCase{"TheCameraTheRecordNames", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) {
                  TZANTODeviceDetails details;
                  // No camera was selected by hand: an object created with a camera connected
                  // already has one selected, and its record can be passed on.
                  EXPECT_EQ(c.GetSelectedZANTODevice(&details), zantoSuccess);
                  t.command = CameraRows::Command(59);
                  return c.SendHWmonitorCommand(&details, t.command);
                },
                zantoSuccess, [](CameraRows& t) { EXPECT_GT(t.command.answerSize, 100); }},
        RowCase{"ANullRecord", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) {
                  // The command itself is valid, so the refusal can only be about the null device
                  // record.
                  t.command = CameraRows::Command(59);
                  return c.SendHWmonitorCommand(nullptr, t.command);
                },
                zantoNullArgument},
        RowCase{"ARecordOfNoCamera", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) {
                  TZANTODeviceDetails details;
                  // The id matches no connected camera, and the answer is zantoDeviceNotConnected
                  // rather than a fallback to the selected camera.
                  std::strcpy(details.DeviceID, "no-such-camera");
                  t.command = CameraRows::Command(59);
                  return c.SendHWmonitorCommand(&details, t.command);
                },
                zantoDeviceNotConnected},
        RowCase{"APacketLongerThanTheRecord", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) {
                  t.command = CameraRows::Command(59);
                  // One byte above the largest accepted size, 1003. The length inside the packet
                  // still says 20, so it is packetSize that the library judges.
                  t.command.packetSize = 1004;
                  return c.SendHWmonitorCommand(t.command);
                },
                zantoFailure,
                [](CameraRows& t) {
                  EXPECT_TRUE(t.log.Has("WARN", "Returning with status zantoFailure"));
                  EXPECT_EQ(t.command.answerSize, 1024);  // nothing was sent
                }},
        RowCase{"AnAnswerRoomLargerThanTheRecord", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) {
                  t.command = CameraRows::Command(59);
                  // One above the 1024 bytes an answer may take. This row goes through the
                  // overload that names a camera, so the limits are tested on that path as well as
                  // on the selected camera's.
                  t.command.answerSize = 1025;
                  TZANTODeviceDetails details;
                  c.GetSelectedZANTODevice(&details);
                  return c.SendHWmonitorCommand(&details, t.command);
                },
                zantoFailure},
        RowCase{"ANegativePacketSize", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) {
                  t.command = CameraRows::Command(59);
                  // The size is signed, so a check against the upper limit alone would let -1
                  // through.
                  t.command.packetSize = -1;
                  return c.SendHWmonitorCommand(t.command);
                },
                zantoFailure},
        RowCase{"TheLargestRecordIsSent", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) {
                  t.command = CameraRows::Command(59);
                  // The boundary itself: 1003 passes where 1004 is refused. The length is set to
                  // 999 to agree with it, so that the camera gets a well-formed packet.
                  t.command.packetSize = 1003;
                  const uint16_t length = 999;
                  std::memcpy(t.command.packet, &length, 2);
                  return c.SendHWmonitorCommand(t.command);
                },
                zantoSuccess},
        RowCase{"ReadTemperatures", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) { return c.ReadTemperatures(t.temperatures); },
                zantoSuccess,
                [](CameraRows& t) {
                  // The row sets no temperatures, so these are the values the simulated camera
                  // starts with; changing them there changes this check.
                  EXPECT_FLOAT_EQ(t.temperatures.memsTemperature, 42.5f);
                  EXPECT_FLOAT_EQ(t.temperatures.irTemperature, 35.0f);
                  EXPECT_TRUE(t.log.Has("INFO", "CZANTO_DLL::ReadTemperatures"));
                }},
        RowCase{"CameraHWReset", kGen15,
                [](CZANTO_DLL& c, CameraRows&) { return c.CameraHWReset(); }, zantoSuccess,
                [](CameraRows& t) { EXPECT_TRUE(t.log.Has("INFO", "CZANTO_DLL::HWReset")); }},
        RowCase{"ConnectivityCheck", kGen15,
                [](CZANTO_DLL& c, CameraRows&) {
                  // The row looks at the returned status alone, so the filled record is dropped.
                  ConnectivityCheckInfo info{};
                  return c.ConnectivityCheck(info);
                },
                zantoSuccess},
        RowCase{"TheLastErrorIsAlwaysAStatus", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) {
                  // The camera's stored error is the return value of the call, not an output
                  // argument. With 4 stored, the expected status is therefore an error although
                  // the command itself went through, and it is logged as a warning like a failed
                  // call.
                  t.Set("fw.last_error", "4");
                  return c.GetFWLastError();
                },
                zanto_Firmware_ERROR_etI2C_CFG_ERR,
                [](CameraRows& t) {
                  EXPECT_TRUE(t.log.Has(
                      "WARN", "Returning with status zanto_Firmware_ERROR_etI2C_CFG_ERR"));
                }},
        RowCase{"GetFwVersion", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) { return c.GetFwVersion(t.version); },
                zantoSuccess, [](CameraRows& t) { EXPECT_EQ(t.version.bytes[3], 3); }},
        RowCase{
            "GetRevisionFillsTheLibrarysOwn", kGen10,
            [](CZANTO_DLL& c, CameraRows& t) { return c.GetRevision(t.fw, t.dllRevision, t.hw); },
            zantoSuccess,
            [](CameraRows& t) {
              EXPECT_EQ(t.fw.major, 2);
              EXPECT_EQ(t.dllRevision.major, 2);
              EXPECT_EQ(t.dllRevision.minor, 15);
              EXPECT_EQ(t.dllRevision.build, 25);
              EXPECT_EQ(t.dllRevision.revision, 0);
              EXPECT_TRUE(t.log.Has("DEBUG", "CZANTO_DLL::GetRevision ended"));
            }}),
    TableName);

// --- The version report, debug format and compatibility mode, and the rows without a camera.
INSTANTIATE_TEST_SUITE_P(
    VersionReport, CameraRows,
    testing::Values(
        RowCase{"RecordFormOnGeneration10", kGen10,
                [](CZANTO_DLL& c, CameraRows&) {
                  TGVDInfo gvd{};
                  return c.GetGVD(gvd);
                },
                zantoSuccess},
        RowCase{"RecordFormRefusedOnGeneration15", kGen15,
                [](CZANTO_DLL& c, CameraRows&) {
                  // The same call succeeds in the row above; the product id is the one difference,
                  // so the refusal is about the generation.
                  TGVDInfo gvd{};
                  return c.GetGVD(gvd);
                },
                zantoNotSupported,
                [](CameraRows& t) {
                  // The message is compared as the library logs it, spelling included.
                  EXPECT_TRUE(t.log.Has("WARN", "GetGVD(TGVDInfo&) is depricated for Zanto1.5!"));
                }},
        RowCase{"TextFormOnGeneration15", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) { return c.GetGVD(t.text); }, zantoSuccess,
                [](CameraRows& t) {
                  // The report has real content and stays below 1024 characters, so the limit of
                  // the unsized form does not cut it and its length can be compared below.
                  EXPECT_GT(std::strlen(t.text), 50u);
                  EXPECT_LT(std::strlen(t.text), 1024u);
                  EXPECT_TRUE(t.log.Has("INFO", "CZANTO_DLL::GetGvd(string)"));
                  // A second object, which has never produced a report, has to work out the size
                  // itself; a length remembered by the first object's GetGVD would not help it.
                  CZANTO_DLL other;
                  // The size does not count the terminator, so a buffer for the text needs one
                  // byte more.
                  EXPECT_EQ(other.getGVDStringSize(), static_cast<int>(std::strlen(t.text)));
                }},
        RowCase{"TheSizedTextFormIsCutAndTerminated", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) {
                  // The marker fills the buffer first, so that the check can see where writing
                  // stopped.
                  std::memset(t.text, '#', sizeof(t.text));
                  return c.GetGVD(t.text, 10);
                },
                zantoSuccess,
                [](CameraRows& t) {
                  // A size of 10 gives nine characters and the terminator at index 9, and index 10
                  // still holds the marker.
                  EXPECT_EQ(std::strlen(t.text), 9u);
                  EXPECT_EQ(t.text[10], '#');
                }},
        RowCase{"DebugFormatWithoutALine", kGen15,
                [](CZANTO_DLL& c, CameraRows&) { return c.ActivateDebugFormat(true); },
                zantoSuccess,
                [](CameraRows& t) {
                  // Read from the camera's state rather than through the library, so it shows that
                  // the command arrived.
                  EXPECT_EQ(t.Get("fw.debug_format"), "1");
                  EXPECT_TRUE(t.log.Has("INFO", "CZANTO_DLL::ActivateDebugFormat"));
                }},
        RowCase{"CompatibilityModeRoundTrip", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) {
                  // The flag in the fixture starts as false, so a true after the second call can
                  // only come from the mode set here.
                  EXPECT_EQ(c.SetCompatibilityMode(true), zantoSuccess);
                  return c.GetCompatibilityMode(t.flag);
                },
                zantoSuccess, [](CameraRows& t) { EXPECT_TRUE(t.flag); }},
        RowCase{"NoCameraGvdSizeIsZero", 0,
                [](CZANTO_DLL& c, CameraRows&) {
                  // This call returns a length, not a status, so the row checks it here and
                  // returns success itself to satisfy the table.
                  EXPECT_EQ(c.getGVDStringSize(), 0);
                  return zantoSuccess;
                },
                zantoSuccess},
        RowCase{"NoCameraPresenceChecked", 0,
                [](CZANTO_DLL& c, CameraRows& t) { return c.GetFwVersion(t.version); },
                zantoDeviceNotConnected},
        RowCase{"NoCameraLegacyRows", 0,
                [](CZANTO_DLL& c, CameraRows& t) {
                  // These calls give their fixed answers with no camera connected: they say
                  // zantoNotImplemented, not zantoDeviceNotConnected, so they do not ask for a
                  // camera first.
                  VersionInfo v{};
                  EXPECT_EQ(c.GetCurrentConfigurationMaxDepthValue(), 1080);
                  EXPECT_EQ(c.GetCurrentConfigurationMaxIRValue(), 1080);
                  EXPECT_EQ(c.GetFWData(v), zantoNotImplemented);
                  EXPECT_EQ(c.GetFrameSync(1), zantoNotImplemented);
                  // GetRevision has three overloads with different fates. The one with firmware,
                  // library and hardware records works in the command channel table; this one and
                  // the one returned below are not implemented.
                  EXPECT_EQ(c.GetRevision(t.fw, t.dllRevision), zantoNotImplemented);
                  return c.GetRevision(v, t.dllRevision);
                },
                zantoNotImplemented}),
    TableName);

// --- The OEM default controls: generation refusals and the range checks in their order.
INSTANTIATE_TEST_SUITE_P(
    VendorControls, CameraRows,
    testing::Values(
        RowCase{"ReadOnGeneration10", kGen10,
                [](CZANTO_DLL& c, CameraRows&) {
                  OEMInfo info{};
                  return c.ReadDefaultVendorControlSet(info);
                },
                zantoSuccess},
        RowCase{"ReadRefusedOnGeneration15", kGen15,
                [](CZANTO_DLL& c, CameraRows&) {
                  OEMInfo info{};
                  return c.ReadDefaultVendorControlSet(info);
                },
                zantoNotSupported},
        RowCase{"WriteOnGeneration10", kGen10,
                [](CZANTO_DLL& c, CameraRows& t) {
                  // The record is built from the ranges of the very camera it is written to, so no
                  // range check can be what fails here.
                  return c.WriteDefaultVendorControlSet(t.InRange(c));
                },
                zantoSuccess,
                [](CameraRows& t) { EXPECT_EQ(t.Bytes("vendor_controls").size(), 692u); }},
        RowCase{"WriteRefusedOnGeneration15", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) {
                  // The values are valid on this generation too, which leaves the generation as
                  // the reason for the refusal.
                  return c.WriteDefaultVendorControlSet(t.InRange(c));
                },
                zantoNotSupported,
                [](CameraRows& t) {
                  EXPECT_TRUE(t.log.Has(
                      "WARN",
                      "WriteDefaultVendorControlSet is not supported for Zanto1.5 at the moment!"));
                  // The state stays empty, so the refusal comes before anything reaches the
                  // camera.
                  EXPECT_TRUE(t.Bytes("vendor_controls").empty());
                }},
        RowCase{"ABrightnessOutOfRangeWritesNothing", kGen10,
                [](CZANTO_DLL& c, CameraRows& t) {
                  OEMInfo info = t.InRange(c);
                  // One field far outside its range in an otherwise valid record is enough to stop
                  // the whole write; the check finds no part of it stored.
                  info.UvcBrightnessControl = 100000;
                  return c.WriteDefaultVendorControlSet(info);
                },
                zantoFailure,
                [](CameraRows& t) { EXPECT_TRUE(t.Bytes("vendor_controls").empty()); }},
        RowCase{"ANegativeHueIsSigned", kGen10,
                [](CZANTO_DLL& c, CameraRows& t) {
                  OEMInfo info = t.InRange(c);
                  // The step, default and auto flag are asked for because the call requires them;
                  // the row uses the range alone.
                  RangeF32 range{};
                  float step, def;
                  bool a;
                  EXPECT_EQ(c.QueryPropertyInfo(ZANTO_PROPERTY_COLOR_HUE, range, step, def, a),
                            zantoSuccess);
                  // The lower bound counts as inside the range.
                  info.UvcHueControl = static_cast<int32_t>(range.min);  // the minimum passes
                  return c.CheckDefaultVendorControlSet(info);
                },
                zantoSuccess},
        RowCase{"ANegativeBrightnessIsUnsignedSoFails", kGen10,
                [](CZANTO_DLL& c, CameraRows& t) {
                  OEMInfo info = t.InRange(c);
                  // A single field is changed from a record that passes, so the failure belongs to
                  // brightness.
                  info.UvcBrightnessControl = -1;
                  return c.CheckDefaultVendorControlSet(info);
                },
                zantoFailure},
        // Gain (third) cannot be described: a check before it that fails wins, a check after it
        // is never reached.
        RowCase{"GainThatCannotBeDescribedEndsTheRun", kGen10,
                [](CZANTO_DLL& c, CameraRows& t) {
                  // InRange has to come before the fault is set: it queries gain as well, and that
                  // query would fail its own expectation once gain cannot be described.
                  OEMInfo info = t.InRange(c);
                  videotest::SetVideoFault(t.camera, "uvc_fail", 0, -1, kGainControl);
                  // The result is zantoNotImplemented rather than zantoFailure, so a property that
                  // cannot be described is told apart from a value out of range.
                  return c.CheckDefaultVendorControlSet(info);
                },
                zantoNotImplemented},
        RowCase{"BrightnessIsCheckedBeforeGain", kGen10,
                [](CZANTO_DLL& c, CameraRows& t) {
                  OEMInfo info = t.InRange(c);
                  // Brightness and gain are both bad now. The status is brightness's zantoFailure,
                  // so the run ended before it asked about gain.
                  info.UvcBrightnessControl = 100000;
                  videotest::SetVideoFault(t.camera, "uvc_fail", 0, -1, kGainControl);
                  return c.CheckDefaultVendorControlSet(info);
                },
                zantoFailure},
        RowCase{"GammaIsCheckedAfterGain", kGen10,
                [](CZANTO_DLL& c, CameraRows& t) {
                  OEMInfo info = t.InRange(c);
                  // The mirror of the row above: the bad gamma would give zantoFailure, but the
                  // run has already ended at gain with zantoNotImplemented.
                  info.UvcGammaControl = 100000;
                  videotest::SetVideoFault(t.camera, "uvc_fail", 0, -1, kGainControl);
                  return c.CheckDefaultVendorControlSet(info);
                },
                zantoNotImplemented},
        RowCase{"BoundsAreInTheRange", kGen10,
                [](CZANTO_DLL& c, CameraRows&) {
                  RangeF32 range{};
                  float step, def;
                  bool a;
                  EXPECT_EQ(c.QueryPropertyInfo(ZANTO_PROPERTY_COLOR_GAMMA, range, step, def, a),
                            zantoSuccess);
                  // Both ends of the range are inside it: the minimum here and the maximum in the
                  // return below pass, while one step of 1 beyond either end fails.
                  EXPECT_EQ(c.IsValueInPropertyRange(ZANTO_PROPERTY_COLOR_GAMMA, range.min),
                            zantoSuccess);
                  EXPECT_EQ(c.IsValueInPropertyRange(ZANTO_PROPERTY_COLOR_GAMMA, range.max + 1),
                            zantoFailure);
                  EXPECT_EQ(c.IsValueInPropertyRange(ZANTO_PROPERTY_COLOR_GAMMA, range.min - 1),
                            zantoFailure);
                  return c.IsValueInPropertyRange(ZANTO_PROPERTY_COLOR_GAMMA, range.max);
                },
                zantoSuccess},
        RowCase{"NoCameraTheCheckStopsAtTheFrame", 0,
                [](CZANTO_DLL& c, CameraRows&) {
                  // InRange cannot be used without a camera to query, so the record stays empty.
                  // The missing camera is reported instead of a verdict on these values.
                  OEMInfo info{};
                  return c.WriteDefaultVendorControlSet(info);
                },
                zantoDeviceNotConnected}),
    TableName);

// --- I2C: the element widths, the size limits and a device that does not answer.
INSTANTIATE_TEST_SUITE_P(
    I2c, CameraRows,
    testing::Values(
        RowCase{"SixteenBitWriteAndRead", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) {
                  // Three different values, so that a wrong order or width of the elements would
                  // show in the first or the last one.
                  unsigned short out[3] = {0x1111, 0x2222, 0x3333};
                  EXPECT_EQ(c.I2CWrite(0x50, 0x0100, out, 3), zantoSuccess);
                  return c.I2CRead(0x50, 0x0100, t.words, 3);
                },
                zantoSuccess,
                [](CameraRows& t) {
                  EXPECT_EQ(t.words[0], 0x1111);
                  EXPECT_EQ(t.words[2], 0x3333);
                  // The camera keeps the data under the device and the register address in hex.
                  // Three elements of two bytes make 6, so the elements went out at full width.
                  EXPECT_EQ(t.Bytes("fw.i2c.50.0100").size(), 6u);
                }},
        RowCase{"EightBitReadOf1020Bytes", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) { return c.I2CRead(0x6C, 0, t.bytes, 1020); },
                zantoSuccess},
        RowCase{"EightBitReadOf1021BytesIsRefused", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) { return c.I2CRead(0x6C, 0, t.bytes, 1021); },
                zantoFailure},
        RowCase{"ThirtyTwoBitReadOf255Elements", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) { return c.I2CRead(0x10, 0, t.longs, 255); },
                zantoSuccess},
        RowCase{"ThirtyTwoBitReadOf256ElementsIsRefused", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) { return c.I2CRead(0x10, 0, t.longs, 256); },
                zantoFailure},
        RowCase{"EightBitWriteOf979Bytes", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) { return c.I2CWrite(0x36, 0, t.bytes, 979); },
                zantoSuccess},
        RowCase{"EightBitWriteOf980BytesIsRefused", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) { return c.I2CWrite(0x36, 0, t.bytes, 980); },
                zantoFailure},
        RowCase{"SixteenBitWriteOf490ElementsIsRefused", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) { return c.I2CWrite(0x36, 0, t.words, 490); },
                zantoFailure},
        RowCase{"ANegativeCountIsRefused", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) { return c.I2CRead(0x36, 0, t.words, -3); },
                zantoFailure},
        RowCase{"ADeviceThatDoesNotAnswer", kGen15,
                [](CZANTO_DLL& c, CameraRows& t) { return c.I2CRead(0x51, 0, t.bytes, 1); },
                zanto_Firmware_ERROR_I2CAccessFailed}),
    TableName);

// --- ACPI lines, the ACPI driver and the firmware image file.
INSTANTIATE_TEST_SUITE_P(
    Power, CameraRows,
    testing::Values(RowCase{"PowerOffWithoutTheAcpiDevice", kGen15,
                            [](CZANTO_DLL& c, CameraRows&) { return c.SetCameraPowerOff(); },
                            zanto_Acpi_ERROR_ACPIDeviceNotFound,
                            [](CameraRows&) { EXPECT_TRUE(camsim::acpi::LineLog().empty()); }},
                    RowCase{"PowerOffSwitchesTheLinesInOrder", kGen15,
                            [](CZANTO_DLL& c, CameraRows& t) {
                              // Without this the call ends with
                              // zanto_Acpi_ERROR_ACPIDeviceNotFound and switches no line, as the
                              // row above shows.
                              t.Set(camsim::acpi::kPresent, "1");
                              // The log is not tied to this row's simulator, so it is emptied here
                              // and the four entries counted later are this call's own.
                              camsim::acpi::ClearLineLog();
                              return c.SetCameraPowerOff();
                            },
                            zantoSuccess,
                            [](CameraRows&) {
                              const auto lines = camsim::acpi::LineLog();
                              // ASSERT, not EXPECT: with fewer entries the indexing below would
                              // read past the end.
                              ASSERT_EQ(lines.size(), 4u);
                              // The order is power line on, other line on, other line off, power
                              // line off.
                              EXPECT_TRUE(lines[0].powerLine && lines[0].on);
                              EXPECT_TRUE(!lines[1].powerLine && lines[1].on);
                              EXPECT_TRUE(!lines[2].powerLine && !lines[2].on);
                              EXPECT_TRUE(lines[3].powerLine && !lines[3].on);
                              // The other line has to stay on for at least 100 ms before it is
                              // switched off again; this is the one timing the row checks.
                              EXPECT_GE(lines[2].timeMs - lines[1].timeMs, 100u);
                            }},
                    RowCase{"PowerOnSwitchesTheLinesInOrder", kGen15,
                            [](CZANTO_DLL& c, CameraRows& t) {
                              t.Set(camsim::acpi::kPresent, "1");
                              camsim::acpi::ClearLineLog();
                              return c.SetCameraPowerOn();
                            },
                            zantoSuccess,
                            [](CameraRows&) {
                              const auto lines = camsim::acpi::LineLog();
                              ASSERT_EQ(lines.size(), 4u);
                              // Switching on starts by putting both lines off, whatever they were
                              // before, then raises the power line and after it the other one.
                              EXPECT_TRUE(lines[0].powerLine && !lines[0].on);
                              EXPECT_TRUE(!lines[1].powerLine && !lines[1].on);
                              EXPECT_TRUE(lines[2].powerLine && lines[2].on);
                              EXPECT_TRUE(!lines[3].powerLine && lines[3].on);
                            }},
                    RowCase{"PowerOnWhoseLastSwitchFails", kGen15,
                            [](CZANTO_DLL& c, CameraRows& t) {
                              t.Set(camsim::acpi::kPresent, "1");
                              // The fault is for switching the line on. The same line is put off
                              // earlier in the sequence, and that still works, so the call fails
                              // at its fourth and last switch.
                              t.Set(camsim::acpi::kFail, "dfu:1");
                              return c.SetCameraPowerOn();
                            },
                            zanto_Acpi_ERROR_SetDFUModeFailed},
                    RowCase{"InstallAcpiDriver", kGen15,
                            [](CZANTO_DLL& c, CameraRows&) { return c.InstallACPIDriver(); },
                            zantoSuccess},
                    RowCase{"InstallAcpiDriverFails", kGen15,
                            [](CZANTO_DLL& c, CameraRows& t) {
                              // The installer's own error number does not reach the caller; the
                              // call turns it into zantoInstallDriverFailed.
                              t.Set(camsim::acpi::kInstallError, "5");
                              return c.InstallACPIDriver();
                            },
                            zantoInstallDriverFailed},
                    RowCase{"ImageVersionFromTheFile", 0,
                            [](CZANTO_DLL& c, CameraRows& t) {
                              // 400 bytes is the shortest image that still holds the version,
                              // which sits in bytes 398 and 399, low byte first. Here they make
                              // 0x3A45: the top four bits are 3, the next seven 82 and the last
                              // five 5, so 3.82.5.
                              std::vector<uint8_t> image(400, 0);
                              image[398] = 0x45;
                              image[399] = 0x3A;
                              t.WriteImage(image);
                              return c.GetAttachedFirmwareVersionNumber(t.numbers[0], t.numbers[1],
                                                                        t.numbers[2]);
                            },
                            zantoSuccess,
                            [](CameraRows& t) {
                              EXPECT_EQ(t.numbers[0], 3);
                              EXPECT_EQ(t.numbers[1], 82);
                              EXPECT_EQ(t.numbers[2], 5);
                            }},
                    RowCase{"ImageFileTooShort", 0,
                            [](CZANTO_DLL& c, CameraRows& t) {
                              // One byte short, so the high byte of the version is missing. The
                              // call fails and leaves the outputs as they were.
                              t.WriteImage(std::vector<uint8_t>(399, 0x11));
                              return c.GetAttachedFirmwareVersionNumber(t.numbers[0], t.numbers[1],
                                                                        t.numbers[2]);
                            },
                            zantoFailure, [](CameraRows& t) { EXPECT_EQ(t.numbers[0], -1); }},
                    RowCase{"NoImageFile", 0,
                            [](CZANTO_DLL& c, CameraRows& t) {
                              // No image was written in this row, so there is no file to open.
                              return c.GetAttachedFirmwareVersionNumber(t.numbers[0], t.numbers[1],
                                                                        t.numbers[2]);
                            },
                            zantoFailure,
                            [](CameraRows& t) {
                              // The failure is logged once, not again by each layer it passes
                              // through.
                              EXPECT_EQ(t.log.Count("WARN", "Returning with status zantoFailure"),
                                        1u);
                            }}),
    TableName);

// A layout whose text is exactly 1024 characters: the unsized text form used to write its 1025
// bytes (the terminator past a 1024-byte buffer); it writes 1023 and the terminator now.
TEST(CameraVersionReport, TheUnsizedTextFormWritesAtMostItsRecord) {
  ASSERT_EQ(chdir(platform::SystemRoot().c_str()), 0);
  // The library's waits run twenty times faster than real time in this test, except while the
  // object starts and ends.
  hwutil_test::FastClock clock{20};
  hwutil_test::ClockScope clockScope{clock};
  camsim::Simulator sim;
  const std::string camera = sim.AddCamera(kGen15);
  // The camera's own report is used as the data for measuring, so the text measured here matches
  // what the library will produce from the same camera.
  std::vector<uint8_t> gvd = tstest::GetBytes(sim, camera, camsim::key::kGvd);
  // Builds a layout of twenty fields. The padding goes into the first title alone, and a title is
  // printed as it stands, so each dot makes the text exactly one character longer.
  auto document = [](size_t padding) {
    std::string text = "<Commands><Command Name=\"GVD\" Opcode=\"0x3B\"><ReadData>";
    for (int i = 0; i < 20; ++i) {
      const std::string title =
          "Field number " + std::to_string(i) + std::string(i == 0 ? padding : 0, '.') + ": ";
      // Every field reads the same four bytes at offset 10, since the test is about the length of
      // the text and not its values.
      text += "<Section Name=\"F" + std::to_string(i) + "\" Title=\"" + title +
              "\" Offset=\"10\" Size=\"4\" FormatType=\"HexByte\"/>";
    }
    return text + "</ReadData></Command></Commands>";
  };
  // Measures a layout with the library's own GvdLayout, without the limit of the exported call.
  auto length = [&](const std::string& text) {
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    GvdLayout layout;
    EXPECT_TRUE(layout.LoadFromDocument(doc));
    // Far more room than the 1024 characters aimed at, so the measurement itself is not cut.
    std::vector<char> out(4096, 0);
    // The report is lengthened with zeros when the layout covers more bytes than the camera sent,
    // so that ToString does not read past its end. It is never shortened.
    gvd.resize(std::max<size_t>(gvd.size(), static_cast<size_t>(layout.TotalSize())));
    EXPECT_TRUE(layout.ToString(gvd.data(), out.data()));
    return std::strlen(out.data());
  };
  const size_t base = length(document(0));
  // The subtraction below is unsigned and would wrap to a huge padding if the plain text were
  // already longer.
  ASSERT_LT(base, 1024u);
  // A plain text of 600 characters, for example, would get 424 dots.
  const std::string exact = document(1024 - base);
  // Confirms that a dot adds one character; otherwise the boundary would not be met and the checks
  // below would prove nothing.
  ASSERT_EQ(length(exact), 1024u);
  // Written to the working directory before the object exists, so the library finds this layout in
  // whichever call loads it.
  std::ofstream("Commands1_5.xml") << exact;

  // The object is built at real speed because the threads it starts have a time bound of their
  // own; End puts the fast clock back for the calls that follow.
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL dll;
  starting.End();
  // Declared after the object, so it is destroyed before it, and the object's own shutdown then
  // runs at real speed. The order of the two declarations matters.
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  char text[2048];
  std::memset(text, '#', sizeof(text));
  ASSERT_EQ(dll.GetGVD(text), zantoSuccess);
  // 1023 characters and the terminator at index 1023 fill 1024 bytes exactly, so index 1024 must
  // still hold the marker.
  EXPECT_EQ(std::strlen(text), 1023u);
  EXPECT_EQ(text[1024], '#');
  // The size agrees with the text as cut, not with the 1024 characters of the full layout.
  EXPECT_EQ(dll.getGVDStringSize(), 1023);
}

// A command for the camera a record names goes there even when the selected camera has gone: the
// camera held during the send is the named one, not the selected one.
TEST(CameraCommandChannel, ARecordsCameraIsHeldNotTheSelectedOne) {
  ASSERT_EQ(chdir(platform::SystemRoot().c_str()), 0);
  hwutil_test::FastClock clock{20};
  hwutil_test::ClockScope clockScope{clock};
  camsim::Simulator sim;
  sim.AddCamera(kGen15);
  // This camera's id is kept because it is the one to be unplugged; the first stays connected
  // throughout.
  const std::string second = sim.AddCamera(kGen15);
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL dll;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  std::vector<TZANTODeviceDetails> list(2);
  ASSERT_EQ(dll.GetListOfZANTODevices(list.data(), 2), zantoSuccess);
  // The records come in the order the cameras were added, so list[1] is the one unplugged next.
  ASSERT_EQ(dll.SelectZANTODevice(&list[1]), zantoSuccess);
  sim.Unplug(second);
  // The removal reaches the library through its own threads, so the count is polled, for 500 x 10
  // ms = 5 s of real time at the most.
  for (int i = 0; i < 500 && dll.GetNumberOfConnectedZANTODevices() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(dll.GetNumberOfConnectedZANTODevices(), 1);
  TZANTOCommandDetails command = CameraRows::Command(59);
  TemperatureData t{};
  // Shows that the selected camera really is unusable, without which the success below would not
  // prove which camera was held. The exact status is left open.
  EXPECT_NE(dll.ReadTemperatures(t), zantoSuccess);  // the selected camera is gone
  EXPECT_EQ(dll.SendHWmonitorCommand(&list[0], command), zantoSuccess);
  EXPECT_GT(command.answerSize, 100);
  // The record is still valid memory but names the unplugged camera. The camera that is present
  // does not stand in for it.
  EXPECT_EQ(dll.SendHWmonitorCommand(&list[1], command), zantoDeviceNotConnected);
}

// A global because the progress callback is a plain function that gets the two numbers and no
// context.
std::vector<std::pair<int, int>> g_progress;
void Progress(int sent, int total) { g_progress.emplace_back(sent, total); }

// The update through the exported object: the manager's pump reports the DFU-mode device and the
// camera's return, the image goes down in blocks, the camera comes back with the new version.
TEST(CameraFirmwareUpdate, UpdatesThroughTheExportedObjectEndToEnd) {
  ASSERT_EQ(chdir(platform::SystemRoot().c_str()), 0);
  // A smaller factor than the 20 of the tests above: the update waits for the camera to leave and
  // return twice, and those steps take real time in the simulator.
  hwutil_test::FastClock clock{5};
  hwutil_test::ClockScope clockScope{clock};
  LogCapture log;
  camsim::Simulator sim;
  const std::string camera = sim.AddCamera(kGen15);
  // Sets the block size of the download, which fixes the number of progress calls checked below.
  tstest::SetState(sim, camera, camsim::dfu::kTransferSize, "512");
  mkdir("SignedFirmwareImage", 0755);
  const auto image = camsim::dfu_image::Make(0x30E1, 3000);  // 3.7.1
  std::ofstream("SignedFirmwareImage/SignedFirmwareImage.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  {
    // The inner scope ends the library object before the log is examined and before the simulator
    // goes.
    hwutil_test::RealSpeed starting(clock);
    CZANTO_DLL dll;
    starting.End();
    hwutil_test::RealSpeedAtScopeEnd ending(clock);
    // An opened camera describes its properties from the stream handler's cache, where a
    // property the camera does not offer is reported as such (the update's OEM check skips it).
    ASSERT_EQ(dll.InitCamera(StreamType_ColorAndDepth), zantoSuccess);
    int major = 0, minor = 0, build = 0;
    ASSERT_EQ(dll.GetAttachedFirmwareVersionNumber(major, minor, build), zantoSuccess);
    // The three parts are put into one number, 3 x 100 + 7 x 10 + 1 = 371; this is unambiguous
    // only while the last two stay below 10.
    EXPECT_EQ(major * 100 + minor * 10 + build, 371);
    // Every control value at the camera's own default.
    OEMInfo info{};
    info.OemId = 1;
    // Pairs each property with the field that takes its default. The pointers lead into info, so
    // it must stay in place until the loop is done. Unlike InRange, this table includes the
    // exposure.
    const std::pair<Property, int32_t*> fields[] = {
        {ZANTO_PROPERTY_COLOR_EXPOSURE, &info.UvcExposureTimeAbsoluteControl},
        {ZANTO_PROPERTY_COLOR_BACK_LIGHT_COMPENSATION, &info.UvcBacklightCompensationControl},
        {ZANTO_PROPERTY_COLOR_BRIGHTNESS, &info.UvcBrightnessControl},
        {ZANTO_PROPERTY_COLOR_CONTRAST, &info.UvcContrastControl},
        {ZANTO_PROPERTY_COLOR_GAIN, &info.UvcGainControl},
        {ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, &info.UvcPowerLineFrequencyControl},
        {ZANTO_PROPERTY_COLOR_HUE, &info.UvcHueControl},
        {ZANTO_PROPERTY_COLOR_SATURATION, &info.UvcSaturationControl},
        {ZANTO_PROPERTY_COLOR_SHARPNESS, &info.UvcSharpnessControl},
        {ZANTO_PROPERTY_COLOR_GAMMA, &info.UvcGammaControl},
        {ZANTO_PROPERTY_COLOR_WHITE_BALANCE, &info.UvcWhiteBalanceTemperatureControl},
        {ZANTO_PROPERTY_MF_LASER_POWER, &info.EuLaserPower},
        {ZANTO_PROPERTY_MF_ACCURACY, &info.EuDepthAccuracy},
        {ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, &info.EuMotionVsRangeTrade},
        {ZANTO_PROPERTY_MF_FILTER_OPTION, &info.EuFilterOption},
        {ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD, &info.EuConfidenceThreshold}};
    for (const auto& [property, field] : fields) {
      RangeF32 range{};
      float step = 0, value = 0;
      bool autoCapable = false;
      // A failed query ends the test here, before an update could be started with a record that is
      // only half filled.
      ASSERT_EQ(dll.QueryPropertyInfo(property, range, step, value, autoCapable), zantoSuccess);
      *field = static_cast<int32_t>(value);
    }
    // The vector outlives the test, so a repeated run in the same process would otherwise add to
    // the old count.
    g_progress.clear();
    EXPECT_EQ(dll.UpdateFirmware(&Progress, info), zantoSuccess);
    // 3000 bytes in blocks of 512 are five full blocks, 2560 bytes, and a last one of 440, so six
    // reports.
    EXPECT_EQ(g_progress.size(), 6u);
    // Read from the simulator, so it shows what the camera now runs rather than what the library
    // believes.
    EXPECT_EQ(tstest::GetState(sim, camera, "firmware_version"), "3.7.1.0");
    // The camera came back and answers again.
    bool back = false;
    // The camera may still be coming back when the update returns, so failed calls are accepted
    // for up to 400 x 10 ms = 4 s of real time.
    for (int i = 0; i < 400 && !back; ++i) {
      // A new record for each try, so a 7 cannot be left over from an earlier one.
      ChangeSetVersion now{};
      // Byte 2 holds the minor number, 7 in 3.7.1, and the status is tested first so that the
      // record is not judged after a failed call.
      back = dll.GetFwVersion(now) == zantoSuccess && now.bytes[2] == 7;
      if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(back);
  }
  // An update can succeed even after a slow start, so the log is what shows that the change to DFU
  // mode did not run into its timeout.
  EXPECT_FALSE(log.Has("INFO", "DFU TryEnterDfuWithHWCommand Timeout"));
}

}  // namespace
