// The multi-camera service's camera family over the hardware library: what it lists, what it
// drops, how it names and orders the cameras. The hardware library's camera object is replaced
// in this program by a scripted one: its constructor, count and list calls below are this
// program's own, so the plugin's calls reach them and no device manager starts.
#include "service/host/zanto_multi_cam_plugin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/service/capturing_logger.h"

namespace {

// What the scripted camera object answers next.
struct Script {
  int count = 0;
  Zanto::TZANTO_STATUS listStatus = Zanto::zantoSuccess;
  std::vector<std::pair<std::string, std::u16string>> cameras;  // identifier, colour name
  int listCalls = 0;
};
Script g_script;

}  // namespace

namespace Zanto {

CZANTO_DLL::CZANTO_DLL() : m_selectedIndex(0) {}

int CZANTO_DLL::GetNumberOfConnectedZANTODevices() { return g_script.count; }

TZANTO_STATUS CZANTO_DLL::GetListOfZANTODevices(TZANTODeviceDetails* list) {
  ++g_script.listCalls;
  for (size_t i = 0; i < g_script.cameras.size() && static_cast<int>(i) < g_script.count; ++i) {
    const auto& [id, name] = g_script.cameras[i];
    std::strncpy(list[i].DeviceID, id.c_str(), sizeof list[i].DeviceID - 1);
    std::copy(name.begin(), name.end(), list[i].ColorDevice.FriendlyName);
  }
  return g_script.listStatus;
}

}  // namespace Zanto

namespace {

struct LoggedEvent {
  std::u16string text;
  WORD type;
};

class ZantoMultiCamPluginTest : public ::testing::Test {
 protected:
  ~ZantoMultiCamPluginTest() override { g_script = {}; }

  std::vector<Zanto::TZANTODeviceDetails> List() {
    return plugin.GetCamerasDetails([this](std::u16string text, WORD type) {
      events.push_back({std::move(text), type});
    });
  }
  static std::vector<std::string> Ids(const std::vector<Zanto::TZANTODeviceDetails>& details) {
    std::vector<std::string> ids;
    for (const auto& d : details) ids.emplace_back(d.DeviceID);
    return ids;
  }

  tstest::CapturingLogger log{qvrlog::kDebug};
  zanto::MultiCamServicePlugin plugin;
  std::vector<LoggedEvent> events;
};

// A refused listing is a warning and an error entry of the event log with the status's name, and
// no camera: the service then removes every camera it knows.
TEST_F(ZantoMultiCamPluginTest, ARefusedListingIsLoggedAndListsNothing) {
  g_script.count = 2;
  g_script.cameras = {{"cam-a", u"Colour A"}, {"cam-b", u"Colour B"}};
  g_script.listStatus = Zanto::zantoDeviceNotConnected;
  EXPECT_TRUE(List().empty());
  const std::string text = "Failed to get list of ZANTO devices: zantoDeviceNotConnected (1130)";
  std::vector<std::string> warnings;
  for (const auto& r : log.Records()) {
    if (r.level == qvrlog::kWarn) warnings.push_back(r.message);
  }
  EXPECT_EQ(warnings, std::vector<std::string>{text});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, platform::Utf8ToUtf16(text));
  EXPECT_EQ(events[0].type, 1) << "an error entry";
}

// No camera counted: no list call, nothing logged.
TEST_F(ZantoMultiCamPluginTest, NoCameraMeansNoListCall) {
  g_script.listStatus = Zanto::zantoFailure;
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(g_script.listCalls, 0);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(log.Records().empty());
}

// A record without an identifier can be neither kept apart from the others nor matched again:
// it is dropped, and the rest keep their order.
TEST_F(ZantoMultiCamPluginTest, RecordsWithoutAnIdentifierAreDropped) {
  g_script.count = 4;
  g_script.cameras = {{"cam-b", u"B"}, {"", u"no id"}, {"cam-a", u"A"}, {"", u"none either"}};
  EXPECT_EQ(Ids(List()), (std::vector<std::string>{"cam-b", "cam-a"}));
  EXPECT_TRUE(events.empty());
}

TEST_F(ZantoMultiCamPluginTest, NamesACameraByItsColourInterfaceAndIdentifier) {
  g_script.count = 1;
  g_script.cameras = {{"6&1a2b3c&0", u"Tessaview Colour \u00e9"}};
  const auto listed = List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(plugin.CameraDetailsToString(listed[0]), "Tessaview Colour \xc3\xa9 - 6&1a2b3c&0");
}

// Identifiers order as texts of unsigned bytes, a prefix first; equal ones are one camera.
struct OrderCase {
  const char* first;
  const char* second;
  bool before;
};
class ZantoMultiCamPluginOrder : public ZantoMultiCamPluginTest,
                                 public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ZantoMultiCamPluginOrder, ComparesIdentifiersAsUnsignedBytes) {
  const OrderCase& c = GetParam();
  Zanto::TZANTODeviceDetails a;
  Zanto::TZANTODeviceDetails b;
  std::strncpy(a.DeviceID, c.first, sizeof a.DeviceID - 1);
  std::strncpy(b.DeviceID, c.second, sizeof b.DeviceID - 1);
  EXPECT_EQ(plugin.CompareCameraDetails(a, b), c.before);
}

INSTANTIATE_TEST_SUITE_P(Identifiers, ZantoMultiCamPluginOrder,
                         ::testing::Values(OrderCase{"a", "b", true}, OrderCase{"b", "a", false},
                                           OrderCase{"ab", "abc", true},
                                           OrderCase{"abc", "ab", false},
                                           OrderCase{"same", "same", false},
                                           // a byte above 0x7F comes after every ASCII byte
                                           OrderCase{"cam\x7f", "cam\x80", true},
                                           OrderCase{"cam\xe9", "cam~", false}));

}  // namespace
