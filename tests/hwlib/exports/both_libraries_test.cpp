// Both generations' libraries in one process: camsim serves a generation-1.5 and a
// generation-1.0 camera from a process of its own, and this process streams depth from each
// through a module linked against that generation's library alone. Both libraries export the
// same class names; each module's calls must reach its own library's code, and each library's
// calls its own, whichever library the process loaded first.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/device/client.h"
#include "tests/hwlib/exports/streamer.h"
#include "tests/support/camsim_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kFrames = 5;
constexpr int kFrameTimeoutMs = 20000;
constexpr unsigned kDepthBytes = 640 * 480 * 2;

int Camsim(const std::string& args) { return tstest::RunCamsim(CAMSIM_EXECUTABLE, args).code; }

std::string FileName(const char* path) {
  const std::string text(path);
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

void ExpectStreamed(const StreamerReport& r, const char* library) {
  SCOPED_TRACE(library);
  EXPECT_EQ(library, FileName(r.objectFile)) << "the camera object was made by " << r.objectFile;
  EXPECT_GE(r.cameras, 1);
  EXPECT_EQ(0, r.selected);
  EXPECT_EQ(0, r.init);
  EXPECT_EQ(0, r.registered);
  EXPECT_EQ(kFrames, r.frames);
  EXPECT_EQ(kDepthBytes, r.depthBytes);
  EXPECT_EQ(0, r.unregistered);
  EXPECT_EQ(0, r.closed);
}

class BothLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    camsim_ = std::make_unique<tstest::ChildProcess>(
        tstest::StartCamsimServer(CAMSIM_EXECUTABLE, {"--cameras", "1"}, &tstest::CamsimServes));
    ASSERT_EQ(0, Camsim("add 0A66"));
  }
  void TearDown() override { Camsim("stop"); }

  std::unique_ptr<tstest::ChildProcess> camsim_;
};

TEST_F(BothLibraries, EachStreamsFromACameraOfItsGenerationWhileTheOtherLives) {
  Zanto15Begin();
  ZantoDllBegin();
  StreamerReport current;
  Zanto15Stream(kFrames, kFrameTimeoutMs, &current);
  StreamerReport older;
  ZantoDllStream(kFrames, kFrameTimeoutMs, &older);
  // The older library first this time: neither depends on the other's order.
  ZantoDllEnd();
  Zanto15End();
  ExpectStreamed(current, "ZANTO1_5.so");
  ExpectStreamed(older, "ZANTO_DLL.so");
}

}  // namespace
