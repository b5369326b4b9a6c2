// The stream pipeline end to end over the real binding, with a camsim camera in another process:
// three clients share the camera and every frame lies in the pool section it names, as a second
// process mapping that section by name reads it; pins rebuild as clients leave; the five SDK
// places hold against a sixth while a bridge client still gets in; an unplug mid-stream tells
// every client and takes the pins down without a hang; pause and resume around a suspend bring
// the same clients their frames back with the camera's saved properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/win32/internal.h"
#include "platform/win32/windows.h"
#include "service/common/active_stream_client_base.h"
#include "service/libnox/capture_device.h"
#include "service/common/exceptions.h"
#include "service/libnox/frame_buffer.h"
#include "service/common/image_wrapper.h"
#include "service/libnox/stream_pin_manager.h"
#include "service/libnox_camera_zanto/camera_factory.h"
#include "tests/support/camsim_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr auto kGuard = std::chrono::seconds(10);  // hang guard of every wait here
// An unplugged camera part sends one error and falls silent; an error that finds no frame order
// pending (the pin not yet asking for the next frame, as under load) is dropped, and the pin then
// gives up only after its eleven silent 2-second waits.
constexpr auto kGiveUpGuard = std::chrono::seconds(40);
constexpr size_t kHeld = 2;       // frames each client keeps locked
constexpr size_t kSample = 4096;  // bytes of a plane compared across processes

uint64_t Fnv(const unsigned char* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::vector<nox::ImageInfo> PlanesOf(const VARIANT& planes) {
  std::vector<nox::ImageInfo> out;
  if (planes.vt != (VT_ARRAY | VT_VARIANT) || !planes.parray) return out;
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(planes.parray, 1, &lower);
  SafeArrayGetUBound(planes.parray, 1, &upper);
  for (LONG i = lower; i <= upper; ++i) {
    VARIANT item;
    VariantInit(&item);
    if (FAILED(SafeArrayGetElement(planes.parray, &i, &item))) return {};
    if (item.vt == (VT_ARRAY | VT_UI1) && item.parray) {
      void* data = nullptr;
      if (SUCCEEDED(SafeArrayAccessData(item.parray, &data))) {
        nox::ImageInfo info;
        std::memcpy(&info, data, sizeof info);
        SafeArrayUnaccessData(item.parray);
        out.push_back(info);
      }
    }
    VariantClear(&item);
  }
  return out;
}

// A frame a client holds locked: where its pool says it lies, and a digest of each plane's
// first bytes as the service's own mapping has them.
struct Held {
  IJv3dBuffer* buffer = nullptr;
  std::string section;
  ULONG ctxSize = 0;
  LONG bufId = -1;
  LONG dataOffset = 0;
  std::vector<nox::ImageInfo> planes;
  std::vector<uint64_t> digests;
};

std::vector<uint64_t> DigestsNow(const Held& h) {
  IJv3dBufferInternal* internal = nullptr;
  if (FAILED(h.buffer->QueryInterface(platform::IidOf<IJv3dBufferInternal>(),
                                      reinterpret_cast<void**>(&internal))))
    return {};
  void* start = nullptr;
  int b = 0, c = 0, recorded = 0, size = 0;
  internal->GetBufferData(&start, &b, &c, &recorded, &size);
  internal->Release();
  if (!start) return {};
  const auto* frame =
      static_cast<const unsigned char*>(start) + nox::kFrameHeaderSize + h.dataOffset;
  std::vector<uint64_t> out;
  for (const nox::ImageInfo& p : h.planes) out.push_back(Fnv(frame + p.offset, kSample));
  return out;
}

bool WaitUntil(const std::function<bool()>& done,
               std::chrono::steady_clock::duration guard = kGuard) {
  const auto until = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Client {
 public:
  Client(nox::ProfileSet set, uint64_t id,
         nox::ClientPriorityType priority = nox::kClientPrioritySdk)
      : handler_(std::make_shared<nox::StreamClientHandler>()) {
    handler_->flagCallback = [this](_Jv3dBufferFlag flag) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(flag);
    };
    handler_->bufferCallback = [this](IJv3dBuffer* buffer, _JvSampleMetaData* meta) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++frames_;
      if (!buffer || !meta || held_.size() >= kHeld) return;
      Held h;
      BSTR name = nullptr;
      LONG ctxId = 0;
      ULONG count = 0;
      if (buffer->GetContext(&h.bufId, &ctxId, &name, &h.ctxSize, &count) != S_OK) return;
      h.section = platform::Utf16ToUtf8(name ? std::u16string(name) : std::u16string());
      SysFreeString(name);
      h.dataOffset = meta->dataOffset;
      h.planes = PlanesOf(meta->planes);
      IJv3dBufferInternal* internal = nullptr;
      if (FAILED(buffer->QueryInterface(platform::IidOf<IJv3dBufferInternal>(),
                                        reinterpret_cast<void**>(&internal))))
        return;
      void* start = nullptr;
      int b = 0, c = 0, recorded = 0, size = 0;
      internal->GetBufferData(&start, &b, &c, &recorded, &size);
      internal->Release();
      if (!start) return;
      const auto* frame =
          static_cast<const unsigned char*>(start) + nox::kFrameHeaderSize + h.dataOffset;
      for (const nox::ImageInfo& p : h.planes) h.digests.push_back(Fnv(frame + p.offset, kSample));
      buffer->AddRef();
      buffer->Lock();  // the camera writes nothing into it until it is given back
      h.buffer = buffer;
      held_.push_back(std::move(h));
    };
    parameters.priority = priority;
    parameters.handler = handler_;
    parameters.clientId = id;
    parameters.profileSet = std::move(set);
  }
  ~Client() { Release(); }

  void Release() {
    std::vector<Held> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held.swap(held_);
    }
    for (Held& h : held) {
      h.buffer->UnLock();
      h.buffer->Release();
    }
  }
  std::vector<Held> HeldFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  size_t Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<_Jv3dBufferFlag> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  nox::StreamStartParameters parameters;

 private:
  std::shared_ptr<nox::StreamClientHandler> handler_;
  std::mutex mutex_;
  size_t frames_ = 0;
  std::vector<Held> held_;
  std::vector<_Jv3dBufferFlag> messages_;

 public:
  std::shared_ptr<nox::ActiveStreamClientBase> stream;  // last: ends first
};

nox::ProfileInfo Colour(int fps) {
  return {QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, fps, 640, 480};
}
nox::ProfileInfo Depth() {
  return {QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30, 640, 480};
}
nox::ProfileInfo Ir() {
  return {QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, 30, 640, 480};
}

std::vector<int> Keys(nox::StreamPinManagerBase& manager) {
  std::vector<int> keys;
  for (const auto& entry : manager.PinProfiles()) keys.push_back(entry.first);
  return keys;
}

}  // namespace

// A client process: maps section args[0] by name and checks the digest args[5] of args[4] bytes
// at ctxSize args[1] x bufId args[2] + header + args[3].
TS_CHILD_MAIN(read_pipeline_frame) {
  HANDLE section =
      OpenFileMappingW(FILE_MAP_READ, FALSE, platform::Utf8ToUtf16(args.at(0)).c_str());
  if (!section) return 1;
  const auto* base =
      static_cast<const unsigned char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  if (!base) return 2;
  const size_t at = std::stoul(args.at(1)) * std::stoul(args.at(2)) + nox::kFrameHeaderSize +
                    std::stoul(args.at(3));
  const bool same = Fnv(base + at, std::stoul(args.at(4))) == std::stoull(args.at(5));
  UnmapViewOfFile(base);
  CloseHandle(section);
  return same ? 0 : 3;
}

namespace {

class PipelineCamsimTest : public testing::Test {
 protected:
  void SetUp() override {
    camsim_ = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
    id_ = tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "state " + id_ + " firmware_version 2.60.0.0");
    std::shared_ptr<nox::IHardwareWrapper> hardware = factory_.AllCamerasExist();
    ASSERT_TRUE(hardware);
    camera_ = factory_.CreateCameraWrapper();
    camera_->Reinitialize(hardware);
    manager_ = factory_.CreateStreamPinManager(camera_);
  }
  void TearDown() override {
    manager_.reset();
    camera_.reset();
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "remove " + id_);
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop");
  }

  void Admit(Client& client) { client.stream = manager_->AddClient(client.parameters); }

  // Each held frame of the client, read by a second process from the section it names, the same
  // pixels as the service's own mapping; `strict`: also those it had when it was delivered.
  static void ExpectFramesInTheirPools(Client& client, int streams, bool strict = false) {
    ASSERT_TRUE(WaitUntil([&] { return client.HeldFrames().size() >= kHeld; }));
    for (const Held& h : client.HeldFrames()) {
      int types = 0;
      for (const nox::ImageInfo& p : h.planes) types |= p.streamType;
      EXPECT_EQ(types & streams, streams);
      ASSERT_EQ(h.digests.size(), h.planes.size());
      const std::vector<uint64_t> now = DigestsNow(h);
      ASSERT_EQ(now.size(), h.planes.size());
      if (strict) {
        EXPECT_EQ(now, h.digests) << "written after delivery: " << h.bufId;
      }
      for (size_t i = 0; i < h.planes.size(); ++i) {
        tstest::ChildProcess reader("read_pipeline_frame",
                                    {h.section, std::to_string(h.ctxSize), std::to_string(h.bufId),
                                     std::to_string(h.dataOffset + h.planes[i].offset),
                                     std::to_string(kSample), std::to_string(now[i])});
        EXPECT_EQ(reader.WaitFor(20000), std::optional<int>(0))
            << h.section << " buffer " << h.bufId << " plane " << i;
      }
    }
  }

  zanto::Camera factory_;
  std::unique_ptr<tstest::ChildProcess> camsim_;
  std::string id_;
  std::shared_ptr<nox::ICameraWrapper> camera_;
  std::unique_ptr<nox::StreamPinManagerBase> manager_;
};

TEST_F(PipelineCamsimTest, ThreeClientsShareThePinsAndEachFrameLiesInItsNamedPool) {
  Client c({{Colour(30), Depth(), Ir()}, true, 7}, 3);
  Client a({{Colour(30)}, false, 1}, 1);
  Client b({{Depth(), Ir()}, false, 6}, 2);
  Admit(c);
  Admit(a);
  Admit(b);
  EXPECT_EQ(Keys(*manager_), std::vector<int>{7});
  ExpectFramesInTheirPools(a, 1);
  ExpectFramesInTheirPools(b, 6);
  ExpectFramesInTheirPools(c, 7);
  for (Client* client : {&a, &b, &c}) EXPECT_TRUE(client->Messages().empty());

  // Colour streams alone at 60 only: A goes first, then the synchronised pin rebuilds as B's.
  a.Release();
  a.stream->Shutdown();
  EXPECT_EQ(Keys(*manager_), std::vector<int>{7});
  c.Release();
  c.stream->Shutdown();
  ASSERT_TRUE(WaitUntil([&] { return Keys(*manager_) == std::vector<int>{6}; }));
  b.Release();
  const size_t before = b.Frames();
  EXPECT_TRUE(WaitUntil([&] { return b.Frames() >= before + 5; }));
  ExpectFramesInTheirPools(b, 6, true);
}

// The camera writes nothing into a frame a client holds, not even the infrared plane it writes
// one frame ahead at the synchronised pin's rate.
TEST_F(PipelineCamsimTest, AHeldSynchronisedFrameKeepsItsPixels) {
  Client c({{Colour(30), Depth(), Ir()}, true, 7}, 3);
  Admit(c);
  ExpectFramesInTheirPools(c, 7, true);
}

TEST_F(PipelineCamsimTest, FiveSdkPlacesHoldAndABridgeClientStillGetsIn) {
  std::vector<std::unique_ptr<Client>> sdk;
  for (uint64_t id = 1; id <= 5; ++id) {
    sdk.push_back(std::make_unique<Client>(nox::ProfileSet{{Colour(60)}, false, 1}, id));
    ASSERT_NO_THROW(Admit(*sdk.back())) << id;
  }
  Client sixth({{Colour(60)}, false, 1}, 6);
  try {
    Admit(sixth);
    FAIL() << "a sixth SDK client was admitted";
  } catch (const nox::CameraStatusException& e) {
    EXPECT_EQ(std::string(e.what()), "CameraException: Cannot add more than 5 SDK clients. (-203)");
  }
  Client bridge({{Colour(60)}, false, 1}, 0, nox::kClientPriorityBridge);
  ASSERT_NO_THROW(Admit(bridge));
  EXPECT_TRUE(WaitUntil([&] { return bridge.Frames() >= 3 && sdk.back()->Frames() >= 3; }));
  for (auto& client : sdk) EXPECT_TRUE(client->Messages().empty());
}

TEST_F(PipelineCamsimTest, AnUnplugMidStreamTellsEveryClientAndThePinsGo) {
  Client a({{Colour(60)}, false, 1}, 1);
  Client b({{Depth(), Ir()}, false, 6}, 2);
  Admit(a);
  Admit(b);
  ASSERT_EQ(Keys(*manager_), (std::vector<int>{1, 6}));
  ASSERT_TRUE(
      WaitUntil([&] { return a.HeldFrames().size() >= kHeld && b.HeldFrames().size() >= kHeld; }));
  std::vector<std::string> sections;
  for (Client* client : {&a, &b}) {
    for (const Held& h : client->HeldFrames()) sections.push_back(h.section);
  }
  a.Release();
  b.Release();
  tstest::CamsimOrThrow(CAMSIM_EXECUTABLE, "unplug " + id_);
  // Each pin gives up on its camera stream and tells its clients once.
  auto told = [](Client& client) {
    const std::vector<_Jv3dBufferFlag> m = client.Messages();
    return std::count(m.begin(), m.end(), JV_3D_BUFFER_FLAG_ERROR) == 1;
  };
  EXPECT_TRUE(WaitUntil([&] { return told(a) && told(b); }, kGiveUpGuard));
  EXPECT_TRUE(WaitUntil([&] { return manager_->PinProfiles().empty(); }));
  // The failed pins' pools went with them: no client can map their sections any more.
  for (const std::string& name : sections) {
    EXPECT_TRUE(WaitUntil([&] {
      HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, platform::Utf8ToUtf16(name).c_str());
      if (h) CloseHandle(h);
      return h == nullptr;
    })) << name;
  }
  for (Client* client : {&a, &b}) EXPECT_TRUE(told(*client));  // and only once
}

// Around a suspend the host pauses the device and resumes it: the pins stop, the camera's
// properties are saved, a value the camera takes meanwhile is written over with the saved one,
// and the same clients get frames again without a message.
struct PauseCase {
  const char* name;
  std::vector<nox::ProfileSet> sets;  // one client each
};

class PipelinePauseTest : public PipelineCamsimTest,
                          public testing::WithParamInterface<PauseCase> {};

TEST_P(PipelinePauseTest, PinsPauseAndResumeWithTheSavedProperties) {
  nox::CaptureDevice device(camera_, std::make_shared<zanto::Camera>());
  std::vector<std::unique_ptr<Client>> clients;
  for (const nox::ProfileSet& set : GetParam().sets) {
    clients.push_back(std::make_unique<Client>(set, clients.size() + 1));
    clients.back()->stream = device.AddClient(clients.back()->parameters);
  }
  const auto allFramesFrom = [&](const std::vector<size_t>& from) {
    return WaitUntil([&] {
      for (size_t i = 0; i < clients.size(); ++i) {
        if (clients[i]->Frames() < from[i] + 3) return false;
      }
      return true;
    });
  };
  ASSERT_TRUE(allFramesFrom(std::vector<size_t>(clients.size(), 0)));

  constexpr unsigned kBrightness = QVRCapture::Device::PROPERTY_COLOR_BRIGHTNESS;
  const QVRCapture::Device::PropertyInfo info = device.QueryPropertyInfo(kBrightness);
  const float saved = info.range.min + info.step;
  const float meanwhile = info.range.min + 2 * info.step;
  ASSERT_LT(meanwhile, info.range.max);
  device.SetProperty(kBrightness, saved);

  device.PauseStreams();
  // Paused pins have let go of their camera streams: nothing more arrives.
  std::vector<size_t> paused;
  for (auto& client : clients) paused.push_back(client->Frames());
  device.SetProperty(kBrightness, meanwhile);
  EXPECT_EQ(device.QueryProperty(kBrightness), meanwhile);
  for (size_t i = 0; i < clients.size(); ++i) EXPECT_EQ(clients[i]->Frames(), paused[i]) << i;

  device.ResumeStreams();
  EXPECT_EQ(device.QueryProperty(kBrightness), saved);
  device.Resumed();
  EXPECT_TRUE(allFramesFrom(paused));
  for (auto& client : clients) EXPECT_TRUE(client->Messages().empty());
  for (auto& client : clients) client->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Pins, PipelinePauseTest,
    testing::Values(PauseCase{"ColourPin", {{{Colour(60)}, false, 1}}},
                    PauseCase{"ColourAndDepthPins",
                              {{{Colour(60)}, false, 1}, {{Depth(), Ir()}, false, 6}}},
                    PauseCase{"SynchronisedPin", {{{Colour(30), Depth(), Ir()}, true, 7}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
