// The camera service's module and entry over a camera factory of its own, for the tests that
// run it between processes: "-fail-camera" on its command line makes opening the camera fail.
#include <cstring>
#include <memory>
#include <string>

#include "platform/win32/resources.h"
#include "platform/win32/strings.h"
#include "service/host/entry.h"
#include "service/host/systemd_notify.h"
#include "service/common/exceptions.h"
#include "service/libnox/stream_pin_manager.h"

namespace {

const char16_t kStrings[] = {0,    0,    0,    0,    12,   u'T', u'e', u's', u's', u'a',
                             u'v', u'i', u'e', u'w', u'N', u'o', u'x', 0,    0,    0,
                             0,    0,    0,    0,    0,    0,    0,    0};
struct StringsRegistrar {
  StringsRegistrar() {
    platform::RegisterResourceOf(this, u"service_daemon", RT_STRING, 7, kStrings, sizeof kStrings);
  }
} g_strings;

// No camera is connected; with `fail`, even the camera binding cannot be set up.
class AbsentCamera : public nox::ICamera {
 public:
  explicit AbsentCamera(bool fail) : fail_(fail) {}
  std::unique_ptr<nox::ICameraWrapper> CreateCameraWrapper() override {
    if (fail_) throw nox::CameraException("the camera cannot be opened");
    return nullptr;
  }
  QVRProjection* CreateProjection(std::shared_ptr<nox::CaptureDeviceBase>, QVRSession*,
                                  int) override {
    return nullptr;
  }
  std::shared_ptr<nox::IHardwareWrapper> AllCamerasExist() override { return nullptr; }
  bool IsCameraDevicePath(std::u16string) override { return false; }
  const GUID& QueryServiceClassId() override { return id_; }
  uint32_t QueryImplementationId() override { return 0; }
  nox::ProfileSets CompleteProfiles(nox::DeviceProfiles) override { return {}; }
  std::unique_ptr<nox::StreamPinManagerBase> CreateStreamPinManager(
      const std::shared_ptr<nox::ICameraWrapper>&) override {
    return nullptr;
  }
  int ReservedQuery() override { return 0; }
  bool SupportsPlatformCamera() override { return false; }

 private:
  bool fail_;
  GUID id_{};
};

}  // namespace

int main(int argc, char** argv) {
  std::u16string commandLine;
  bool fail = false;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += u' ';
    commandLine += platform::Utf8ToUtf16(argv[i]);
    fail |= std::strcmp(argv[i], "-fail-camera") == 0;
  }
  noxhost::StopOnSigterm(u"TessaviewNox");
  const int result =
      noxhost::RunEntry(commandLine, 0, [fail] { return std::make_shared<AbsentCamera>(fail); });
  return noxhost::ExitStatus(result);
}
