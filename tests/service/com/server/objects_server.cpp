// The test server of the two-process tests of the service's COM objects: serves Jv3dCamera
// (objects_server_protocol.h) until the process that launched it ends or the system root goes.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/com/objbase.h"
#include "platform/win32/paths.h"
#include "service/com/camera_platform.h"
#include "service/host/platform.h"
#include "service/com/jv3d_camera.h"
#include "tests/service/com/server/objects_server_protocol.h"
#include "tests/service/fake_capture_device.h"

using namespace objectsserver;

// Scripts a fake camera with one colour and one depth profile, puts it behind the real class
// factory and pushes frames from the main thread while COM calls arrive on others. The camera
// platform must be set before the factory is registered, because activations can come in from then
// on. The loop ends when the launching process or the system root has gone.
int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  auto device = std::make_shared<tstest::FakeCaptureDevice>();
  device->SetProfiles(false, {nox::ProfileInfo(QVRImage::PIXEL_FORMAT_YUY2,
                                               QVRCapture::STREAM_TYPE_COLOR, 30, 640, 480),
                              nox::ProfileInfo(QVRImage::PIXEL_FORMAT_DEPTH,
                                               QVRCapture::STREAM_TYPE_DEPTH, 30, 640, 480)});
  device->SetPropertyValue(kProperty, kPropertyValue);
  std::vector<unsigned char> projection(kProjectionSize);
  // Gives each byte a value that depends on its place, modulo 256: byte 3 is 21, and byte 37 is
  // 259 - 256 = 3.
  for (int i = 0; i < kProjectionSize; ++i) projection[i] = static_cast<unsigned char>(i * 7);
  device->SetProjection(projection);
  device->SetPlatformStatus(-1);
  // Never destroyed: call threads may still run when the process ends.
  auto* registry = new nox::DeviceRegistry<tstest::FakeCaptureDevice>();
  registry->AddDevice(device);
  nox::com::SetCameraPlatform(registry);

  const std::string root = platform::SystemRoot();
  const std::string pidFile = root + "/" + kPidFile;
  // Written under another name and then renamed, so that a reader finds either no file or a
  // complete one.
  if (FILE* f = std::fopen((pidFile + ".tmp").c_str(), "w")) {
    std::fprintf(f, "%d\n", static_cast<int>(getpid()));
    std::fclose(f);
    std::rename((pidFile + ".tmp").c_str(), pidFile.c_str());
  }
  IClassFactory* factory = CreateJv3dCameraClassFactory();
  DWORD cookie = 0;
  // Registered suspended and resumed in a second step, so that no activation is served before the
  // registration is complete.
  if (FAILED(CoRegisterClassObject(CLSID_Jv3dCamera, factory, CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie)) ||
      FAILED(CoResumeClassObjects())) {
    return 2;
  }
  const std::vector<tstest::FramePlane> planes = {
      {QVRCapture::STREAM_TYPE_COLOR, QVRImage::PIXEL_FORMAT_YUY2, kPlaneWidth, kPlaneHeight,
       kBytesPerPixel, kColourFill},
      {QVRCapture::STREAM_TYPE_DEPTH, QVRImage::PIXEL_FORMAT_DEPTH, kPlaneWidth, kPlaneHeight,
       kBytesPerPixel, kDepthFill}};
  // When the launcher dies this process gets a new parent, so a changed parent id means that it
  // has gone.
  const pid_t parent = getppid();
  uint32_t frame = 0;
  while (getppid() == parent && std::filesystem::exists(root)) {
    // The frame number moves only while somebody listens, so the first client's first frame is
    // number 1.
    if (device->LiveClients() > 0) device->PushFrame(planes, ++frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(kFramePeriodMs));
  }
  CoRevokeClassObject(cookie);
  // Ends without running static destructors, which call threads still at work could otherwise trip
  // over.
  std::_Exit(0);
}
