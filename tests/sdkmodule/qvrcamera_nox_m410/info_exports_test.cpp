// The module's information exports over the older camera library and a camsim camera in another
// process: count, selection, the report, the OEM property and the refusals. Each case runs in a
// process of its own, so the library's process-wide state starts fresh.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/qvr_status.h"
#include "platform/win32/strings.h"
#include "sdkmodule/qvrcamera_nox_m410/info_exports.h"
#include "tests/support/camsim_process.h"

#if defined(__SANITIZE_THREAD__)
// The information exports keep their hardware-library object for the life of the process, as the
// module does in an application; its threads end with the process, which ThreadSanitizer would
// otherwise report as leaked.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }
#endif

namespace {

constexpr int kOemIdProperty = 0x30874A47;

class InfoExportsTest : public testing::Test {
 protected:
  void SetUp() override {
    camsim_ = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
  }
  void TearDown() override { tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop"); }
  void AddCamera() {
    const std::string id = tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "state " + id + " firmware_version 2.60.0.0");
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "state " + id + " oem_id 0x00030005");
  }
  std::unique_ptr<tstest::ChildProcess> camsim_;
};

std::vector<std::string> Entries(const char16_t* report) {
  std::vector<std::string> entries;
  std::u16string text(report);
  size_t start = 0;
  for (size_t at; (at = text.find(u'\x0001', start)) != std::u16string::npos; start = at + 1) {
    entries.push_back(platform::Utf16ToUtf8(text.substr(start, at - start)));
  }
  return entries;
}

TEST_F(InfoExportsTest, WithoutCameraEveryQueryFailsAsInitFailed) {
  EXPECT_EQ(Info_GetNumberDevices(), 0);
  EXPECT_EQ(Info_SelectDevice(0), QVR_STATUS_INIT_FAILED);
  std::vector<char16_t> buffer(4096, u'#');
  EXPECT_EQ(Info_QueryGVD(buffer.data(), static_cast<int>(buffer.size())), QVR_STATUS_INIT_FAILED);
  int value = 7;
  EXPECT_EQ(Info_QueryProperty(kOemIdProperty, &value), QVR_STATUS_INIT_FAILED);
  EXPECT_EQ(value, 7);
}

TEST_F(InfoExportsTest, SelectsReportsAndReadsTheOemId) {
  AddCamera();
  ASSERT_EQ(Info_GetNumberDevices(), 1);
  struct Selection {
    int index;
    int status;
  };
  for (const Selection& s : {Selection{-1, QVR_STATUS_INIT_FAILED},
                             Selection{1, QVR_STATUS_INIT_FAILED}, Selection{0, 0}}) {
    EXPECT_EQ(Info_SelectDevice(s.index), s.status) << s.index;
  }
  std::vector<char16_t> buffer(8192, u'#');
  ASSERT_EQ(Info_QueryGVD(buffer.data(), static_cast<int>(buffer.size())), 0);
  const std::vector<std::string> entries = Entries(buffer.data());
  ASSERT_EQ(entries.size(), 45u);
  EXPECT_EQ(entries[2], "Device connected: true");
  EXPECT_EQ(entries[11], "FW version: 2.60.0.0");
  EXPECT_EQ(entries[39], "OemId: 3.5");

  int value = -1;
  EXPECT_EQ(Info_QueryProperty(kOemIdProperty + 1, &value), QVR_STATUS_PARAM_UNSUPPORTED);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(Info_QueryProperty(kOemIdProperty, &value), 0);
  EXPECT_EQ(value, 0x00030005);
}

// Refusals that touch nothing: no pointer to write through, or no room for a character.
TEST_F(InfoExportsTest, RefusesNullPointersAndTinyBuffers) {
  AddCamera();
  EXPECT_EQ(Info_QueryGVD(nullptr, 100), QVR_STATUS_HANDLE_INVALID);
  EXPECT_EQ(Info_QueryProperty(kOemIdProperty, nullptr), QVR_STATUS_HANDLE_INVALID);
  struct Tiny {
    int capacity;
    char16_t first;
  };
  for (const Tiny& t : {Tiny{0, u'#'}, Tiny{1, u'\0'}, Tiny{-5, u'#'}}) {
    char16_t buffer[2] = {u'#', u'#'};
    EXPECT_EQ(Info_QueryGVD(buffer, t.capacity), QVR_STATUS_ITEM_UNAVAILABLE) << t.capacity;
    EXPECT_EQ(buffer[0], t.first) << t.capacity;
    EXPECT_EQ(buffer[1], u'#') << t.capacity;
  }
  char16_t small[40];
  EXPECT_EQ(Info_QueryGVD(small, 40), QVR_STATUS_ITEM_UNAVAILABLE);
}

}  // namespace
