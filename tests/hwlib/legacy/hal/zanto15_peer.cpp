// A ZANTO1_5 process for the mutex tests of ZANTO_DLL: it uses the current generation's command
// channel on the camera whose device id it is given, in the test's system root.
//   hold <device id> <marker file>: takes the camera's mutex, writes the marker file, then
//     holds the mutex until it is killed.
//   send <device id>: sends one version-report command, with the mutex wait on a test clock
//     moved past its 5 s limit; prints the status; exit 0 when the status was 1330.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "hwlib/base/named_mutex_helper.h"
#include "hwlib/hal/command/winusb_hal.h"
#include "platform/win32/clock.h"

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "hold") == 0) {
    NamedMutexHelper mutex;
    if (mutex.UpdateId(argv[2]) != Zanto::zantoSuccess) return 2;
    if (mutex.Aquire(0) != Zanto::zantoSuccess) return 3;
    std::ofstream(argv[3]) << "held\n";
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (argc >= 3 && std::strcmp(argv[1], "send") == 0) {
    platform::TestClock clock;
    platform::SetClock(&clock);
    std::thread mover([&] {
      clock.WaitForPendingWaits(1);
      clock.Advance(5000);
    });
    WinUsbHal hal(0, nullptr);
    if (hal.UpdateDeviceId(argv[2]) != Zanto::zantoSuccess) return 2;
    Zanto::TGVDInfo gvd{};
    const Zanto::TZANTO_STATUS status = hal.GetGVD(gvd);
    mover.join();
    platform::SetClock(nullptr);
    std::printf("%d\n", static_cast<int>(status));
    return status == Zanto::zantoCannotGetWinUsbMutex ? 0 : 1;
  }
  std::fprintf(stderr, "usage: zanto15_peer hold <id> <marker> | send <id>\n");
  return 64;
}
