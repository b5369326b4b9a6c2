/*
 * Checks how camera device paths, friendly names, resolutions and property ids are classified. Two
 * parameterised tests walk tables of paths and names, and plain tests cover null input, the lookup
 * tables and the life of the shared object. Each test fetches its own pointer from
 * ZantoTools::GetInstance, because the last test deletes the instance and a pointer kept across
 * tests would dangle. Where a refused call must leave its outputs alone, they are preset to marker
 * values and compared afterwards.
 */
#include "hwlib/base/device_identification.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/test_support.h"

namespace {

const char16_t kKsGuid[] = u"{65e8773d-8f56-11d0-a3b9-00a0c9223196}";

// Only the ids, the interface number and the tail vary; the instance part is fixed, so a parsed
// path from here yields the key 1f2a3b4c. For example, pid 0a66, mi 02 and tail 0002 give
// usb#vid_7a3c&pid_0a66&mi_02#6&1f2a3b4c&0&0002 between the leading prefix and the GUID.
std::u16string UsbPath(const std::u16string& pid, const std::u16string& mi,
                       const std::u16string& tail, const std::u16string& vid = u"7a3c") {
  return u"\\\\?\\usb#vid_" + vid + u"&pid_" + pid + u"&mi_" + mi + u"#6&1f2a3b4c&0&" + tail +
         u"#" + kKsGuid + u"\\global";
}

struct PathCase {
  const char* what;
  std::u16string path;
  bool family;
  // -1 when the path has no accepted interface part. When parsing succeeds, the same number is
  // also the expected Device value.
  int interfaceNumber;
  std::optional<std::string> key;  // set when parsing succeeds
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PathCase; failures then print the description instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const PathCase& c) { return os << c.what; }

class DevicePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePathTest, FamilyInterfaceAndKey) {
  const PathCase& c = GetParam();
  ZantoTools* tools = ZantoTools::GetInstance();
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->isZanto_VID_PID(c.path.c_str()), c.family);
  EXPECT_EQ(tools->GetInterfaceNumber(c.path.c_str()), c.interfaceNumber);

  std::string key = "unchanged";
  // No row expects -7, so a write to the device by a failed parse would show.
  Device device = static_cast<Device>(-7);
  bool parsed = tools->parseDeviceID(c.path.c_str(), &key, &device);
  EXPECT_EQ(parsed, c.key.has_value());
  if (c.key) {
    EXPECT_EQ(key, *c.key);
    EXPECT_EQ(static_cast<int>(device), c.interfaceNumber);
  } else {
    EXPECT_EQ(key, "unchanged");
    EXPECT_EQ(static_cast<int>(device), -7);
  }
}

// Family, interface number and key are judged separately. The row with the other vendor is outside
// the family and still parses to interface 0 with its key, while the row with no instance part is
// in the family with interface 0 and does not parse. The key is the text between the first two
// ampersands after the interface part, with its case kept: #7&2b3c4d5e&0&0004 gives 2b3c4d5e. MI_
// and mi_ are both read, but Mi_ gives -1.
INSTANTIATE_TEST_SUITE_P(
    Paths, DevicePathTest,
    ::testing::Values(
        PathCase{"depth interface of generation 1.0", UsbPath(u"0a66", u"02", u"0002"), true, 2,
                 "1f2a3b4c"},
        PathCase{"colour interface of the same camera", UsbPath(u"0a66", u"00", u"0000"), true, 0,
                 "1f2a3b4c"},
        PathCase{"command interface of generation 1.5",
                 u"\\\\?\\usb#vid_7a3c&pid_0aa3&mi_04#7&2b3c4d5e&0&0004#{175695cd-30d9-4f87-8be3-"
                 u"5a8270f49a31}",
                 true, 4, "2b3c4d5e"},
        PathCase{"upper case path",
                 u"\\\\?\\USB#VID_7A3C&PID_0A66&MI_00#6&1F2A3B4C&0&0000#{65E8773D-8F56-11D0-A3B9-"
                 u"00A0C9223196}\\GLOBAL",
                 true, 0, "1F2A3B4C"},
        PathCase{"mixed case interface part",
                 u"\\\\?\\usb#vid_7a3c&pid_0a66&Mi_00#6&1f2a3b4c&0&0000#{guid}", true, -1,
                 std::nullopt},
        PathCase{"interface 01", UsbPath(u"0a66", u"01", u"0001"), true, -1, std::nullopt},
        PathCase{"interface 06", UsbPath(u"0aa2", u"06", u"0006"), true, -1, std::nullopt},
        PathCase{"product id not followed by &",
                 u"\\\\?\\usb#vid_7a3c&pid_0a66#6&1f2a3b4c&0&0000#{guid}", false, -1, std::nullopt},
        PathCase{"other vendor", UsbPath(u"0a66", u"00", u"0000", u"8086"), false, 0, "1f2a3b4c"},
        PathCase{"other product", UsbPath(u"0b07", u"02", u"0002"), false, 2, "1f2a3b4c"},
        PathCase{"DFU-mode product", u"\\\\?\\usb#vid_7a3c&pid_0a69#5&abc&0&1#{guid}", false, -1,
                 std::nullopt},
        PathCase{"no instance part", u"usb#vid_7a3c&pid_0a66&mi_00", true, 0, std::nullopt}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

// A match at index 0 is not counted. A leading x moves it to index 1 and it counts; in the third
// text the upper-case match at index 9 counts despite the one at the start. The last text carries
// a known product id, so the vendor rule alone refuses it.
TEST(DeviceIdentificationTest, VendorTextAtFirstCharacterDoesNotCount) {
  ZantoTools* tools = ZantoTools::GetInstance();
  EXPECT_FALSE(tools->ContainsVendorId(u"7a3c&pid_0a66&mi_00"));
  EXPECT_TRUE(tools->ContainsVendorId(u"x7a3c&pid_0a66&mi_00"));
  EXPECT_TRUE(tools->ContainsVendorId(u"7a3c#vid_7A3C"));
  EXPECT_FALSE(tools->isZanto_VID_PID(u"7a3c&pid_0a66&mi_00"));
}

TEST(DeviceIdentificationTest, GenerationListsSeparateTheProducts) {
  ZantoTools* tools = ZantoTools::GetInstance();
  const std::u16string gen10 = UsbPath(u"0aa1", u"04", u"0004");
  const std::u16string gen15 = UsbPath(u"0AA5", u"04", u"0004");
  EXPECT_TRUE(tools->ContainsProductId(gen10.c_str(), tools->Gen10ProductIds()));
  EXPECT_FALSE(tools->ContainsProductId(gen10.c_str(), tools->Gen15ProductIds()));
  EXPECT_TRUE(tools->ContainsProductId(gen15.c_str(), tools->Gen15ProductIds()));
  EXPECT_FALSE(tools->ContainsProductId(gen15.c_str(), tools->Gen10ProductIds()));
}

TEST(DeviceIdentificationTest, NullPathIsNoCamera) {
  ZantoTools* tools = ZantoTools::GetInstance();
  std::string key = "k";
  Device device = Device_RGB;
  EXPECT_FALSE(tools->isZanto_VID_PID(nullptr));
  EXPECT_FALSE(tools->parseDeviceID(nullptr, &key, &device));
  EXPECT_EQ(key, "k");
}

// The three answers are not derived from each other: Cam DPT is a camera name although neither the
// colour nor the depth test accepts it.
struct NameCase {
  std::u16string name;
  bool color;
  bool depth;
  bool camera;
};

class FriendlyNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FriendlyNameTest, Accepted) {
  const NameCase& c = GetParam();
  ZantoTools* tools = ZantoTools::GetInstance();
  EXPECT_EQ(tools->IsColorFriendlyName(c.name.c_str()), c.color);
  EXPECT_EQ(tools->IsDepthFriendlyName(c.name.c_str()), c.depth);
  EXPECT_EQ(tools->IsCameraFriendlyName(c.name.c_str()), c.camera);
}

// Spelling matters in places: Cam RGB passes and cam rgb does not, while the long name is taken
// with either Camera or camera. The long name without a suffix counts as depth. The en dash form
// is accepted with the trademark sign, but the plain hyphen form is refused.
INSTANTIATE_TEST_SUITE_P(
    Names, FriendlyNameTest,
    ::testing::Values(
        NameCase{u"Cam RGB", true, false, true}, NameCase{u"Cam DPT", false, false, true},
        NameCase{u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) RGB", true, false, true},
        NameCase{u"Kolva(R) Tessaview(TM) 3D camera RGB", true, false, true},
        NameCase{u"Kolva(R) Tessaview\u2122 3D Camera \u2013 RGB", true, false, true},
        NameCase{u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) Depth", false, true, true},
        NameCase{u"Kolva(R) Tessaview(TM) 3D camera", false, true, true},
        NameCase{u"cam rgb", false, false, false},
        NameCase{u"Kolva(R) Tessaview(TM) 3D Camera - RGB", false, false, false},
        NameCase{u"", false, false, false}),
    [](const auto& info) {
      // GoogleTest requires unique parameter names; the index guarantees that even if two names
      // reduce to the same readable text.
      return tstest::ReadableName(platform::Utf16ToUtf8(info.param.name)) + "_" +
             std::to_string(info.index);
    });

TEST(DeviceIdentificationTest, NullNameIsAcceptedByNoTest) {
  ZantoTools* tools = ZantoTools::GetInstance();
  EXPECT_FALSE(tools->IsColorFriendlyName(nullptr));
  EXPECT_FALSE(tools->IsDepthFriendlyName(nullptr));
  EXPECT_FALSE(tools->IsCameraFriendlyName(nullptr));
}

TEST(DeviceIdentificationTest, ResolutionTablesBothWays) {
  ZantoTools* tools = ZantoTools::GetInstance();
  struct Row {
    TSurfaceResolution resolution;
    int width, height;
  };
  const Row rows[] = {{Res_320x180, 320, 180},   {Res_320x240, 320, 240},
                      {Res_424x240, 424, 240},   {Res_640x240, 640, 240},
                      {Res_640x480, 640, 480},   {Res_640x360, 640, 360},
                      {Res_848x480, 848, 480},   {Res_960x540, 960, 540},
                      {Res_1280x720, 1280, 720}, {Res_1920x1080, 1920, 1080}};
  for (const Row& r : rows) {
    int w = 0, h = 0;
    EXPECT_EQ(tools->GetResolutionDimensions(r.resolution, w, h), zantoSuccess);
    EXPECT_EQ(w, r.width);
    EXPECT_EQ(h, r.height);
    // Reset for each row, so a result left over from the previous row cannot pass.
    TSurfaceResolution back = Res_None;
    EXPECT_EQ(tools->GetResolutionFromDimensions(r.width, r.height, back), zantoSuccess);
    EXPECT_EQ(back, r.resolution);
  }
  for (int bad : {0, 11, -1}) {
    int w = 7, h = 9;
    EXPECT_EQ(tools->GetResolutionDimensions(static_cast<TSurfaceResolution>(bad), w, h),
              zantoFailure);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 9);
  }
  TSurfaceResolution unchanged = Res_848x480;
  // Width and height are not interchangeable: 640 by 480 is in the table, 480 by 640 is not.
  EXPECT_EQ(tools->GetResolutionFromDimensions(480, 640, unchanged), zantoFailure);
  EXPECT_EQ(unchanged, Res_848x480);
}

TEST(DeviceIdentificationTest, PropertyToStreamType) {
  ZantoTools* tools = ZantoTools::GetInstance();
  const int colour[] = {1, 5, 11, 238};
  const int depth[] = {207, 208, 213,  214,  223,  224,  225,  226,  230, 231,
                       234, 235, 5004, 5005, 5007, 5008, 5009, 5013, 5020};
  // Many of these sit right beside accepted ids, such as 12 after 11 and 5006 between 5005 and
  // 5007, so replacing the exact ids with a plain range would fail here.
  const int neither[] = {0, 12, 204, 205, 215, 216, 217, 218, 221, 222, 232, 233, 236, 237, 5006};
  for (int p : colour)
    EXPECT_EQ(tools->PropertyToStreamType(static_cast<Property>(p)), CamType_Color) << p;
  for (int p : depth)
    EXPECT_EQ(tools->PropertyToStreamType(static_cast<Property>(p)), CamType_Depth) << p;
  for (int p : neither) {
    EXPECT_EQ(tools->PropertyToStreamType(static_cast<Property>(p)), CamType_NoneOrError) << p;
  }
}

TEST(DeviceIdentificationTest, ConcurrentFirstUseGivesOneInstance) {
  // Sized before the threads start, so each thread writes only its own element and nothing
  // reallocates; the elements are read after the joins.
  std::vector<ZantoTools*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = ZantoTools::GetInstance(); });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (ZantoTools* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(DeviceIdentificationTest, DestroyedInstanceIsMadeAgain) {
  ZantoTools* first = ZantoTools::GetInstance();
  ASSERT_NE(first, nullptr);
  // GetInstance must notice the deletion and build a new object. The two pointers are not
  // compared, since the new object may land at the old address; a working call on it is the proof.
  delete first;
  ZantoTools* second = ZantoTools::GetInstance();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->isZanto_VID_PID(UsbPath(u"0a66", u"00", u"0000").c_str()));
}

}  // namespace
