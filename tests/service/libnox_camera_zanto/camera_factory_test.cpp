// The camera factory: the case-blind id test over multi-strings, presence and location with
// camsim's device nodes in another process, the constants, and the completion of profile lists.
#include "service/libnox_camera_zanto/camera_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <cstdio>
#include <set>
#include <vector>

#include "camsim/simulator.h"
#include "core/qvr_ids.h"
#include "platform/device/client.h"
#include "service/common/exceptions.h"
#include "service/libnox_camera_zanto/camera_model.h"
#include "tests/support/camsim_process.h"
#include "tests/support/test_support.h"

namespace {

TEST(CameraFactoryTest, ContainsNoCase) {
  struct Case {
    std::u16string text;
    std::string needle;
    bool found;
  };
  const Case cases[] = {
      {u"USB\\VID_7A3C&PID_0A66&REV_0100&MI_00", "VID_7A3C&PID_0A66", true},
      {u"usb\\vid_7a3c&pid_0a66&mi_02", "VID_7A3C&PID_0A66", true},
      {u"usb\\vid_7a3c&pid_0a66&mi_02", "mi_02", true},
      // The second string of a multi-string is searched too.
      {std::u16string(u"USB\\VID_1234\0USB\\VID_7A3C&PID_0A66&MI_00", 41), "MI_00", true},
      // Only the low 8 bits of a wide character count: U+0156 reads as 'V'.
      {u"\u0156ID_7A3C&PID_0A66", "VID_7A3C&PID_0A66", true},
      {u"USB\\VID_7A3C&PID_0A67", "VID_7A3C&PID_0A66", false},
      {u"", "VID_7A3C&PID_0A66", false},
      {u"", "", true},
      {u"anything", "", true},
      // The needle's case does not matter either.
      {u"USB\\VID_7A3C&PID_0A66&REV_0100&MI_00", "vid_7a3c&pid_0a66", true},
      // NULs split the strings of a multi-string: no match runs across one, and a wide
      // character whose low byte is 0 reads as one.
      {std::u16string(u"USB\\VID_7A3C\0&PID_0A66", 23), "VID_7A3C&PID_0A66", false},
      {u"VID_7A3C\u0100&PID_0A66", "VID_7A3C&PID_0A66", false},
      {std::u16string(u"\0\0MI_00\0", 8), "MI_00", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zanto::ContainsNoCase(c.text, c.needle), c.found) << c.needle;
  }
  zanto::Camera camera;
  EXPECT_FALSE(camera.IsCameraDevicePath(u""));
  EXPECT_TRUE(camera.IsCameraDevicePath(u"\\\\?\\usb#vid_7a3c&pid_0a66&mi_00#6&1f2a"));
}

TEST(CameraFactoryTest, ConstantsAndTheStreamPinManager) {
  zanto::Camera camera;
  EXPECT_EQ(camera.QueryImplementationId(), 0x564A4E5Au);  // 'Z' 'N' 'J' 'V', first lowest
  EXPECT_EQ(camera.QueryImplementationId(), kZantoImplementationId);
  const GUID& id = camera.QueryServiceClassId();
  EXPECT_EQ(id.Data1, 0x9BEB6E81u);
  EXPECT_EQ(id.Data4[7], 0x8F);
  EXPECT_EQ(camera.ReservedQuery(), 0);
  EXPECT_FALSE(camera.SupportsPlatformCamera());  // this model has none
  // Without a session there is no projection to make.
  EXPECT_THROW(camera.CreateProjection(nullptr, nullptr, 0), nox::CameraException);
  EXPECT_NE(camera.CreateStreamPinManager(nullptr), nullptr);
}

nox::DeviceProfiles ByType(const std::vector<nox::ProfileInfo>& list) {
  nox::DeviceProfiles out;
  for (const nox::ProfileInfo& p : list) out[p.streamType].push_back(p);
  return out;
}

TEST(CameraFactoryTest, CompleteProfiles) {
  using P = nox::ProfileInfo;
  const P colour(QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, 30, 640, 480);
  const P colour2(QVRImage::PIXEL_FORMAT_RGB32, QVRCapture::STREAM_TYPE_COLOR, 30, 1920, 1080);
  const P depth(QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 60, 640, 480);
  const P ir(QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, 30, 640, 240);
  const P relative(QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE, QVRCapture::STREAM_TYPE_IR, 60, 640, 480);
  OSVERSIONINFOW windows7{};
  windows7.dwMajorVersion = 6;
  windows7.dwMinorVersion = 1;
  struct Case {
    const char* name;
    nox::DeviceProfiles input;
    std::map<int, size_t> sizes;  // every key of the result and its number of sets
  };
  const Case cases[] = {
      {"the 32-profile table",
       ByType(zanto::M410StreamProfiles(windows7)),
       {{1, 27}, {2, 2}, {3, 54}, {4, 3}, {5, 81}, {6, 2}, {7, 54}}},
      {"colour and depth: infrared derived",
       {{1, {colour, colour2}}, {2, {depth}}},
       {{1, 2}, {2, 1}, {3, 2}, {4, 1}, {5, 2}, {6, 1}, {7, 2}}},
      {"relative infrared alone: no depth derived",
       {{1, {colour}}, {4, {relative}}},
       {{1, 1}, {4, 1}, {5, 1}, {7, 0}}},
      {"infrared alone: depth derived", {{4, {ir}}}, {{2, 1}, {4, 1}, {6, 1}}},
      // Nothing to derive from: no invented profile.
      {"colour alone", {{1, {colour}}}, {{1, 1}, {7, 0}}},
      {"nothing", {}, {}},
  };
  zanto::Camera camera;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nox::ProfileSets sets = camera.CompleteProfiles(c.input);
    std::map<int, size_t> sizes;
    for (const auto& [key, list] : sets) sizes[key] = list.size();
    EXPECT_EQ(sizes, c.sizes);
  }
  // Derived members: the infrared of a depth set comes from the depth profile.
  const nox::ProfileSets sets = camera.CompleteProfiles({{1, {colour}}, {2, {depth}}});
  const std::vector<P>& pair = sets.at(6).at(0);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[1].format, QVRImage::PIXEL_FORMAT_Y8);
  EXPECT_EQ(pair[1].fps, 60);
  EXPECT_EQ(pair[1].width, 640);
  EXPECT_EQ(pair[1].preset, 15);
  EXPECT_EQ(sets.at(7).at(0).size(), 3u);
  EXPECT_EQ(sets.at(7).at(0)[0].streamType, QVRCapture::STREAM_TYPE_COLOR);
}

// camsim's device nodes in another process.
class CameraPresenceTest : public testing::Test {
 protected:
  void SetUp() override {
    camsim_ = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
  }
  void TearDown() override { tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop"); }
  std::unique_ptr<tstest::ChildProcess> camsim_;
};

TEST_F(CameraPresenceTest, FourNodesAndTheColourInterfacesLocation) {
  zanto::Camera camera;
  EXPECT_EQ(camera.AllCamerasExist(), nullptr);
  const std::string id = tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
  auto hardware = camera.AllCamerasExist();
  ASSERT_NE(hardware, nullptr);
  EXPECT_EQ(hardware->QueryPldBuffer().panel, 4);  // front, from camsim's _PLD buffer

  // A colour node without a location: panel 6 (unknown), not a made-up one.
  tstest::RunCamsim(CAMSIM_EXECUTABLE, "state " + id + " pld \"\"");
  tstest::RunCamsim(CAMSIM_EXECUTABLE, "unplug " + id);
  tstest::RunCamsim(CAMSIM_EXECUTABLE, "plug " + id);
  hardware = camera.AllCamerasExist();
  ASSERT_NE(hardware, nullptr);
  EXPECT_EQ(hardware->QueryPldBuffer().panel, 6);
}

// camsim in this process, on the test clock: a camera whose parts arrive one by one, and two
// cameras whose colour interfaces both carry a location.
class CameraPresenceInProcessTest : public testing::Test {
 protected:
  // Only the cameras a test adds: none kept in the system root by an earlier test.
  void SetUp() override {
    for (const std::string& camera : sim.model().CameraIds()) {
      std::string error;
      ASSERT_TRUE(sim.model().RemoveCamera(camera, &error)) << error;
    }
  }
  // The number of present nodes of the camera (its USB device and its interfaces' nodes).
  static size_t Nodes(const std::string& camera) {
    std::set<std::string> nodes;
    for (const auto& r : platform::device::ListInterfaces()) {
      if (r.camera == camera) nodes.insert(r.instanceId);
    }
    return nodes.size();
  }
  // A location buffer on panel `panel`, the rest as camsim has it.
  static std::string Pld(int panel) {
    char byte8[3];
    std::snprintf(byte8, sizeof byte8, "%02x", panel << 3);
    return "8200000000000000" + std::string(byte8) + std::string(22, '0');
  }
  // The panels of the colour nodes that carry a location, in enumeration order (a node comes
  // where its first interface is listed).
  static std::vector<int> ColourPanels() {
    std::vector<int> panels;
    std::set<std::string> nodes;
    for (const auto& r : platform::device::ListInterfaces()) {
      if (r.interfaceNumber != 0 || !nodes.insert(r.instanceId).second) continue;
      if (r.pld.size() > 8) panels.push_back((r.pld[8] >> 3) & 7);
    }
    return panels;
  }
  void Set(const std::string& camera, const std::string& key, const std::string& value) {
    std::string error;
    ASSERT_TRUE(sim.model().SetState(camera, key, value, &error)) << error;
  }
  tstest::TestClockScope clock;
  camsim::Simulator sim;
};

TEST_F(CameraPresenceInProcessTest, ThreeNodesAreNoCameraFourAre) {
  const std::string camera = sim.AddCamera(0x0A66);
  sim.Unplug(camera);
  Set(camera, "arrival_order", "color,depth,hwm");
  Set(camera, "arrival_delay_ms", "1000");
  sim.Plug(camera);
  zanto::Camera factory;
  const size_t expected[] = {2, 3, 4};  // the USB device comes with the colour part
  for (size_t step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    if (step > 0) {
      ASSERT_TRUE(clock.WaitForPendingWaits());
      clock.Advance(1000);
      ASSERT_TRUE(tstest::Eventually([&] { return Nodes(camera) == expected[step]; }, 5000, 1));
    }
    ASSERT_EQ(Nodes(camera), expected[step]);
    auto hardware = factory.AllCamerasExist();
    EXPECT_EQ(hardware != nullptr, expected[step] >= 4);
    if (hardware) {
      EXPECT_EQ(hardware->QueryPldBuffer().panel, 4);
    }
  }
}

TEST_F(CameraPresenceInProcessTest, TheLaterColourInterfacesLocationWins) {
  const std::string first = sim.AddCamera(0x0A66);
  const std::string second = sim.AddCamera(0x0A66);
  // A camera's nodes carry what its state says when it arrives.
  auto replug = [&](const std::string& camera) {
    sim.Unplug(camera);
    sim.Plug(camera);
  };
  Set(first, "pld", Pld(1));
  Set(second, "pld", Pld(2));
  replug(first);
  replug(second);
  std::vector<int> panels = ColourPanels();
  ASSERT_EQ(panels.size(), 2u);
  auto hardware = zanto::Camera().AllCamerasExist();
  ASSERT_NE(hardware, nullptr);
  EXPECT_EQ(hardware->QueryPldBuffer().panel, panels.back());

  // A later colour node without a location leaves the earlier one's.
  const std::string later = panels.back() == 1 ? first : second;
  Set(later, "pld", "");
  replug(later);
  panels = ColourPanels();
  ASSERT_EQ(panels.size(), 1u);
  hardware = zanto::Camera().AllCamerasExist();
  ASSERT_NE(hardware, nullptr);
  EXPECT_EQ(hardware->QueryPldBuffer().panel, panels.back());
}

}  // namespace
