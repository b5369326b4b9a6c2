// The both-libraries test's module linked against ZANTO1_5 alone (streamer.h).
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "hwlib/api/zanto15/zanto_dll.h"
#include "tests/hwlib/exports/streamer.h"

namespace {

using namespace Zanto;

// Streams depth through one camera object that Begin creates and End destroys, so Stream has to
// run between them. Stream requests the first frame and then sleeps on the condition variable.
// OnFrame counts each frame, returns it and requests the next. The counters belong to both sides
// and are guarded by the mutex.
std::unique_ptr<CZANTO_DLL> g_camera;
std::mutex g_mutex;
std::condition_variable g_arrived;
int g_wanted = 0;
int g_frames = 0;
unsigned g_depthBytes = 0;

void OnFrame(TZANTOStreamWrapper* frame) {
  const int handle = frame->streamHandle;
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_depthBytes = frame->depthImage ? frame->depthImageSize : 0;
    // With 5 wanted, frames 1 to 4 each request another and the fifth does not.
    more = ++g_frames < g_wanted;
    g_arrived.notify_all();
  }
  // Runs after the lock is dropped, so no library call is made while holding the mutex.
  g_camera->ReleaseFrame(handle, frame);
  if (more) g_camera->GetFrame(handle);
}

}  // namespace

void Zanto15Begin() { g_camera = std::make_unique<CZANTO_DLL>(); }

void Zanto15End() { g_camera.reset(); }

void Zanto15Stream(int frames, int timeoutMs, StreamerReport* report) {
  CZANTO_DLL& camera = *g_camera;
  Dl_info info{};
  // The object's first word is its virtual table pointer, and dladdr names the loaded file
  // containing that table.
  if (dladdr(*reinterpret_cast<void**>(&camera), &info) && info.dli_fname) {
    std::strncpy(report->objectFile, info.dli_fname, sizeof(report->objectFile) - 1);
  }
  report->cameras = camera.GetNumberOfConnectedZANTODevices();
  if (report->cameras <= 0) return;
  std::vector<TZANTODeviceDetails> list(static_cast<size_t>(report->cameras));
  if (camera.GetListOfZANTODevices(list.data(), report->cameras) != zantoSuccess) return;
  for (TZANTODeviceDetails& details : list) {
    if (details.Generation == Generation_1_5) {
      report->selected = camera.SelectZANTODevice(&details);
      break;
    }
  }
  // With no camera of this generation, selected keeps its initial -1 and streaming is skipped.
  if (report->selected != zantoSuccess) return;
  report->init = camera.InitCamera(StreamType_Depth);
  TZANTOStreamProfile profile{};
  profile.streamType = StreamType_Depth;
  profile.depthResolution = Res_640x480;
  profile.depthFormat = DepthFormat_Z;
  profile.fps = 30;
  int handle = -1;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_wanted = frames;
    g_frames = 0;
  }
  report->registered = camera.RegisterStream(&OnFrame, profile, handle);
  if (report->registered == zantoSuccess) {
    camera.GetFrame(handle);
    std::unique_lock<std::mutex> lock(g_mutex);
    g_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return g_frames >= frames; });
    report->frames = g_frames;
    report->depthBytes = g_depthBytes;
  }
  report->unregistered = camera.UnRegisterStream(handle);
  report->closed = camera.CloseCamera(StreamType_Depth);
}
