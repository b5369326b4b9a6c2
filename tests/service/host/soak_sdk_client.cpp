// An SDK application for the service soak: the SDK core's session with the camera module loaded
// by path, reading the streams of a mask until SIGTERM ends it, opening the camera again
// whenever a read fails (the camera was unplugged, the service dropped it). Each sample read is
// a line of the log: its arrival (ms, CLOCK_MONOTONIC, one clock for every process of the
// machine), the colour stamp (100 ns), the fastest stream's frame period (ms) and the mask of
// the streams it holds; a failed read is a line "failed <ms> <status>". Lines are written as they
// happen, so a process killed at any time leaves whole lines.
// Usage: soak_sdk_client <camera module> <stream mask> <log>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/qvr_capture.h"
#include "core/qvr_ids.h"
#include "core/qvr_image.h"
#include "core/qvr_session.h"
#include "core/qvr_scheduler.h"
#include "platform/com/objbase.h"
#include "platform/win32/strings.h"

namespace {

std::atomic<bool> g_stop{false};

int64_t NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// The capture device of the module's first camera, configured for `streams` (profile set 0).
struct OpenDevice {
  QVRCapture* capture = nullptr;
  QVRCapture::Device* device = nullptr;
  double periodMs = 0;  // of the fastest stream
  ~OpenDevice() {
    if (device) device->Release();
    if (capture) capture->Release();
  }
};

std::unique_ptr<OpenDevice> Open(QVRSession* session, int streams) {
  auto open = std::make_unique<OpenDevice>();
  void* instance = nullptr;
  if (session->CreateImpl(nullptr, static_cast<int>(kZantoImplementationId), QVRCapture::CUID,
                          &instance) < 0 ||
      !instance) {
    return nullptr;
  }
  open->capture = static_cast<QVRCapture*>(instance);
  if (open->capture->QueryDeviceNum() < 1) return nullptr;
  open->device = open->capture->CreateDevice(0);
  if (!open->device) return nullptr;
  const auto scope = static_cast<QVRCapture::StreamType>(streams);
  QVRCapture::Device::StreamProfileSet set{};
  if (open->device->QueryStreamProfileSet(scope, 0, &set) < 0 ||
      open->device->SetStreamProfileSet(&set) < 0) {
    return nullptr;
  }
  float fastest = 0;
  for (const auto& profile : set.profiles) fastest = std::max(fastest, profile.frameRate.max);
  open->periodMs = fastest > 0 ? 1000.0 / fastest : 0;
  return open;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string module = argv[1];
  const int streams = std::atoi(argv[2]);
  std::ofstream log(argv[3], std::ios::app);
  ::signal(SIGTERM, [](int) { g_stop = true; });
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 10;
  QVRSession* session = nullptr;
  if (QVRSession_Create(&session) < 0 || !session) return 11;
  if (session->LoadImplFromFile(platform::Utf8ToUtf16(module).c_str()) < 0) return 12;
  while (!g_stop) {
    std::unique_ptr<OpenDevice> open = Open(session, streams);
    if (!open) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // until the camera is back
      continue;
    }
    while (!g_stop) {
      QVRCapture::Sample sample{};
      QVRSyncPoint* sp = nullptr;
      qvrStatus status = open->device->ReadStreamsAsync(
          static_cast<QVRCapture::StreamType>(streams), &sample, &sp);
      if (status >= 0) status = sp->Synchronize(5000);
      if (sp) sp->Release();
      const int64_t at = NowMs();
      int present = 0;
      for (int i = 0; i < 3; ++i) present |= sample.images[i] ? 1 << i : 0;
      if (status >= 0) {
        const int64_t stamp = sample.images[0] ? sample.images[0]->QueryTimeStamp() : -1;
        log << at << ' ' << stamp << ' ' << open->periodMs << ' ' << present << std::endl;
      } else {
        log << "failed " << at << ' ' << status << std::endl;
      }
      for (QVRImage* image : sample.images) {
        if (image) image->Release();
      }
      if (status < 0) break;
    }
  }
  session->Release();
  CoUninitialize();
  return 0;
}
