// An importer of the installed ZANTO1_5, built with its pkg-config file alone: it lists and
// selects the cameras, subscribes to camera events and reports, one line each, what it sees.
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
