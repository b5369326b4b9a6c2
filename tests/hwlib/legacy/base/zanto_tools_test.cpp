// The tools object: the device-path check, the camera names, the part of each property, the
// device-list look-up and the calibration conversions with their round trips.
#include <gtest/gtest.h>

#include <cstring>

#include "hwlib/legacy/base/zanto_tools.h"
#include "tests/support/test_support.h"

namespace {

// Checks the helpers that recognise a camera from its device path or name, sort properties by
// camera part, find a record in a device list and convert calibration data. The first groups call
// the shared ZantoTools instance, while the list look-up is a free function and the conversions
// are static. The path check returns its findings through reference arguments, so the tests preset
// these to see what was written. Both calibration tests convert into the parameter record and come
// back through the same inverse, which must return each element to its own index.
struct PathCase {
  const char* name;
  const char16_t* path;
  bool accepted;
  // Compared for accepted paths only; the empty text in the refused cases says nothing about the
  // output there.
  const char* deviceId;
  int interfaceNumber;  // 99: left as it was
};

class DevicePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePath, IsCheckedAndSplit) {
  // These starting values occur in no path, so any write to them can be seen.
  std::string id = "old";
  int interfaceNumber = 99;
  EXPECT_EQ(GetParam().accepted,
            ZantoTools::Instance()->isZanto_VID_PID(GetParam().path, id, interfaceNumber));
  if (GetParam().accepted) {
    EXPECT_EQ(GetParam().deviceId, id);
  }
  // Checked for refused paths too: they must leave the number at 99.
  EXPECT_EQ(GetParam().interfaceNumber, interfaceNumber);
}

// The id is the text between the third and fourth ampersand, or up to the end if there is no
// fourth, and empty with fewer than three. Without an mi_ part the count shifts: in
// vid_7a3c&pid_0a66#6&x&key&0002 the third ampersand stands before key, so the id is key and not
// x. The vendor part matches in all lower or all upper case, but not mixed.
INSTANTIATE_TEST_SUITE_P(
    Paths, DevicePath,
    ::testing::Values(
        PathCase{"depth interface",
                 u"\\\\?\\usb#vid_7a3c&pid_0a66&mi_02#6&2a3b4c5d&0&0002#{65e8773d-8f56-11d0-a3b9-"
                 u"00a0c9223196}",
                 true, "2a3b4c5d", 2},
        PathCase{"upper case colour", u"\\\\?\\USB#VID_7A3C&PID_0AA1&MI_00#6&ABC&0&0000#{x}", true,
                 "ABC", 0},
        PathCase{"dfu product id", u"\\\\?\\usb#vid_7a3c&pid_0a69&mi_02#6&2a3b4c5d&0&0002#{x}",
                 false, "", 99},
        PathCase{"mixed case vendor", u"\\\\?\\usb#vid_7A3c&pid_0a66&mi_02#6&k&0&2#{x}", false, "",
                 99},
        PathCase{"no interface number", u"\\\\?\\usb#vid_7a3c&pid_0a66#6&x&key&0002", true, "key",
                 99},
        PathCase{"three separators", u"\\\\?\\usb#vid_7a3c&pid_0a66&mi_04#6&tail", true, "tail", 4},
        PathCase{"two separators", u"\\\\?\\usb#vid_7a3c&pid_0a66#6", true, "", 99},
        PathCase{"other vendor", u"\\\\?\\usb#vid_1234&pid_0a66&mi_02#6&k&0&2", false, "", 99}),
    [](const auto& info) { return tstest::ReadableName(info.param.name); });

// The whole name must match, including case and trailing spaces; a null name is answered with
// false.
TEST(CameraNames, ExactComparison) {
  ZantoTools* tools = ZantoTools::Instance();
  EXPECT_TRUE(tools->IsColorCameraName(u"Cam RGB"));
  EXPECT_TRUE(tools->IsColorCameraName(u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) RGB"));
  EXPECT_TRUE(tools->IsColorCameraName(u"Kolva(R) Tessaview(TM) 3D camera RGB"));
  EXPECT_FALSE(tools->IsColorCameraName(u"Kolva(R) Tessaview(TM) 3D camera RGB "));
  EXPECT_FALSE(tools->IsColorCameraName(u"cam rgb"));
  EXPECT_FALSE(tools->IsColorCameraName(nullptr));
  EXPECT_TRUE(tools->IsDepthCameraName(u"Cam DPT"));
  EXPECT_TRUE(tools->IsDepthCameraName(u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) Depth"));
  // This depth name is also the beginning of a colour name that goes on with RGB, so comparing
  // beginnings alone would confuse the two cameras.
  EXPECT_TRUE(tools->IsDepthCameraName(u"Kolva(R) Tessaview(TM) 3D camera"));
  EXPECT_FALSE(tools->IsDepthCameraName(u"Cam RGB"));
}

TEST(PropertyPart, ColourDepthOrNone) {
  ZantoTools* tools = ZantoTools::Instance();
  // The part does not follow from a numeric range: 215 lies between the depth properties 207 and
  // 226 and belongs to neither camera.
  const std::pair<int, ZantoTools::PropertyPart> cases[] = {
      {1, ZantoTools::PropertyPart_Color},   {11, ZantoTools::PropertyPart_Color},
      {207, ZantoTools::PropertyPart_Depth}, {226, ZantoTools::PropertyPart_Depth},
      {235, ZantoTools::PropertyPart_Depth}, {5020, ZantoTools::PropertyPart_Depth},
      {215, ZantoTools::PropertyPart_None},  {232, ZantoTools::PropertyPart_None},
      {238, ZantoTools::PropertyPart_None},  {0x4000000, ZantoTools::PropertyPart_None}};
  for (const auto& [property, part] : cases) {
    EXPECT_EQ(part, tools->GetPropertyStreamType(static_cast<Property>(property))) << property;
  }
}

TEST(DeviceList, FindsTheIdThenAFreeRecord) {
  // A new record has an empty id and no connected flag set, so all three start out free.
  TZANTODeviceDetails list[3];
  std::strcpy(list[0].DeviceID, "a");
  list[0].HWMonitorConnected = true;
  std::strcpy(list[1].DeviceID, "b");
  list[1].ColorConnected = true;
  // Record 2 is still free here, but a matching id takes precedence.
  EXPECT_EQ(1, findCorrespondingToIDIndexOnList(list, "b", 3));
  // An unknown id gets the first record with none of its connected flags set. Each record here is
  // occupied through a different flag, so any one of them is enough.
  EXPECT_EQ(2, findCorrespondingToIDIndexOnList(list, "c", 3));
  list[2].DepthConnected = true;
  // With every record occupied and no match the answer is -1, which a caller must check before
  // using it as an index.
  EXPECT_EQ(-1, findCorrespondingToIDIndexOnList(list, "c", 3));
}

TEST(CalibrationConversion, VectorRoundTripKeepsEveryValueButNineteenAndTwenty) {
  double vector[kCalibrationVectorValues];
  // The values all differ, none is zero and each is exact as a float, so a swapped or dropped
  // element shows up.
  for (int k = 0; k < kCalibrationVectorValues; ++k) vector[k] = 1.0 + k * 0.25;
  TCalibrationParameters parameters{};
  // For example, word 2 has c = 0 and r = 1, so it holds element 3.
  ZantoTools::CalibrationToParameters(vector, parameters);
  // Matrices are transposed: word 1 + 3c + r holds element 3r + c.
  EXPECT_FLOAT_EQ(static_cast<float>(vector[3]), parameters.p[2]);
  EXPECT_FLOAT_EQ(static_cast<float>(vector[21]), parameters.p[0]);
  EXPECT_EQ(0.0f, parameters.p[80]);  // no element
  double back[kCalibrationVectorValues];
  ZantoTools::ParametersToCalibration(parameters, back);
  for (int k = 0; k < kCalibrationVectorValues; ++k) {
    // These two elements have no word in the parameters, so they cannot be recovered and come back
    // as zero.
    if (k == 19 || k == 20) {
      EXPECT_EQ(0.0, back[k]);
    } else {
      EXPECT_DOUBLE_EQ(static_cast<float>(vector[k]), back[k]) << k;
    }
  }
}

TEST(CalibrationConversion, OlderSerializedFormRoundTrip) {
  float serialized[kCalibrationVectorValues];
  // Steps of an eighth are exact in a float, which allows the strict comparison below.
  for (int k = 0; k < kCalibrationVectorValues; ++k) serialized[k] = -3.0f + k * 0.125f;
  TCalibrationParameters parameters;
  std::memset(&parameters, 0, sizeof(parameters));
  parameters.p[90] = 42.0f;  // a word without an element keeps what the caller put there
  // Only words that belong to an element are written, so the caller must clear or fill the rest
  // beforehand.
  ZantoTools::SerializedToParameters(serialized, parameters);
  EXPECT_EQ(42.0f, parameters.p[90]);
  double back[kCalibrationVectorValues];
  ZantoTools::ParametersToCalibration(parameters, back);
  for (int k = 0; k < kCalibrationVectorValues; ++k) {
    const double expected = (k == 19 || k == 20) ? 0.0 : serialized[k];
    EXPECT_EQ(expected, back[k]) << k;
  }
}

}  // namespace
