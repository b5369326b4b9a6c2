// The replug soak of the exported camera object, for either library generation: camsim runs as a
// process of its own, one camera object lives through 20 cycles each of unplug and plug, DFU mode
// and back, and kill -9 and a restart of camsim, and after every cycle opens the camera again and
// streams depth and colour through it. At the end the process holds no more file descriptors and
// threads than after the first cycle.
//
// The generation's own test supplies its object, its profiles and its InitCamera; everything here
// is written against the names both generations share.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/device/client.h"
#include "tests/hwlib/hal/utility/test_clocks.h"
#include "tests/support/camsim_process.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

namespace soak {

inline constexpr int kCyclesPerKind = 20;
inline constexpr int kFramesPerStream = 5;
// The library's own waits (the settling after a removal, part searches, transfer limits) run this
// much faster than real time; camsim, in its own process, keeps the real clock.
inline constexpr int kClockFactor = 5;
inline constexpr int kRealBoundMs = 30000;  // for anything the soak waits for

// Entries of a /proc folder of this process: "fd" or "task".
inline int CountEntries(const char* folder) {
  const std::string path = std::string("/proc/self/") + folder;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return -1;
  int n = 0;
  while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] == '.' ? 0 : 1;
  ::closedir(dir);
  return n - (std::string(folder) == "fd" ? 1 : 0);  // the folder's own descriptor
}

// Polls `condition` in real time, kRealBoundMs at the most.
template <class F>
bool Eventually(F condition, int realMs = kRealBoundMs) {
  return tstest::Eventually(condition, static_cast<uint64_t>(realMs), 5);
}

// camsim as a process of its own, driven by its command line; kill -9 and a new server.
class CamsimProcess {
 public:
  CamsimProcess() { Start(); }
  ~CamsimProcess() { Run("stop"); }

  void Run(const std::string& args) {
    if (args == "stop") {
      tstest::RunCamsim(CAMSIM_EXECUTABLE, args);
      return;
    }
    tstest::CamsimOrThrow(CAMSIM_EXECUTABLE, args);
  }
  std::string AddCamera(const char* productId) {
    return tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, productId);
  }
  // The server dies without any clean-up, and a new one serves the same system root (the camera's
  // state, plugged included, survives in its state file).
  void KillAndRestart() {
    server_->Kill(9);
    server_.reset();
    Start();
  }

 private:
  void Start() {
    server_ = std::make_unique<tstest::ChildProcess>(
        tstest::StartCamsimServer(CAMSIM_EXECUTABLE, {}, &tstest::CamsimServes, kRealBoundMs));
  }
  std::unique_ptr<tstest::ChildProcess> server_;
};

// The camera events the object raised, by type.
class EventCounts {
 public:
  template <class Details>
  static void Callback(Details* details) {
    static_cast<EventCounts*>(details->Context)
        ->types_.Record(static_cast<int>(details->EventType));
  }
  int Count(int type) {
    return static_cast<int>(types_.Count([type](int seen) { return seen == type; }));
  }
  bool WaitFor(int type, int n) {
    return types_.WaitForMatches([type](int seen) { return seen == type; }, static_cast<size_t>(n),
                                 kRealBoundMs);
  }

 private:
  tstest::EventRecorder<int> types_;
};

// The importer: each stream's frames counted by handle, each handed back and the next ordered in
// the callback of the one before, until kFramesPerStream arrived.
template <class Dll, class Wrapper>
class Importer {
 public:
  static void OnFrame(Wrapper* frame) {
    const int handle = frame->streamHandle;
    bool more = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const int n = ++frames_[handle];
      if (frame->status != 0) ++failed_;
      more = n < kFramesPerStream;
    }
    if (dll_->ReleaseFrame(handle, frame) != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++failed_;
    }
    if (more) dll_->GetFrame(handle);
  }
  static void Use(Dll* dll) { dll_ = dll; }
  static void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    failed_ = 0;
  }
  static int Frames(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_[handle];
  }
  static int Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

 private:
  static inline Dll* dll_ = nullptr;
  static inline std::mutex mutex_;
  static inline std::map<int, int> frames_;
  static inline int failed_ = 0;
};

// One round: open both parts, register depth and colour, stream kFramesPerStream frames of each,
// unregister, close. Empty when it all worked, else what failed.
template <class Dll, class Wrapper, class Profile, class Open, class Close>
std::string StreamRound(Dll& dll, const Profile& depth, const Profile& colour, Open open,
                        Close close) {
  using Frames = Importer<Dll, Wrapper>;
  Frames::Clear();
  auto status = [](const char* what, int s) {
    return std::string(what) + " answered " + std::to_string(s);
  };
  if (const int s = open(dll); s != 0) return status("InitCamera", s);
  int depthHandle = -1, colourHandle = -1;
  std::string failure;
  if (const int s = dll.RegisterStream(&Frames::OnFrame, depth, depthHandle); s != 0)
    failure = status("RegisterStream of depth", s);
  if (failure.empty()) {
    if (const int s = dll.RegisterStream(&Frames::OnFrame, colour, colourHandle); s != 0)
      failure = status("RegisterStream of colour", s);
  }
  if (failure.empty()) {
    if (const int s = dll.GetFrame(depthHandle); s != 0) failure = status("GetFrame of depth", s);
  }
  if (failure.empty()) {
    if (const int s = dll.GetFrame(colourHandle); s != 0) failure = status("GetFrame of colour", s);
  }
  if (failure.empty() && !Eventually([&] {
        return Frames::Frames(depthHandle) >= kFramesPerStream &&
               Frames::Frames(colourHandle) >= kFramesPerStream;
      })) {
    failure = "frames: " + std::to_string(Frames::Frames(depthHandle)) + " depth, " +
              std::to_string(Frames::Frames(colourHandle)) + " colour";
  }
  if (failure.empty() && Frames::Failed() != 0)
    failure = std::to_string(Frames::Failed()) + " failed frames or releases";
  if (colourHandle >= 0) dll.UnRegisterStream(colourHandle);
  if (depthHandle >= 0) dll.UnRegisterStream(depthHandle);
  if (const int s = close(dll); failure.empty() && s != 0) failure = status("CloseCamera", s);
  return failure;
}

enum class Disruption { Replug, Dfu, Restart };

inline const char* NameOf(Disruption d) {
  switch (d) {
    case Disruption::Replug:
      return "unplug and plug";
    case Disruption::Dfu:
      return "DFU mode and back";
    default:
      return "kill -9 and restart of camsim";
  }
}

// The generation under test: its object, frame record, stream profile and event record, and how
// its object opens and closes both parts.
template <class DllT, class WrapperT, class ProfileT, class DetailsT>
struct Generation {
  using Dll = DllT;
  using Wrapper = WrapperT;
  using Profile = ProfileT;
  using Details = DetailsT;
  const char* productId;
  Profile depth, colour;
  std::function<int(Dll&)> open, close;
};

template <class G>
void RunSoak(const G& generation) {
  using Dll = typename G::Dll;
  hwutil_test::FastClock clock{kClockFactor};
  hwutil_test::ClockScope clockScope{clock};
  CamsimProcess camsim;
  const std::string camera = camsim.AddCamera(generation.productId);
  EventCounts events;
  std::unique_ptr<Dll> dll;
  {
    // The device manager's threads start with a bound of their own: not at the soak's speed.
    hwutil_test::RealSpeed starting(clock);
    dll = std::make_unique<Dll>();
  }
  Importer<Dll, typename G::Wrapper>::Use(dll.get());
  ASSERT_EQ(0, dll->RegisterEventCallback(&EventCounts::Callback<typename G::Details>, &events));
  auto round = [&] {
    return StreamRound<Dll, typename G::Wrapper>(*dll, generation.depth, generation.colour,
                                                 generation.open, generation.close);
  };
  ASSERT_EQ("", round()) << "before the first cycle";

  int fds = -1, threads = -1;
  int gone = 0, back = 0;
  for (int cycle = 0; cycle < kCyclesPerKind; ++cycle) {
    for (Disruption d : {Disruption::Replug, Disruption::Dfu, Disruption::Restart}) {
      SCOPED_TRACE(std::string(NameOf(d)) + ", cycle " + std::to_string(cycle + 1));
      switch (d) {
        case Disruption::Replug:
          camsim.Run("unplug " + camera);
          ASSERT_TRUE(events.WaitFor(1, ++gone)) << "no DeviceDisconnected";
          camsim.Run("plug " + camera);
          break;
        case Disruption::Dfu:
          camsim.Run("reenumerate " + camera + " dfu");
          ASSERT_TRUE(events.WaitFor(1, ++gone)) << "no DeviceDisconnected";
          camsim.Run("reenumerate " + camera + " normal");
          break;
        case Disruption::Restart:
          camsim.KillAndRestart();
          ASSERT_TRUE(events.WaitFor(1, ++gone)) << "no DeviceDisconnected";
          break;
      }
      ASSERT_TRUE(events.WaitFor(0, ++back)) << "no DeviceConnected";
      ASSERT_EQ("", round());
    }
    // A cycle is one of each; what the first one left is what the process keeps.
    if (cycle == 0) {
      fds = CountEntries("fd");
      threads = CountEntries("task");
    }
  }
  // Threads and connections of the last cycle may still be ending, and short-lived ones (a part
  // search, a connection for one call) come and go: the process gets back to what it kept after
  // the first cycle at some moment, not at every moment.
  EXPECT_TRUE(Eventually([&] {
    return CountEntries("fd") <= fds && CountEntries("task") <= threads;
  })) << "open file descriptors "
      << CountEntries("fd") << " (after the first cycle " << fds << "), threads "
      << CountEntries("task") << " (after the first cycle " << threads << ")";
  EXPECT_EQ(3 * kCyclesPerKind, events.Count(0));
  EXPECT_EQ(3 * kCyclesPerKind, events.Count(1));
  dll.reset();
}

}  // namespace soak
