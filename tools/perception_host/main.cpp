// perception_host: the perception manager's stand-in as a program. Loads a provider component,
// activates it, optionally starts face authentication or the providers, runs for a while (or,
// under --control, until its standard input says stop) and prints what the component registered
// and published.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/objbase.h"
#include "platform/win32/clock.h"
#include "platform/win32/synch.h"
#include "tools/perception_host/perception_manager.h"
#include "tools/png/png_writer.h"

namespace {

using namespace perception_host;
using platform::winrt::HString;

// Two defaults quoted in this text live elsewhere in the code: the 300 seconds of --control in
// Parse, and the class name in Options by way of kProviderClassName. Change them together.
const char kHelp[] =
    "usage: perception_host --component PATH [options]\n"
    "  --component PATH   the provider component to load\n"
    "  --class NAME       runtime class to activate (default "
    "TessaviewCam.TessaviewSourceProvider)\n"
    "  --face-auth        run the face-authentication start handlers, then Start the providers\n"
    "  --start            Start the providers (without face authentication)\n"
    "  --seconds N        run N seconds after activation (default 0); providers that register\n"
    "                     meanwhile are started as asked. With --control: the longest run\n"
    "                     (default 300)\n"
    "  --control          run until told to stop: commands on standard input, one a line:\n"
    "                       frames N  print \"+T ms frames N\" once N more frames arrived\n"
    "                       stop      end the run (as does the end of the input)\n"
    "                     \"running\" is printed once activation's registrations are; a run\n"
    "                     not stopped within --seconds ends with exit status 1\n"
    "  --png PATH         write the last Gray8 frame received as a PNG picture\n"
    "  --help             this text\n"
    "Prints the activation result, each provider and its profile, availability changes, the\n"
    "frames received with their profile and stamp spacing, then stops what it started and\n"
    "prints the Close result and whether the component can be unloaded. Exit status 0 on success, "
    "1 on a failure, 2 on bad usage.\n";

std::string Narrow(const std::u16string& s) { return platform::winrt::Narrow(HString(s).Get()); }

// Relies on the five entries ReadProfile pushes, in its order: pixel format, alpha mode, width,
// height, frame duration. A profile that could not be read in full arrives as nullopt and prints
// as "none".
std::string ProfileText(const std::optional<std::vector<int64_t>>& p) {
  if (!p) return "none";
  const auto& v = *p;
  char text[160];
  // The duration counts 100 ns units, 10,000,000 to the second. A duration of 333333 gives
  // 30.00003, and adding 0.5 before the cast rounds it to 30. A zero or negative duration prints 0
  // fps instead of being divided by.
  const long rate = v[4] > 0 ? static_cast<long>(10000000.0 / static_cast<double>(v[4]) + 0.5) : 0;
  std::snprintf(text, sizeof text, "format %lld alpha %lld %lldx%lld duration %lld (%ld fps)",
                static_cast<long long>(v[0]), static_cast<long long>(v[1]),
                static_cast<long long>(v[2]), static_cast<long long>(v[3]),
                static_cast<long long>(v[4]), rate);
  return text;
}

struct Options {
  std::string component, png;
  std::u16string className = kProviderClassName;
  // Either faceAuth or start makes StartProviders act; faceAuth adds the authentication handlers
  // before each Start.
  bool faceAuth = false, start = false, control = false;
  long seconds = 0;
  // Tells an explicit "--seconds 0" from no option at all, since both leave seconds at 0.
  bool secondsGiven = false;
};

// The commands of --control, read from standard input without blocking the run.
class Control {
 public:
  // Reads what has arrived; false once "stop" or the end of the input came.
  bool Poll() {
    // Drains whatever is waiting, in chunks, and leaves once poll has nothing more, so several
    // commands sent together are handled in one pass.
    while (!ended_) {
      // The zero timeout makes poll return at once; the pause between passes is the wait in main's
      // loop.
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      char chunk[256];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      // A read of 0 bytes is the end of the input. A failed read ends the run too, so a controller
      // that goes away does not leave the host running to its time limit.
      if (n <= 0) {
        ended_ = true;
        break;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
      // Only whole lines are run. A command split over two reads, "fra" and then "mes 5\n", stays
      // in buffer_ until its newline arrives.
      for (size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        Command(buffer_.substr(0, nl));
        buffer_.erase(0, nl + 1);
      }
    }
    return !ended_;
  }
  // The frame counts asked for: each (frames seen when asked, frames asked for).
  std::vector<std::pair<size_t, size_t>>& waits() { return waits_; }
  // Call this before Poll: Command stores the count with each new wait as the point to measure
  // from.
  void SetFrameCount(size_t count) { frames_ = count; }

 private:
  void Command(const std::string& line) {
    unsigned long n = 0;
    if (line == "stop") {
      ended_ = true;
    } else if (std::sscanf(line.c_str(), "frames %lu", &n) == 1 && n > 0) {
      waits_.emplace_back(frames_, n);
    } else {
      std::printf("unknown command: %s\n", line.c_str());
    }
  }

  std::string buffer_;
  bool ended_ = false;
  size_t frames_ = 0;
  std::vector<std::pair<size_t, size_t>> waits_;
};

// 0: run; 1: help printed; 2: bad usage.
int Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option. It returns null when the command line ends first, which the callers turn into status
    // 2.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "perception_host: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 1;
    } else if (a == "--component") {
      const char* v = value("--component");
      if (!v) return 2;
      o->component = v;
    } else if (a == "--class") {
      const char* v = value("--class");
      if (!v) return 2;
      o->className.clear();
      // Widens each byte to one UTF-16 unit. The cast to unsigned char keeps a byte such as 0xE9
      // at 0x00E9; where char is signed it would otherwise become 0xFFE9.
      for (const char* c = v; *c; ++c) o->className.push_back(static_cast<unsigned char>(*c));
    } else if (a == "--png") {
      const char* v = value("--png");
      if (!v) return 2;
      o->png = v;
    } else if (a == "--seconds") {
      const char* v = value("--seconds");
      if (!v) return 2;
      char* end = nullptr;
      o->seconds = std::strtol(v, &end, 10);
      // Rejects an empty value, trailing text ("12x" leaves end at the x) and numbers out of
      // range. An overflowing number is caught as well, because strtol then returns LONG_MAX or
      // LONG_MIN.
      if (!*v || *end || o->seconds < 0 || o->seconds > 3600) {
        std::fprintf(stderr, "perception_host: --seconds takes 0 to 3600\n");
        return 2;
      }
      o->secondsGiven = true;
    } else if (a == "--control") {
      o->control = true;
    } else if (a == "--face-auth") {
      o->faceAuth = true;
    } else if (a == "--start") {
      o->start = true;
    } else {
      std::fprintf(stderr, "perception_host: unknown option %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  if (o->component.empty()) {
    std::fprintf(stderr, "perception_host: --component is required (see --help)\n");
    return 2;
  }
  // Decided after the loop, so --control and --seconds may come in either order.
  if (o->control && !o->secondsGiven) o->seconds = 300;
  return 0;
}

// Starts the providers that are registered but not yet in started. main calls it once after
// activation and again in each pass of its loop, which is how providers that register late get
// started.
void StartProviders(PerceptionManager& m, const Options& o, std::vector<std::u16string>& started) {
  if (!o.faceAuth && !o.start) return;
  // ProviderIds returns a copy, so a provider that registers or unregisters during these calls
  // does not disturb the loop.
  for (const auto& id : m.ProviderIds()) {
    if (std::find(started.begin(), started.end(), id) != started.end()) continue;
    // Noted before the attempt, whatever its result: a provider whose Start fails is not tried
    // again in the next pass, and main still calls StopProvider for it.
    started.push_back(id);
    if (o.faceAuth) {
      bool accepted = false;
      HRESULT hr = m.StartFaceAuthentication(&accepted);
      std::printf("face authentication: 0x%08X, %s\n", static_cast<unsigned>(hr),
                  accepted ? "accepted" : "refused");
    }
    HRESULT hr = m.StartProvider(id);
    std::printf("start %s: 0x%08X\n", Narrow(id).c_str(), static_cast<unsigned>(hr));
  }
}

void PrintProviders(PerceptionManager& m) {
  using Windows::Foundation::Collections::IPropertySet;
  const std::vector<std::u16string> ids = m.ProviderIds();
  std::printf("providers: %zu\n", ids.size());
  for (const auto& id : ids) {
    platform::ComPtr<perception::IPerceptionFrameProvider> p;
    std::optional<std::vector<int64_t>> profile;
    HString kind;
    // Each query that fails leaves its default, an empty kind or a profile of "none", and the
    // provider's line is printed all the same.
    if (SUCCEEDED(m.GetFrameProvider(id, &p))) {
      platform::ComPtr<perception::IPerceptionFrameProviderInfo> info;
      if (SUCCEEDED(p->get_FrameProviderInfo(&info)))
        info->get_FrameKind(kind.ReleaseAndGetAddressOf());
      platform::ComPtr<IPropertySet> props;
      platform::ComPtr<IInspectable> v;
      if (SUCCEEDED(p->get_Properties(&props)) &&
          SUCCEEDED(
              props->Lookup(HString(Windows::Devices::Perception::
                                        KnownPerceptionVideoFrameSourceProperties::VideoProfile)
                                .Get(),
                            &v)))
        profile = ReadProfile(v.Get());
    }
    std::printf("provider %s: kind %s, profile %s\n", Narrow(id).c_str(),
                platform::winrt::Narrow(kind.Get()).c_str(), ProfileText(profile).c_str());
  }
}

void PrintFrames(PerceptionManager& m, const Options& o) {
  std::vector<int64_t> stamps = m.Stamps();
  std::printf("frames: %zu\n", stamps.size());
  // Spacing needs two stamps; with one, the mean below would divide by zero.
  if (stamps.size() > 1) {
    // The extreme starting values let the first gap replace both. Stamps 0, 300000 and 700000 give
    // gaps of 300000 and 400000: min 300000, mean 700000 / 2 = 350000, max 400000.
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (size_t i = 1; i < stamps.size(); ++i) {
      lo = std::min(lo, stamps[i] - stamps[i - 1]);
      hi = std::max(hi, stamps[i] - stamps[i - 1]);
    }
    const double mean = static_cast<double>(stamps.back() - stamps.front()) /
                        static_cast<double>(stamps.size() - 1);
    std::printf("stamp spacing (100 ns): min %lld, mean %.0f, max %lld\n",
                static_cast<long long>(lo), mean, static_cast<long long>(hi));
  }
  std::vector<Frame> frames = m.Frames();
  if (frames.empty()) return;
  const Frame& last = frames.back();
  std::printf("last frame: %s format %d %dx%d duration %lld, profile %s\n",
              Narrow(last.providerId).c_str(), static_cast<int>(last.format), last.width,
              last.height, static_cast<long long>(last.duration.value_or(0)),
              ProfileText(last.profile).c_str());
  if (!o.png.empty()) {
    // The format is tested first, so WritePng is called for Gray8 only. "not written" covers both
    // another format and a failed write.
    bool ok = last.format == Windows::Graphics::Imaging::BitmapPixelFormat::Gray8 &&
              zanto_probe::WritePng(o.png, last.width, last.height, 1, last.pixels);
    std::printf("png %s: %s\n", o.png.c_str(), ok ? "written" : "not written");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int parsed = Parse(argc, argv, &o);
  if (parsed == 1) return 0;
  if (parsed == 2) return 2;

  // The platform's host process runs in the multithreaded apartment; the component's COM calls to
  // the camera service need it.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    std::printf("COM: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  PerceptionManager m;
  hr = m.Load(o.component);
  if (FAILED(hr)) {
    std::printf("load %s: 0x%08X\n", o.component.c_str(), static_cast<unsigned>(hr));
    return 1;
  }
  // Taken before Activate, so the events recorded during activation get times of zero or more
  // after the unsigned subtraction in printEvents.
  const uint64_t begin = platform::NowMs();
  hr = m.Activate(o.className);
  std::printf("activation: 0x%08X\n", static_cast<unsigned>(hr));
  if (FAILED(hr)) return 1;

  std::vector<std::u16string> started;
  size_t printed = 0;
  // Prints the events added since its last call. The index printed stays valid because the
  // manager's list keeps its earlier entries and only gains new ones between calls.
  auto printEvents = [&] {
    std::vector<Event> events = m.Events();
    for (; printed < events.size(); ++printed) {
      const Event& e = events[printed];
      // Other calls are skipped but still counted in printed, so they are not looked at again.
      if (e.call != Call::UpdateAvailabilityForProvider &&
          e.call != Call::RegisterFrameProviderInfo)
        continue;
      std::printf("+%llu ms %s %s%s\n", static_cast<unsigned long long>(e.atMs - begin),
                  CallName(e.call), Narrow(e.providerId).c_str(),
                  e.call == Call::UpdateAvailabilityForProvider
                      ? (e.available ? " available" : " unavailable")
                      : "");
    }
  };
  printEvents();  // what activation registered comes first
  StartProviders(m, o, started);
  Control control;
  if (o.control) std::printf("running\n");
  // Whoever reads the output as it comes (a controller) sees each line when it happens.
  std::fflush(stdout);
  bool stopped = false;
  // With 0 seconds the body does not run: the host reports what activation gave and goes straight
  // on to stopping.
  while (platform::NowMs() - begin < static_cast<uint64_t>(o.seconds) * 1000) {
    if (o.control) {
      // Done before Poll so that a "frames N" read in this pass counts from the frames seen by
      // now.
      control.SetFrameCount(m.FrameCount());
      if (!control.Poll()) {
        stopped = true;
        break;
      }
    }
    // The predicate matches nothing, so this is a pause of about 100 ms. It also bounds how long a
    // command waits to be read.
    m.WaitForEvent([](const Event&) { return false; }, 100);
    printEvents();
    StartProviders(m, o, started);
    auto& waits = control.waits();
    const size_t count = m.FrameCount();
    for (auto it = waits.begin(); it != waits.end();) {
      // The manager's count only grows, so the unsigned subtraction cannot wrap. A "frames 10"
      // asked at 40 frames is answered once the count reaches 50.
      if (count - it->first >= it->second) {
        std::printf("+%llu ms frames %zu\n",
                    static_cast<unsigned long long>(platform::NowMs() - begin), it->second);
        it = waits.erase(it);
      } else {
        ++it;
      }
    }
    std::fflush(stdout);
  }
  if (o.control && !stopped) {
    std::printf("perception_host: not told to stop within %ld s\n", o.seconds);
  }
  // Picks up events that came after the last pass, or during StartProviders when the loop did not
  // run.
  printEvents();
  PrintProviders(m);
  PrintFrames(m, o);
  // Undo what was started, as the platform does before it lets a provider go.
  for (const auto& id : started) {
    hr = m.StopProvider(id);
    std::printf("stop %s: 0x%08X\n", Narrow(id).c_str(), static_cast<unsigned>(hr));
  }
  if (o.faceAuth && !started.empty()) {
    hr = m.StopFaceAuthentication();
    std::printf("face authentication stopped: 0x%08X\n", static_cast<unsigned>(hr));
  }
  hr = m.Close();
  std::printf("close: 0x%08X\n", static_cast<unsigned>(hr));
  // Asked while the manager still holds any objects the component left registered; its destructor
  // drops those and asks again before it frees the library.
  HRESULT unload = m.CanUnloadNow();
  std::printf("can unload: %s\n", unload == S_OK ? "S_OK" : "S_FALSE");
  // hr is the result of Close here, so only a failed Close or a --control run that reached its
  // time limit gives status 1 at this point.
  return FAILED(hr) || (o.control && !stopped) ? 1 : 0;
}
