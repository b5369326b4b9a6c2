// A client process of the pin-to-sample benchmark: an SDK application that opens the service's
// camera through the SDK core and the camera module (argument 1), streams 640 x 480 colour and
// keeps a read pending, as applications do. It says "r" on its standard output once its stream
// is set, "f" once its first frame came, and when its standard input closes the number of
// frames it read, as text, and ends.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "core/qvr_capture.h"
#include "core/qvr_ids.h"
#include "core/qvr_image.h"
#include "core/qvr_scheduler.h"
#include "core/qvr_session.h"
#include "platform/com/objbase.h"
#include "platform/win32/strings.h"

namespace {

void Say(char c) {
  if (::write(STDOUT_FILENO, &c, 1) != 1) ::_exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  QVRSession* session = nullptr;
  if (QVRSession_Create(&session) < 0 || !session) return 1;
  const std::u16string module = platform::Utf8ToUtf16(argv[1]);
  if (session->LoadImplFromFile(module.c_str()) < 0) return 1;
  void* instance = nullptr;
  if (session->CreateImpl(nullptr, static_cast<int>(kZantoImplementationId), QVRCapture::CUID,
                          &instance) < 0 ||
      !instance) {
    return 1;
  }
  auto* capture = static_cast<QVRCapture*>(instance);
  QVRCapture::Device* device = capture->QueryDeviceNum() > 0 ? capture->CreateDevice(0) : nullptr;
  if (!device) return 1;
  QVRCapture::Device::StreamProfileSet set{};
  if (device->QueryStreamProfileSet(QVRCapture::STREAM_TYPE_COLOR, 0, &set) < 0 ||
      device->SetStreamProfileSet(&set) < 0) {
    return 1;
  }
  Say('r');
  std::atomic<bool> stop{false};
  std::atomic<long> frames{0};
  std::thread reader([&] {
    bool first = true;
    while (!stop.load()) {
      QVRCapture::Sample sample{};
      QVRSyncPoint* sp = nullptr;
      qvrStatus status = device->ReadStreamsAsync(QVRCapture::STREAM_TYPE_COLOR, &sample, &sp);
      // Between the benchmark's runs no frame comes: a read that waits long is asked again.
      if (status >= 0) status = sp->Synchronize(1000);
      if (sp) sp->Release();
      for (QVRImage* image : sample.images) {
        if (image) image->Release();
      }
      if (status >= 0) ++frames;
      if (status >= 0 && first) {
        first = false;
        Say('f');
      }
    }
  });
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  stop = true;
  const std::string count = std::to_string(frames.load());
  if (::write(STDOUT_FILENO, count.data(), count.size()) < 0) ::_exit(3);
  // The service sees the connection end and lets the client go; nothing here needs tearing down.
  ::_exit(0);
}
