// A frame read over the scripted test capture with every size from the input: the module's
// frame (width, height, bytes per pixel, plane pitch) and the caller's (width, height, stride,
// capacity). The buffer is exactly the capacity, so a write past it is found; a read either
// copies the frame or fails with a status, and gives every image back.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/qvr_session.h"
#include "platform/win32/modules.h"
#include "platform/win32/strings.h"
#include "service/isourceprovider/tssdk_wrapper.h"
#include "tests/core/session/modules/test_script.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

struct World {
  World() {
    const std::u16string path =
        platform::Utf8ToUtf16(std::string(TEST_MODULE_DIR) + "/libqvrtest_capture_script.dll");
    QVRSession* session = nullptr;
    if (QVRSession_Create(&session) < 0 || session->LoadImplFromFile(path.c_str()) < 0) return;
    HMODULE module = LoadLibraryW(reinterpret_cast<LPCWSTR>(path.c_str()));
    auto scriptOf = reinterpret_cast<TestModuleScript* (*)()>(GetProcAddress(module, "TestScript"));
    if (!scriptOf) return;
    script = scriptOf();
    wrapper = std::make_unique<TessaviewCam::TssdkWrapper>(session);
    if (!wrapper->ConnectToCamera()) return;
    TessaviewCam::SourceProfile d;
    d.format = TessaviewCam::BitmapPixelFormat_Gray8;
    d.width = 640;
    d.height = 480;
    d.frameRate = 60;
    bool changed = false;
    streaming = wrapper->StartStream(u"Infrared", d, &changed);
  }
  TestModuleScript* script = nullptr;
  std::unique_ptr<TessaviewCam::TssdkWrapper> wrapper;
  bool streaming = false;
};

World& TheWorld() {
  static World* world = new World();  // lives for the process: the driver never tears down
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::FuzzInput in(data, size);
  World& world = TheWorld();
  TS_FUZZ_CHECK(world.streaming);
  TestModuleScript& s = *world.script;
  s.frameWidth = static_cast<int8_t>(in.U8());
  s.frameHeight = static_cast<int8_t>(in.U8());
  s.bytesPerPixel = static_cast<int8_t>(in.U8()) % 6;
  s.pitch = static_cast<int16_t>(in.U16()) % 1024;
  s.timeStamp = 5;
  const int width = static_cast<int32_t>(in.U32());
  const int height = static_cast<int32_t>(in.U32());
  const int stride = static_cast<int32_t>(in.U32());
  const uint32_t capacity = in.U32() % 65536;
  std::vector<uint8_t> buffer(capacity);
  int64_t stamp = -1;
  const int status = world.wrapper->ReadImage(u"Infrared", buffer.empty() ? nullptr : buffer.data(),
                                              capacity, height, width, stride, &stamp);
  TS_FUZZ_CHECK(status == 0 || status == -1 || status == -2 || status == -3);
  if (status == 0) {
    TS_FUZZ_CHECK(stamp >= 5);  // the module counts its frames on from the script's stamp
    TS_FUZZ_CHECK(width == s.frameWidth && height == s.frameHeight);
  }
  TS_FUZZ_CHECK(s.imagesAlive == 0);
  return 0;
}
