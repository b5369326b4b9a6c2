// An importer of the installed ZANTO1_5, built with its pkg-config file alone: it lists and
// selects the cameras, streams a few depth frames, subscribes to camera events and reports, one
// line each, what it sees.
// It prints "ready" once subscribed and ends after `events` events, or with code 3 after 20 s.
#include <hwlib/api/zanto15/zanto_dll.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

std::mutex g_mutex;
std::condition_variable g_arrived;
std::vector<Zanto::TZANTOEventType> g_events;

constexpr int kFrames = 3;
Zanto::CZANTO_DLL* g_camera = nullptr;
int g_frames = 0;
int64_t g_firstFrameNumber = -1;
uint32_t g_depthBytes = 0;

// Hands each frame back and orders the next until it has enough.
void OnFrame(Zanto::TZANTOStreamWrapper* frame) {
  const int handle = frame->streamHandle;
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_firstFrameNumber < 0) g_firstFrameNumber = frame->frameNumber;
    g_depthBytes = frame->depthImage ? frame->depthImageSize : 0;
    more = ++g_frames < kFrames;
    g_arrived.notify_all();
  }
  g_camera->ReleaseFrame(handle, frame);
  if (more) g_camera->GetFrame(handle);
}

// Opens the depth part, takes kFrames frames of 640x480 depth and closes the part again.
void StreamDepth(Zanto::CZANTO_DLL& camera) {
  g_camera = &camera;
  std::printf("init %d\n", static_cast<int>(camera.InitCamera(Zanto::StreamType_Depth)));
  Zanto::TZANTOStreamProfile profile;
  profile.streamType = Zanto::StreamType_Depth;
  profile.depthResolution = Zanto::Res_640x480;
  profile.depthFormat = Zanto::DepthFormat_Z;
  profile.fps = 30;
  int handle = 0;
  std::printf("register %d\n", static_cast<int>(camera.RegisterStream(&OnFrame, profile, handle)));
  camera.GetFrame(handle);
  {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_arrived.wait_for(lock, std::chrono::seconds(10), [] { return g_frames >= kFrames; });
    std::printf("frames %d of %u bytes\n", g_frames, g_depthBytes);
  }
  std::printf("unregister %d\n", static_cast<int>(camera.UnRegisterStream(handle)));
  std::printf("close %d\n", static_cast<int>(camera.CloseCamera(Zanto::StreamType_Depth)));
  std::fflush(stdout);
}

void OnEvent(Zanto::TZANTOEventDetails* details) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_events.push_back(details->EventType);
  std::printf("event %d %s\n", static_cast<int>(details->EventType),
              details->DeviceDetails.DeviceID);
  std::fflush(stdout);
  g_arrived.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t events = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 0;
  Zanto::CZANTO_DLL camera;
  const int count = camera.GetNumberOfConnectedZANTODevices();
  std::printf("count %d\n", count);
  std::vector<Zanto::TZANTODeviceDetails> list(count > 0 ? count : 1);
  if (count > 0) {
    const Zanto::TZANTO_STATUS listed = camera.GetListOfZANTODevices(list.data(), count);
    std::printf("list %d %s\n", static_cast<int>(listed), list[0].DeviceID);
    std::printf("select %d\n", static_cast<int>(camera.SelectZANTODevice(&list[0])));
    Zanto::TZANTODeviceDetails selected;
    const Zanto::TZANTO_STATUS status = camera.GetSelectedZANTODevice(&selected);
    std::printf("selected %d generation %d\n", static_cast<int>(status),
                static_cast<int>(selected.Generation));
    StreamDepth(camera);
  }
  int context = 0;
  if (camera.RegisterEventCallback(&OnEvent, &context) != Zanto::zantoSuccess) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  std::unique_lock<std::mutex> lock(g_mutex);
  if (!g_arrived.wait_for(lock, std::chrono::seconds(20),
                          [&] { return g_events.size() >= events; }))
    return 3;
  lock.unlock();
  camera.UnRegisterEventCallback(&OnEvent, &context);
  std::printf("done\n");
  return 0;
}
