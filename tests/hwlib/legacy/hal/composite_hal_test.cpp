// The composite's forwarding across its three layers, for each of the 49 operations: which layers
// are asked, in which order, and what the composite answers (declined with 1080 or 1090, passed
// on, the largest count, the media-only and listing rules). One table.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "hwlib/legacy/hal/composite_hal.h"
#include "hwlib/legacy/hal/hal_names.h"
#include "hwlib/legacy/hal/media_layer.h"
#include "hwlib/legacy/hal/winusb_hal.h"
#include "tests/support/test_support.h"

namespace {

// Slots 1 to 48 number the operations and index the answers array, so the size must stay above the
// highest slot used below. A new operation needs its own slot here, an override in Scripted and a
// row in kRows.
constexpr int kSlots = 49;

// A layer of the given kind whose every operation answers what the test scripted for its slot
// and notes the call in the shared trail ('f' file system, 'c' command channel, 'm' media).
template <typename Kind>
class Scripted : public Kind {
 public:
  // The trail is held by reference and shared by the three layers of a test, so its order is the
  // order across layers, not within one. The string must outlive the layer. Kind(0) means a base
  // class has to be constructible from an index alone.
  Scripted(char tag, std::string& trail) : Kind(0), m_tag(tag), m_trail(trail) {}
  // Slots a row doesn't script keep answering 0. If the composite forwards to the wrong overload,
  // such as slot 3 for slot 2, it gets that 0 instead of the scripted value.
  int answers[kSlots] = {};

  // The scripted int becomes a bool here, so any nonzero answer counts as supported.
  bool IsPropertySupported(Property) override { return Answer(1) != 0; }
  TZANTO_STATUS InitCamera(TStreamType) override { return Status(2); }
  TZANTO_STATUS InitCamera() override { return Status(3); }
  TZANTO_STATUS CloseCamera(TStreamType, bool) override { return Status(4); }
  TZANTO_STATUS CloseCamera(bool) override { return Status(5); }
  TZANTO_STATUS UpdateDeviceId(const char*) override { return Status(6); }
  TZANTO_STATUS GetListOfZANTODevices(TZANTODeviceDetails*) override { return Status(7); }
  // Counts are returned as plain ints, without the status cast, so that a row can script -1 as
  // well as a real count.
  int GetNumberOfConnectedZANTODevices() override { return Answer(8); }
  TZANTO_STATUS SetColorStream(TCameraOutputType, TSurfaceResolution, int) override {
    return Status(9);
  }
  TZANTO_STATUS SetDepthStream(TCameraOutputType, TSurfaceResolution, int) override {
    return Status(10);
  }
  TZANTO_STATUS ActivateCurrentHwColorConfiguration() override { return Status(11); }
  TZANTO_STATUS ActivateCurrentHwDepthConfiguration() override { return Status(12); }
  TZANTO_STATUS StartDepthStream() override { return Status(13); }
  TZANTO_STATUS StopDepthStream() override { return Status(14); }
  TZANTO_STATUS StartColorStream() override { return Status(15); }
  TZANTO_STATUS StopColorStream() override { return Status(16); }
  TZANTO_STATUS Reserved1(void*) override { return Status(17); }
  TZANTO_STATUS Reserved2(void*) override { return Status(18); }
  TZANTO_STATUS QueryProperty(Property, float&) override { return Status(19); }
  TZANTO_STATUS QueryPropertyAuto(Property, bool&, float&) override { return Status(20); }
  TZANTO_STATUS SetProperty(Property, float) override { return Status(21); }
  TZANTO_STATUS QueryPropertyInfo(Property, RangeF32&, float&, float&, bool&) override {
    return Status(22);
  }
  TZANTO_STATUS SetPropertyAuto(Property, bool, float) override { return Status(23); }
  int GetNumberOfCameraProfiles() override { return Answer(24); }
  TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile*) override { return Status(25); }
  TZANTO_STATUS GetCameraLocation(std::string, char*) override { return Status(26); }
  TZANTO_STATUS GetDeviceFriendlyNameAndPath(std::string, WCHAR*) override { return Status(27); }
  TZANTO_STATUS ReadTemperatures(TemperatureData&) override { return Status(28); }
  TZANTO_STATUS SendHWmonitorCommand(TZANTOCommandDetails&) override { return Status(29); }
  TZANTO_STATUS CameraHWReset() override { return Status(30); }
  TZANTO_STATUS ActivateDebugFormat(bool) override { return Status(31); }
  TZANTO_STATUS GetFWLastError() override { return Status(32); }
  TZANTO_STATUS EnableTimeStamp(bool, bool) override { return Status(33); }
  TZANTO_STATUS CheckRGBCconnect(unsigned, ConnectivityRgbResult&) override { return Status(34); }
  // The reference parameters are ignored throughout this class. Nothing is written to the caller's
  // variables, which lets the rows share one set of arguments.
  TZANTO_STATUS CheckDepthCconnect(unsigned, ConnectivityDepthResult&) override {
    return Status(35);
  }
  TZANTO_STATUS CheckConnectivityI2CResult(ConnectivityI2CResult&) override { return Status(36); }
  TZANTO_STATUS GoToDFU() override { return Status(37); }
  TZANTO_STATUS GetGVD(TGVDInfo&) override { return Status(38); }
  TZANTO_STATUS GetExpectedCameras(int&) override { return Status(39); }
  TZANTO_STATUS GetCalibrationAsRawData(unsigned char*, int&) override { return Status(40); }
  TZANTO_STATUS PerfomAndSendHWmonitorCommand(TZANTOCommandParameters&) override {
    return Status(41);
  }
  TZANTO_STATUS UpdateAsicCoeficiants(AsicCoefficiants*, int) override { return Status(42); }
  TZANTO_STATUS GetIRtemp(int&) override { return Status(43); }
  TZANTO_STATUS GetIRLEM(bool&) override { return Status(44); }
  TZANTO_STATUS GetMEMStemp(float&) override { return Status(45); }
  TZANTO_STATUS ReadVendorControlSet(TCtrlContainerTable&) override { return Status(46); }
  TZANTO_STATUS WriteVendorControlSet(TCtrlContainerTable, unsigned) override { return Status(47); }
  TZANTO_STATUS GetCurrentColorIntegrationTime(int&) override { return Status(48); }

 private:
  // The tag is noted before the answer is returned, so a layer that declines still shows up in the
  // trail. The slot itself is not recorded; a wrong slot can be noticed only through the answer.
  int Answer(int slot) {
    m_trail.push_back(m_tag);
    return answers[slot];
  }
  TZANTO_STATUS Status(int slot) { return static_cast<TZANTO_STATUS>(Answer(slot)); }
  char m_tag;
  std::string& m_trail;
};

// Supplies the layer name that DecliningHal wants, leaving a constructor that takes just the
// index, as Scripted requires.
class PlainLayer : public DecliningHal {
 public:
  explicit PlainLayer(int index) : DecliningHal(index, "test_PlainLayer") {}
};
// Does the same for MediaLayer, so the scripted media layer really is a MediaLayer by type.
class TestMediaLayer : public MediaLayer {
 public:
  explicit TestMediaLayer(int index) : MediaLayer(index, "test_MediaLayer") {}
};

using Call = std::function<int(ZANTOHal&)>;

// One case of the table. The answers and the expected value are plain ints because the operations
// return bools, counts or statuses, and each call casts its result to int.
struct Row {
  const char* name;
  int slot;
  // Set for the row's slot only, and also for layers that should not be asked. A 0 in a skipped
  // layer's place shows that it was passed over even though it had an answer ready.
  int fileSystem, channel, media;  // what each layer answers
  int expected;                    // the composite's answer
  // A string of layer tags compared with the whole trail: "fc" means the file system, then the
  // command channel, and the media layer not at all. An extra, missing or swapped call fails the
  // test.
  const char* asked;               // the layers asked, in order
  Call call;
};

// Kept as ints under short names so they fit the answer columns of the rows.
constexpr int D = zantoNotImplemented;  // 1080
constexpr int U = zantoNotSupported;    // 1090

// Arguments for the calls below. They sit at namespace scope because the lambdas capture nothing
// and could not reach local variables. Their contents don't matter, as the scripted layers neither
// read nor write them.
float f;
bool b;
int i;
RangeF32 r;
TZANTODeviceDetails list[2];
TZANTOCameraProfile profiles[2];
char text[1024];
WCHAR wide[512];
TemperatureData t;
TZANTOCommandDetails details;
// Passed to both connectivity checks, slots 34 and 35. That compiles only while
// ConnectivityDepthResult is the same type as this one or a base of it.
ConnectivityRgbResult rgb;
ConnectivityI2CResult i2c;
TGVDInfo gvd;
unsigned char raw[800];
TZANTOCommandParameters params;
AsicCoefficiants asic;
TCtrlContainerTable table;

// First answer: the file system declines with 1080, the command channel with 1090, the media
// layer answers 0, so every layer is asked in turn.
Row PassedOn(const char* name, int slot, Call call) {
  // For StopDepthStream, slot 14, the file system gives 1080, the channel 1090 and the media layer
  // 0, so the composite must answer 0 with the trail "fcm". Both decline codes are thereby shown
  // to lead on to the next layer.
  return {name, slot, D, U, 0, 0, "fcm", call};
}

// Rows written out in full are the ones that differ from PassedOn. Any status other than the two
// decline codes ends the search, even an error: in slot 38 the channel's firmware error is the
// answer and the media layer's 0 is never fetched. When all three decline (slot 46) the answer is
// 1090, although the media layer said 1080 last. Listing devices skips the file system, and the
// media layer's failure is the answer although the channel returned 0.
const Row kRows[] = {
    {"IsPropertySupported any layer", 1, 0, 0, 1, 1, "fcm",
     [](ZANTOHal& h) {
       // Two layers say no and the last says yes, so 1 comes back only if a no doesn't end the
       // search.
       return static_cast<int>(h.IsPropertySupported(ZANTO_PROPERTY_COLOR_GAIN));
     }},
    {"InitCamera type media only", 2, 0, 0, zantoFailure, zantoFailure, "m",
     [](ZANTOHal& h) { return static_cast<int>(h.InitCamera(StreamType_Depth)); }},
    {"InitCamera stops at the command channel", 3, D, zantoCameraAlreadyInitialized, 0,
     zantoCameraAlreadyInitialized, "fc",
     [](ZANTOHal& h) { return static_cast<int>(h.InitCamera()); }},
    {"CloseCamera type media only", 4, 0, 0, 0, 0, "m",
     [](ZANTOHal& h) { return static_cast<int>(h.CloseCamera(StreamType_Color, true)); }},
    {"CloseCamera media only", 5, 0, 0, 0, 0, "m",
     [](ZANTOHal& h) { return static_cast<int>(h.CloseCamera(false)); }},
    PassedOn("UpdateDeviceId", 6,
             [](ZANTOHal& h) { return static_cast<int>(h.UpdateDeviceId("x")); }),
    {"GetListOfZANTODevices both listing layers", 7, 0, 0, zantoFailure, zantoFailure, "cm",
     [](ZANTOHal& h) { return static_cast<int>(h.GetListOfZANTODevices(list)); }},
    {"GetNumberOfConnectedZANTODevices largest count", 8, -1, 2, 1, 2, "fcm",
     [](ZANTOHal& h) { return h.GetNumberOfConnectedZANTODevices(); }},
    PassedOn(
        "SetColorStream", 9,
        [](ZANTOHal& h) { return static_cast<int>(h.SetColorStream(HW_YUY, Res_640x480, 30)); }),
    PassedOn(
        "SetDepthStream", 10,
        [](ZANTOHal& h) { return static_cast<int>(h.SetDepthStream(HW_ZI, Res_640x480, 60)); }),
    PassedOn("ActivateCurrentHwColorConfiguration", 11,
             [](ZANTOHal& h) { return static_cast<int>(h.ActivateCurrentHwColorConfiguration()); }),
    PassedOn("ActivateCurrentHwDepthConfiguration", 12,
             [](ZANTOHal& h) { return static_cast<int>(h.ActivateCurrentHwDepthConfiguration()); }),
    PassedOn("StartDepthStream", 13,
             [](ZANTOHal& h) { return static_cast<int>(h.StartDepthStream()); }),
    PassedOn("StopDepthStream", 14,
             [](ZANTOHal& h) { return static_cast<int>(h.StopDepthStream()); }),
    PassedOn("StartColorStream", 15,
             [](ZANTOHal& h) { return static_cast<int>(h.StartColorStream()); }),
    PassedOn("StopColorStream", 16,
             [](ZANTOHal& h) { return static_cast<int>(h.StopColorStream()); }),
    PassedOn("Reserved1", 17, [](ZANTOHal& h) { return static_cast<int>(h.Reserved1(nullptr)); }),
    PassedOn("Reserved2", 18, [](ZANTOHal& h) { return static_cast<int>(h.Reserved2(nullptr)); }),
    {"QueryProperty answered by the file system", 19, 0, 0, 0, 0, "f",
     [](ZANTOHal& h) {
       // The file system's 0 is an answer, not a decline, so the trail must stop at "f" although
       // the other two layers would also have given 0.
       return static_cast<int>(h.QueryProperty(ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW, f));
     }},
    PassedOn("QueryPropertyAuto", 20,
             [](ZANTOHal& h) {
               // f and b are only bound as outputs here; what is checked is the status and the
               // trail.
               return static_cast<int>(h.QueryPropertyAuto(ZANTO_PROPERTY_COLOR_GAIN, b, f));
             }),
    PassedOn(
        "SetProperty", 21,
        [](ZANTOHal& h) { return static_cast<int>(h.SetProperty(ZANTO_PROPERTY_COLOR_GAIN, 1)); }),
    PassedOn("QueryPropertyInfo", 22,
             [](ZANTOHal& h) {
               // f is bound to two output references at once, which works because the scripted
               // layer writes to neither.
               return static_cast<int>(h.QueryPropertyInfo(ZANTO_PROPERTY_COLOR_GAIN, r, f, f, b));
             }),
    PassedOn("SetPropertyAuto", 23,
             [](ZANTOHal& h) {
               return static_cast<int>(h.SetPropertyAuto(ZANTO_PROPERTY_COLOR_GAIN, true, 0));
             }),
    {"GetNumberOfCameraProfiles first non-negative", 24, -1, -1, 3, 3, "fcm",
     [](ZANTOHal& h) { return h.GetNumberOfCameraProfiles(); }},
    PassedOn("GetListOfCameraProfiles", 25,
             [](ZANTOHal& h) { return static_cast<int>(h.GetListOfCameraProfiles(profiles)); }),
    PassedOn("GetCameraLocation", 26,
             [](ZANTOHal& h) { return static_cast<int>(h.GetCameraLocation("x", text)); }),
    PassedOn(
        "GetDeviceFriendlyNameAndPath", 27,
        [](ZANTOHal& h) { return static_cast<int>(h.GetDeviceFriendlyNameAndPath("x", wide)); }),
    PassedOn("ReadTemperatures", 28,
             [](ZANTOHal& h) { return static_cast<int>(h.ReadTemperatures(t)); }),
    PassedOn("SendHWmonitorCommand", 29,
             [](ZANTOHal& h) { return static_cast<int>(h.SendHWmonitorCommand(details)); }),
    PassedOn("CameraHWReset", 30, [](ZANTOHal& h) { return static_cast<int>(h.CameraHWReset()); }),
    PassedOn("ActivateDebugFormat", 31,
             [](ZANTOHal& h) { return static_cast<int>(h.ActivateDebugFormat(true)); }),
    PassedOn("GetFWLastError", 32,
             [](ZANTOHal& h) { return static_cast<int>(h.GetFWLastError()); }),
    {"EnableTimeStamp served by the command channel", 33, D, 0, 0, 0, "fc",
     [](ZANTOHal& h) { return static_cast<int>(h.EnableTimeStamp(true, true)); }},
    PassedOn("CheckRGBCconnect", 34,
             [](ZANTOHal& h) { return static_cast<int>(h.CheckRGBCconnect(1, rgb)); }),
    PassedOn("CheckDepthCconnect", 35,
             [](ZANTOHal& h) { return static_cast<int>(h.CheckDepthCconnect(1, rgb)); }),
    PassedOn("CheckConnectivityI2CResult", 36,
             [](ZANTOHal& h) { return static_cast<int>(h.CheckConnectivityI2CResult(i2c)); }),
    PassedOn("GoToDFU", 37, [](ZANTOHal& h) { return static_cast<int>(h.GoToDFU()); }),
    {"GetGVD firmware error passed through", 38, D, zanto_Firmware_ERROR_AddressSpaceNotAligned, 0,
     zanto_Firmware_ERROR_AddressSpaceNotAligned, "fc",
     [](ZANTOHal& h) { return static_cast<int>(h.GetGVD(gvd)); }},
    PassedOn("GetExpectedCameras", 39,
             [](ZANTOHal& h) { return static_cast<int>(h.GetExpectedCameras(i)); }),
    PassedOn("GetCalibrationAsRawData", 40,
             [](ZANTOHal& h) { return static_cast<int>(h.GetCalibrationAsRawData(raw, i)); }),
    PassedOn("PerfomAndSendHWmonitorCommand", 41,
             [](ZANTOHal& h) { return static_cast<int>(h.PerfomAndSendHWmonitorCommand(params)); }),
    PassedOn(
        "UpdateAsicCoeficiants", 42,
        [](ZANTOHal& h) { return static_cast<int>(h.UpdateAsicCoeficiants(&asic, Res_640x480)); }),
    PassedOn("GetIRtemp", 43, [](ZANTOHal& h) { return static_cast<int>(h.GetIRtemp(i)); }),
    PassedOn("GetIRLEM", 44, [](ZANTOHal& h) { return static_cast<int>(h.GetIRLEM(b)); }),
    PassedOn("GetMEMStemp", 45, [](ZANTOHal& h) { return static_cast<int>(h.GetMEMStemp(f)); }),
    {"ReadVendorControlSet declined everywhere", 46, D, U, D, U, "fcm",
     [](ZANTOHal& h) { return static_cast<int>(h.ReadVendorControlSet(table)); }},
    PassedOn("WriteVendorControlSet", 47,
             [](ZANTOHal& h) { return static_cast<int>(h.WriteVendorControlSet(table, 7)); }),
    PassedOn("GetCurrentColorIntegrationTime", 48,
             [](ZANTOHal& h) { return static_cast<int>(h.GetCurrentColorIntegrationTime(i)); }),
    // The rules at their edges.
    {"GetNumberOfConnectedZANTODevices no camera", 8, -1, 0, 0, 0, "fcm",
     [](ZANTOHal& h) { return h.GetNumberOfConnectedZANTODevices(); }},
    {"GetNumberOfCameraProfiles none", 24, -1, -1, -1, -1, "fcm",
     [](ZANTOHal& h) { return h.GetNumberOfCameraProfiles(); }},
    {"IsPropertySupported none", 1, 0, 0, 0, 0, "fcm",
     [](ZANTOHal& h) {
       // With 0 from all three layers the answer is 0, and the trail "fcm" shows that each was
       // asked before the composite said no.
       return static_cast<int>(h.IsPropertySupported(ZANTO_PROPERTY_COLOR_GAIN));
     }},
    {"GetListOfZANTODevices both succeed", 7, D, 0, 0, 0, "cm",
     [](ZANTOHal& h) { return static_cast<int>(h.GetListOfZANTODevices(list)); }},
};

// Carries no state of its own; the layers and the trail are built afresh inside the test, so no
// row sees another's calls.
class CompositeForwarding : public ::testing::TestWithParam<Row> {};

// Builds three scripted layers, sets their answers for the row's slot, hands them to a composite
// and makes one call through it. The answer and the trail are checked separately, so a right
// answer reached by the wrong route still fails.
TEST_P(CompositeForwarding, AsksTheLayersInOrderAndAnswers) {
  const Row& row = GetParam();
  // Declared before the layers and the composite, so it is destroyed after them; the layers hold a
  // reference to it.
  std::string trail;
  auto fileSystem = std::make_unique<Scripted<PlainLayer>>('f', trail);
  auto channel = std::make_unique<Scripted<WinUsbHal>>('c', trail);
  auto media = std::make_unique<Scripted<TestMediaLayer>>('m', trail);
  // The answers must be set before the moves below, which leave these three pointers empty.
  fileSystem->answers[row.slot] = row.fileSystem;
  channel->answers[row.slot] = row.channel;
  media->answers[row.slot] = row.media;
  std::vector<std::unique_ptr<ZANTOHal>> layers;
  // The order of these pushes is the order the composite receives, and the expected trails rely on
  // it: file system, command channel, media.
  layers.push_back(std::move(fileSystem));
  layers.push_back(std::move(channel));
  layers.push_back(std::move(media));
  // The composite takes ownership of the layers, so from here on they can be observed only through
  // the trail.
  CompositeZANTOHal composite(0, std::move(layers));
  // This makes the call that fills the trail, so it has to come before the check of the trail.
  EXPECT_EQ(row.expected, row.call(composite));
  EXPECT_EQ(row.asked, trail);
}

INSTANTIATE_TEST_SUITE_P(Operations, CompositeForwarding, ::testing::ValuesIn(kRows),
                         [](const auto& info) {
                           // GoogleTest needs unique names made of letters, digits and
                           // underscores. Slots 1, 7, 8 and 24 have two rows each, so the slot
                           // number alone would clash, and the row names contain spaces, hence
                           // ReadableName.
                           return "Slot" + std::to_string(info.param.slot) +
                                  tstest::ReadableName(info.param.name);
                         });

// Uses the constructor that takes no layers, so real layers answer here instead of scripted ones.
// Opening and closing belong to the media layer alone, and without one they give zantoFailure, not
// the 1090 that other declined operations end with.
TEST(CompositeWithoutMedia, StreamOpenAndCloseFailAndCommandsFallThroughToNotSupported) {
  CompositeZANTOHal composite(0);
  EXPECT_EQ(zantoFailure, composite.InitCamera(StreamType_Depth));
  EXPECT_EQ(zantoFailure, composite.CloseCamera(false));
  // The file system answers its intrinsics; the command channel's stubs decline the rest.
  float value = 0;
  EXPECT_EQ(zantoSuccess, composite.QueryProperty(ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW, value));
  EXPECT_FLOAT_EQ(71.1f, value);
  EXPECT_EQ(zantoNotSupported, composite.StartDepthStream());
  // A count has no decline status, so -1 is what remains when no layer offers a non-negative
  // number.
  EXPECT_EQ(-1, composite.GetNumberOfCameraProfiles());
}

// One number is read as two unrelated enums, a resolution and a format, so each case carries both
// names. Value 5, for instance, is Res_640x480 and also HW_BGR24.
struct NameCase {
  int value;
  const char* resolution;
  const char* format;
};

class HalNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(HalNames, NameResolutionsAndFormats) {
  // Plain arrays of the sizes given by the constants. The string comparisons below need the
  // functions to leave a terminated string in them.
  char resolution[kResolutionNameBytes];
  char format[kHwFormatNameBytes];
  GetResolutionName(static_cast<TSurfaceResolution>(GetParam().value), resolution);
  GetHwFormatName(static_cast<TCameraOutputType>(GetParam().value), format);
  EXPECT_STREQ(GetParam().resolution, resolution);
  EXPECT_STREQ(GetParam().format, format);
}

// The cases sit on both sides of each table's end. Resolutions are named up to 10, and 11 gives
// "Res_None", the same text as value 0. Formats run on to 21, and 22 gives "NONE", which differs
// from the names of 0 and 1. The value -1 checks the lower side.
INSTANTIATE_TEST_SUITE_P(Values, HalNames,
                         ::testing::Values(NameCase{0, "Res_None", "HW_ColorNone"},
                                           NameCase{1, "Res_320x180", "HW_DepthNone"},
                                           NameCase{5, "Res_640x480", "HW_BGR24"},
                                           NameCase{10, "Res_1920x1080", "HW_R"},
                                           NameCase{11, "Res_None", "HW_RI"},
                                           NameCase{14, "Res_None", "HW_IntensityOnly8BPP"},
                                           NameCase{15, "Res_None", "HW_CALIBRATION_40BIT"},
                                           NameCase{21, "Res_None", "HW_ZV40"},
                                           NameCase{22, "Res_None", "NONE"},
                                           NameCase{-1, "Res_None", "NONE"}),
                         [](const auto& info) {
                           // A minus sign is not allowed in a test name, so the number goes
                           // through ReadableName; -1 and 1 are both in the list and must still
                           // get different names.
                           return "Value" + tstest::ReadableName(std::to_string(info.param.value));
                         });

}  // namespace
