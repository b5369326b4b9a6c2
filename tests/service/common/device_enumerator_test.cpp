// The walk over a SetupAPI device list with the device nodes of camsim running in another
// process: every present device, its hardware ids and friendly name, the end of the list.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "service/common/win32_helpers.h"
#include "tests/support/camsim_process.h"
#include "tests/support/test_support.h"

namespace {

using kolva::win32::DeviceEnumerator;
using kolva::win32::DeviceInfo;
using kolva::win32::Win32Exception;

// Runs DeviceEnumerator over nodes published by a camsim server. The fixture starts the server
// before each test and stops it afterwards, so a test begins without cameras and adds the ones it
// needs. The device list must be taken after that, because SetupAPI fills it at the call. Walk
// then drains the enumerator into Nodes for comparison. The invalid-handle test stands outside the
// fixture and needs no server.
struct Node {
  std::u16string hardwareIds;
  std::u16string friendlyName;
};

// The class GUID may be null only because DIGCF_ALLCLASSES is set. The tests hand the list
// straight to a DeviceEnumerator and never destroy it themselves.
HDEVINFO AllPresent() {
  return SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
}

// Takes the enumerator by reference and leaves it at its end, so a caller can go on to test what
// Next returns after the last device.
std::vector<Node> Walk(DeviceEnumerator& devices) {
  std::vector<Node> nodes;
  while (std::unique_ptr<DeviceInfo> device = devices.Next()) {
    nodes.push_back({device->GetRegistryProperty(SPDRP_HARDWAREID),
                     device->GetRegistryProperty(SPDRP_FRIENDLYNAME)});
  }
  return nodes;
}

class DeviceEnumeratorTest : public testing::Test {
 protected:
  void SetUp() override {
    camsim_ = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
  }
  // Runs even when an ASSERT has left the test body early, and while camsim_ is still held, since
  // the fixture's members are destroyed only after TearDown.
  void TearDown() override { tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop"); }

  std::unique_ptr<tstest::ChildProcess> camsim_;
};

TEST_F(DeviceEnumeratorTest, WalksEveryFunctionOfTheCamera) {
  tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
  DeviceEnumerator devices(AllPresent());
  const std::vector<Node> nodes = Walk(devices);
  // The composite device and its colour, depth and hardware-monitor functions.
  ASSERT_EQ(nodes.size(), 4u);
  // A set, because the order of the nodes is not part of the expectation.
  std::set<std::u16string> names;
  int firstInterface = 0;
  for (const Node& node : nodes) {
    EXPECT_NE(node.hardwareIds.find(u"VID_7A3C&PID_0A66"), std::u16string::npos);
    // A multi-string: each id NUL-terminated, the list ended by one more NUL.
    ASSERT_GE(node.hardwareIds.size(), 2u);
    EXPECT_EQ(node.hardwareIds.substr(node.hardwareIds.size() - 2), std::u16string(2, u'\0'));
    // The id without the revision is the second string: found only past the first NUL.
    if (node.hardwareIds.find(u"PID_0A66&MI_00") != std::u16string::npos) {
      ++firstInterface;
      EXPECT_GT(node.hardwareIds.find(u"PID_0A66&MI_00"), node.hardwareIds.find(u'\0'));
    }
    // c_str() cuts the name at its NUL. The property text includes its terminator, and with it the
    // name would not equal the literals below.
    names.insert(node.friendlyName.c_str());
  }
  EXPECT_EQ(firstInterface, 1);
  EXPECT_EQ(names, (std::set<std::u16string>{
                       u"USB Composite Device",
                       u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) RGB",
                       u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) Depth",
                       u"Kolva\u00ae Tessaview\u2122 3D Camera Hardware Monitor",
                   }));
}

TEST_F(DeviceEnumeratorTest, FriendlyNameKeepsItsTerminator) {
  tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
  DeviceEnumerator devices(AllPresent());
  const std::unique_ptr<DeviceInfo> device = devices.Next();
  ASSERT_NE(device, nullptr);
  const std::u16string name = device->GetRegistryProperty(SPDRP_FRIENDLYNAME);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.back(), u'\0');
  // The first NUL is also the last character, so there is exactly one: a three-letter name has
  // size 4 and its NUL at index 3.
  EXPECT_EQ(name.find(u'\0'), name.size() - 1);
}

TEST_F(DeviceEnumeratorTest, TwoCamerasGiveEightNodes) {
  tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
  tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
  DeviceEnumerator devices(AllPresent());
  // Two cameras of the same product are not merged by their equal hardware ids: 2 times 4 nodes.
  EXPECT_EQ(Walk(devices).size(), 8u);
}

TEST_F(DeviceEnumeratorTest, EndOfTheListStaysTheEnd) {
  tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
  DeviceEnumerator devices(AllPresent());
  EXPECT_EQ(Walk(devices).size(), 4u);
  // Past the end Next keeps returning null; it neither starts over nor throws.
  EXPECT_EQ(devices.Next(), nullptr);
  EXPECT_EQ(devices.Next(), nullptr);
}

TEST_F(DeviceEnumeratorTest, EmptyListEndsAtOnce) {
  DeviceEnumerator devices(AllPresent());
  EXPECT_EQ(devices.Next(), nullptr);
  EXPECT_EQ(devices.Next(), nullptr);
}

TEST_F(DeviceEnumeratorTest, PropertyTheDeviceLacksIsEmpty) {
  tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
  DeviceEnumerator devices(AllPresent());
  const std::unique_ptr<DeviceInfo> device = devices.Next();
  ASSERT_NE(device, nullptr);
  constexpr DWORD kSpdrpCapabilities = 0x0F;  // never reported by the camera's nodes
  // The comparison counts length, so a lone terminator would fail here: a missing property gives
  // no characters at all.
  EXPECT_EQ(device->GetRegistryProperty(kSpdrpCapabilities), u"");
}

TEST(DeviceEnumeratorInvalidTest, InvalidHandleThrowsWithItsError) {
  // Construction lies outside the try block, so it has to accept the bad handle; the error is
  // reported by Next.
  DeviceEnumerator devices(INVALID_HANDLE_VALUE);
  // The second round shows that the failure repeats and does not turn into a null end of list.
  for (int call = 0; call < 2; ++call) {
    try {
      devices.Next();
      ADD_FAILURE() << "no exception";
    } catch (const Win32Exception& e) {
      EXPECT_EQ(e.Code(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
      EXPECT_EQ(e.ApiName(), "");
      // rfind from position 0 tests for a prefix: with an empty call name the text starts at the
      // parenthesis, without a colon before it. The system's wording after it is left open.
      EXPECT_EQ(std::string(e.what()).rfind("(error 0x6)", 0), 0u) << e.what();
    }
  }
}

}  // namespace
