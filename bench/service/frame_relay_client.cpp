// The client process of the frame-relay benchmark: adds itself for colour, depth and infrared
// with a callback that answers at once, says "r" on its standard output, and serves until its
// standard input closes.
#include <unistd.h>

#include <cstring>

#include "bench/profile_set.h"
#include "idl/JvServiceQvr.h"
#include "platform/com/objbase.h"

namespace {

// Registers a do-nothing buffer callback for three stream profiles and then keeps the process
// alive as a frame receiver. Both callback methods return S_OK without touching their arguments,
// so the client adds almost no work of its own to a delivery. The main thread blocks on standard
// input meanwhile, and the multithreaded apartment lets calls arrive on other threads.
class Callback final : public platform::ComObject<Callback, IJv3dBufferCb> {
 public:
  HRESULT STDMETHODCALLTYPE OnBufferAvailable(IJv3dBuffer*, _JvSampleMetaData*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnServiceMessage(_Jv3dBufferFlag) override { return S_OK; }
};

VARIANT ProfileSet() {
  const _JvProfileInfo profiles[] = {{640, 480, 30, JV_VIDEO_FORMAT_YUY2, 1, 0},
                                     {640, 480, 30, JV_VIDEO_FORMAT_DEPTH, 2, 0},
                                     {640, 480, 30, JV_VIDEO_FORMAT_RELATIVE_IR, 4, 0}};
  return benchsupport::ProfileSetVariant(profiles);
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  platform::ComPtr<IJv3dCamera> camera;
  platform::ComPtr<IJv3dDevice> device;
  platform::ComPtr<IJv3dActiveStream> stream;
  auto callback = platform::ComPtr<Callback>::Attach(new Callback);
  VARIANT set = ProfileSet();
  if (FAILED(CoCreateInstance(CLSID_Jv3dCamera, nullptr, CLSCTX_LOCAL_SERVER,
                              IID_PPV_ARGS(&camera))) ||
      FAILED(camera->GetDevice(0, 0, &device)) ||
      FAILED(device->AddClient(1, 0, 1, set, callback.Get(), 1, &stream))) {
    return 2;
  }
  VariantClear(&set);
  // Written only after AddClient has succeeded, so whoever reads the byte knows the callback is
  // registered.
  if (write(STDOUT_FILENO, "r", 1) != 1) return 3;
  char c;
  while (read(STDIN_FILENO, &c, 1) > 0) {
  }
  stream->Shutdown();
  // Exits without running destructors, so the ComPtr objects are not released here.
  std::_Exit(0);
}
