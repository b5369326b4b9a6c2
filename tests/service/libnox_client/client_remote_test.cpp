// The service client against the test server of the service's COM objects in another process:
// a camera read and streamed through the client, and a service that goes away between calls.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/winreg.h"
#include "platform/win32/modules.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"
#include "service/common/active_stream_client_base.h"
#include "service/common/image_wrapper.h"
#include "service/libnox_client/buffer_proxy.h"
#include "service/libnox_client/platform_client.h"
#include "tests/idl/com_registration.h"
#include "tests/service/com/server/objects_server_protocol.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

namespace {

using namespace objectsserver;

using remote::RegisterProxyStubs;

// Points the COM registration at a server executable, so that the client under test calls into a
// second process. The fixture registers it before each test and afterwards kills the process whose
// id it reads from a file. Streamed frames reach a checker through the handler's callback; it
// counts good planes by stream type and keeps the first error, while the test body polls the
// counts. Tests that stream let go of the stream before the device, and of both before the checker
// the callback refers to.
LSTATUS SetLocalServer() {
  // The quotes keep a path with spaces together as one program name in the command line.
  return remote::SetLocalServer(u"\"" + platform::Utf8ToUtf16(TS_OBJECTS_SERVER) + u"\"");
}

// Gives 0 when the file is missing or holds no number, so a caller can test for a positive id
// before signalling.
int ServerPid() {
  std::ifstream in(platform::SystemRoot() + "/" + kPidFile);
  int pid = 0;
  in >> pid;
  return pid;
}

// Finds each frame in its pool, through a buffer proxy mapped for it or through pool views, and
// checks every plane lies inside its buffer and carries the server's pixels.
class FrameChecker {
 public:
  explicit FrameChecker(bool pooled = false) : pooled_(pooled) {}
  void OnFrame(IJv3dBuffer* buffer, _JvSampleMetaData* meta) {
    if (!buffer || !meta) return Fail("no frame");
    // Declared outside the branch because start points into the proxy's mapping until the last
    // plane has been read.
    BufferProxy proxy;
    PoolViews::Frame frame;
    const unsigned char* start = nullptr;
    uint32_t size = 0;
    if (pooled_) {
      frame = views_.Find(buffer, *meta);
      start = frame.buffer;
      size = frame.size;
    } else {
      if (FAILED(proxy.Map(buffer))) return Fail("mapping");
      start = proxy.GetData(meta->bufId);
      size = proxy.BufferSize();
    }
    if (!start) return Fail("buffer id");
    if (meta->planes.vt != (VT_ARRAY | VT_VARIANT) || !meta->planes.parray) return Fail("planes");
    auto* items = static_cast<VARIANT*>(meta->planes.parray->pvData);
    for (ULONG i = 0; i < meta->planes.parray->rgsabound[0].cElements; ++i) {
      // The exact size match is what keeps the memcpy below inside the array.
      if (items[i].vt != (VT_ARRAY | VT_UI1) || !items[i].parray ||
          items[i].parray->rgsabound[0].cElements != sizeof(nox::ImageInfo)) {
        return Fail("plane record");
      }
      nox::ImageInfo info;
      std::memcpy(&info, items[i].parray->pvData, sizeof info);
      // Summed in 64 bits so that a large pitch times height does not wrap at 32. With both
      // offsets 0, pitch 640 and height 480 the end is 2112 + 307200 = 309312, which a buffer of
      // 309312 bytes passes and one of 309311 fails.
      const uint64_t end = 2112ull + meta->dataOffset + info.offset +
                           static_cast<uint64_t>(info.pitch) * info.height;
      // The signs are tested as well, because a negative offset or pitch becomes a huge unsigned
      // value in the sum and could wrap back below size.
      if (info.offset < 0 || info.pitch <= 0 || info.height <= 0 || end > size) {
        return Fail("plane outside its buffer");
      }
      const unsigned char* plane = start + 2112 + meta->dataOffset + info.offset;
      uint32_t number = 0;
      // The plane's first four bytes must equal the low 32 bits of its time stamp, which ties the
      // pixels to this very frame; the fifth must be the fill of its stream type.
      std::memcpy(&number, plane, 4);
      const uint8_t expected =
          info.streamType == QVRCapture::STREAM_TYPE_COLOR ? kColourFill : kDepthFill;
      if (number != static_cast<uint32_t>(info.timeStamp) || plane[4] != expected) {
        return Fail("pixels");
      }
      // Taken after the last Fail of the pass and released at its end, since Fail locks the same
      // non-recursive mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      ++found_[info.streamType];
    }
  }
  int Found(int streamType) {
    std::lock_guard<std::mutex> lock(mutex_);
    return found_[streamType];
  }
  std::string Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  void Fail(const char* what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_.empty()) error_ = what;
  }
  const bool pooled_;
  PoolViews views_;
  std::mutex mutex_;
  std::map<int, int> found_;
  std::string error_;
};

class ClientRemoteTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(RegisterProxyStubs(), S_OK);
    ASSERT_EQ(SetLocalServer(), 0);
  }
  void TearDown() override {
    // The check matters: kill with 0 would signal the test's own process group.
    if (const int pid = ServerPid(); pid > 0) kill(pid, SIGKILL);
    CoUninitialize();
  }
};

TEST_F(ClientRemoteTest, ReadsAndStreamsACameraOfTheService) {
  nox::com::PlatformClient platform(&CLSID_Jv3dCamera);
  ASSERT_EQ(platform.QueryDeviceNum(0), 1);
  std::shared_ptr<nox::CaptureDeviceBase> device = platform.GetDevice(0, 0);
  EXPECT_EQ(device->Name(), u"Kolva(R) Tessaview(TM) 3D Camera");
  EXPECT_EQ(device->GetDeviceInfo().deviceModel, 0x20000E);
  EXPECT_EQ(static_cast<int>(device->DeviceModel()), 0x20000E);
  const auto profiles = device->Profiles(false, nox::kClientPrioritySdk);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(device->QueryProperty(kProperty), kPropertyValue);
  device->SetProperty(kProperty, 0.75f);
  EXPECT_EQ(device->QueryProperty(kProperty), 0.75f);
  const auto projection = device->GetSerializedProjectionData();
  ASSERT_EQ(projection.size(), static_cast<size_t>(kProjectionSize));
  EXPECT_EQ(projection[3], 21);

  FrameChecker checker;
  auto handler = std::make_shared<nox::StreamClientHandler>();
  handler->bufferCallback = [&](IJv3dBuffer* b, _JvSampleMetaData* m) { checker.OnFrame(b, m); };
  handler->flagCallback = [](_Jv3dBufferFlag) {};
  nox::StreamStartParameters parameters;
  parameters.handler = handler;
  parameters.clientId = 7;
  parameters.priority = nox::kClientPrioritySdk;
  parameters.profileSet.profiles = profiles;
  auto stream = device->AddClient(parameters);
  EXPECT_TRUE(tstest::Eventually(
      [&] {
        return checker.Found(QVRCapture::STREAM_TYPE_COLOR) >= 20 &&
               checker.Found(QVRCapture::STREAM_TYPE_DEPTH) >= 20;
      },
      10000));
  // The counts cover good planes alone, so a bad one among them shows up only here.
  EXPECT_EQ(checker.Error(), "");
  stream->Shutdown();
  stream.reset();
  device.reset();
}

TEST_F(ClientRemoteTest, AServiceRestartedBetweenCallsIsRecreatedOnce) {
  nox::com::PlatformClient platform(&CLSID_Jv3dCamera);
  std::shared_ptr<nox::CaptureDeviceBase> device = platform.GetDevice(0, 0);
  // Read once the client has reached the service, as COM starts the process on demand.
  const int first = ServerPid();
  ASSERT_GT(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  EXPECT_EQ(platform.QueryDeviceNum(0), 1);  // the next platform call retries once
  EXPECT_NE(ServerPid(), first);
  try {
    device->Name();  // made before: it does not follow the new service
    ADD_FAILURE() << "the old device answered";
  } catch (const kolva::win32::Win32Exception& e) {
    // The low 16 bits hold the error code whether it comes plain or wrapped in an HRESULT:
    // 0x800706BA & 0xFFFF is 0x06BA, which is 1722.
    EXPECT_EQ(e.Code() & 0xFFFF, 1722u) << e.what();
  }
  EXPECT_EQ(platform.GetDevice(0, 0)->Name(), u"Kolva(R) Tessaview(TM) 3D Camera");
}

TEST_F(ClientRemoteTest, ThreadsShareOneDeviceWhileFramesArriveAndThenMeetAGoneService) {
  nox::com::PlatformClient platform(&CLSID_Jv3dCamera);
  std::shared_ptr<nox::CaptureDeviceBase> device = platform.GetDevice(0, 0);
  FrameChecker checker(true);
  auto handler = std::make_shared<nox::StreamClientHandler>();
  handler->bufferCallback = [&](IJv3dBuffer* b, _JvSampleMetaData* m) { checker.OnFrame(b, m); };
  handler->flagCallback = [](_Jv3dBufferFlag) {};
  nox::StreamStartParameters parameters;
  parameters.handler = handler;
  parameters.clientId = 9;
  parameters.priority = nox::kClientPrioritySdk;
  parameters.profileSet.profiles = device->Profiles(false, nox::kClientPrioritySdk);
  auto stream = device->AddClient(parameters);

  constexpr int kThreads = 4;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the threads run; the rest is shared by
    // reference and outlives the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        try {
          if (device->QueryProperty(kProperty) != kPropertyValue) ++failures;
          if (device->Name().empty()) ++failures;
          if (device->GetDeviceInfo().deviceModel != 0x20000E) ++failures;
          if (t == 0) device->QueryDeviceStreamingInfo();
        } catch (...) {
          // An exception leaving a thread function would end the whole process, so it is counted
          // instead, and the rest of that pass is skipped.
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(tstest::Eventually(
      [&] {
        return checker.Found(QVRCapture::STREAM_TYPE_COLOR) >= 20 &&
               checker.Found(QVRCapture::STREAM_TYPE_DEPTH) >= 20;
      },
      20000));
  EXPECT_EQ(checker.Error(), "");
  // With stream and device released before the kill, the platform client is the one left to meet
  // the gone service.
  stream->Shutdown();
  stream.reset();
  device.reset();

  ASSERT_EQ(kill(ServerPid(), SIGKILL), 0);
  threads.clear();
  std::atomic<int> counted{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      try {
        // Several threads may find the service gone at the same moment, yet each must still get
        // the answer 1.
        if (platform.QueryDeviceNum(0) == 1) ++counted;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counted.load(), kThreads);
}

}  // namespace
