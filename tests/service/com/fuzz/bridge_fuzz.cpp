// Driver messages and frame planes as outside input to the bridge. The first byte picks the
// target: even, OnNotify of a bridge over the simulated driver and the scripted capture device
// with a message of as many bytes as follow (at most one message; the rest zero); odd,
// VariantToPlanes of an array of up to 8 elements, each of a chosen type and byte count.
// Whatever the bytes: no crash and no hang (the first-frame wait runs on the test clock), a
// request of the three answered kinds gets replies that carry its id and a status of the
// protocol, any other type none, and each plane holds at most 32 of its element's bytes, the
// rest zero.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "camsim/vcam.h"
#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/win32/clock.h"
#include "service/com/jv_bridge.h"
#include "tests/service/fake_capture_device.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

struct World {
  World() {
    tsfuzz::Environment();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    platform::SetClock(&clock);
    TS_FUZZ_CHECK(driver->Install() == S_OK);
  }
  platform::TestClock clock;
  std::shared_ptr<camsim::VirtualCameraDriver> driver =
      std::make_shared<camsim::VirtualCameraDriver>();
  std::shared_ptr<tstest::FakeCaptureDevice> device =
      std::make_shared<tstest::FakeCaptureDevice>(nox::kFrameHeaderSize + 640 * 480 * 2 + 4096);
};

World& TheWorld() {
  static World* world = new World;  // left to the process's end: threads may still read it
  return *world;
}

bool KnownStatus(int32_t status) {
  const auto s = static_cast<uint32_t>(status);
  return s == 0 || s == 0xC0000001u || s == 0xC000009Au || s == 0xC00000BBu;
}

void Notify(World& world, tsfuzz::FuzzInput& in) {
  _JV_MSG message;
  std::memset(&message, 0, sizeof(message));
  const std::span<const uint8_t> bytes = in.Bytes(std::min(in.remaining(), sizeof(message)));
  std::memcpy(&message, bytes.data(), bytes.size());
  const size_t before = world.driver->Replies().size();
  {
    CJvBridgeU bridge(*world.device, 4);
    std::atomic<bool> done{false};
    std::thread caller([&] {
      try {
        bridge.OnNotify(message);
      } catch (...) {
        // A refused message may throw; what matters is that nothing breaks.
      }
      done = true;
    });
    // The first-frame wait ends on the test clock; bounded in real time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < end) {
      if (world.clock.PendingWaits() > 0) world.clock.Advance(CJvBridgeU::kFirstFrameTimeoutMs);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    TS_FUZZ_CHECK(done);
    caller.join();
  }
  const std::vector<camsim::VcamMessage> replies = world.driver->Replies();
  const bool answered = message.type == 2 || message.type == 3 || message.type == 7;
  if (!answered) TS_FUZZ_CHECK(replies.size() == before);
  if (answered) TS_FUZZ_CHECK(replies.size() > before);
  for (size_t i = before; i < replies.size(); ++i) {
    TS_FUZZ_CHECK(replies[i].msgId == message.msgId);
    TS_FUZZ_CHECK(message.type == 7 ? replies[i].type == 7 : replies[i].type == 5);
    if (message.type != 7) TS_FUZZ_CHECK(KnownStatus(replies[i].status));
  }
}

void Planes(tsfuzz::FuzzInput& in) {
  const LONG count = in.U8() % 9;
  SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
  TS_FUZZ_CHECK(outer != nullptr);
  std::vector<std::vector<uint8_t>> elements;
  bool allBytes = true;
  for (LONG i = 0; i < count; ++i) {
    const bool bytesType = (in.U8() & 7) != 0;
    std::span<const uint8_t> block = in.Block(64);
    elements.emplace_back(block.begin(), block.end());
    VARIANT element;
    VariantInit(&element);
    if (bytesType) {
      SAFEARRAY* inner = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(block.size()));
      void* data = nullptr;
      if (inner && SUCCEEDED(SafeArrayAccessData(inner, &data))) {
        if (!block.empty()) std::memcpy(data, block.data(), block.size());
        SafeArrayUnaccessData(inner);
      }
      element.vt = VT_ARRAY | VT_UI1;
      element.parray = inner;
    } else {
      allBytes = false;
      element.vt = VT_I4;
      element.lVal = static_cast<LONG>(block.size());
    }
    SafeArrayPutElement(outer, &i, &element);
    VariantClear(&element);
  }
  VARIANT planes;
  VariantInit(&planes);
  planes.vt = VT_ARRAY | VT_VARIANT;
  planes.parray = outer;
  try {
    const std::vector<nox::ImageInfo> result = CJvBridgeU::VariantToPlanes(planes);
    TS_FUZZ_CHECK(allBytes && result.size() == elements.size());
    for (size_t i = 0; i < result.size(); ++i) {
      uint8_t expected[sizeof(nox::ImageInfo)] = {};
      std::memcpy(expected, elements[i].data(), std::min(elements[i].size(), sizeof(expected)));
      TS_FUZZ_CHECK(std::memcmp(&result[i], expected, sizeof(expected)) == 0);
    }
  } catch (...) {
    TS_FUZZ_CHECK(!allBytes);
  }
  VariantClear(&planes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = TheWorld();
  tsfuzz::FuzzInput in(data, size);
  if ((in.U8() & 1) == 0) {
    Notify(world, in);
  } else {
    Planes(in);
  }
  return 0;
}
