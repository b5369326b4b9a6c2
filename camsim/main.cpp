// camsim: the simulated camera as a process, and its control command line.
#include "camsim/bus.h"
#include "camsim/simulator.h"
#include "platform/device/client.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace dev = platform::device;

constexpr uint16_t kDefaultProduct = 0x0AA3;

void Usage() {
  std::fprintf(
      stderr,
      "usage: camsim <command> [arguments]\n"
      "  serve [--cameras N] [--product PID]   serve in the foreground until stopped\n"
      "  start [--cameras N] [--product PID]   serve in the background; returns once serving\n"
      "  stop                                   stop the running camsim\n"
      "  list                                   list the cameras\n"
      "  add <PID>                              add a camera with that product id (hex)\n"
      "  remove <camera>\n"
      "  plug <camera> | unplug <camera>\n"
      "  reenumerate <camera> normal|dfu\n"
      "  state <camera> [<name> <value>]        show the camera's state, or set one value\n"
      "  fault <camera> refused|short|noanswer|unplug [--opcode N] [--count N] [--arg N]\n"
      "  clear-faults <camera>\n"
      "A camera is named by its id (cam0, cam1, ...), its instance key or its serial.\n"
      "The system root is TESSAVIEW_ROOT.\n");
  std::fputs(camsim::bus::UsageText(), stderr);
}

bool ParseHex16(const char* text, uint16_t* out) {
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  char* end = nullptr;
  unsigned long v = std::strtoul(p, &end, 16);
  if (!*p || *end || v > 0xFFFF) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

bool ParseInt(const char* text, int32_t* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 0);
  if (!*text || *end) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

struct ServeOptions {
  int cameras = 0;
  uint16_t product = kDefaultProduct;
};

bool ParseServe(int argc, char** argv, int first, ServeOptions* o) {
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--cameras" && i + 1 < argc) {
      int32_t n = 0;
      if (!ParseInt(argv[++i], &n) || n < 0 || n > 16) {
        std::fprintf(stderr, "camsim: --cameras takes a number from 0 to 16\n");
        return false;
      }
      o->cameras = n;
    } else if (a == "--product" && i + 1 < argc) {
      if (!ParseHex16(argv[++i], &o->product) || camsim::GenerationOf(o->product) < 0) {
        std::fprintf(stderr, "camsim: %s is not a camera product id of the family\n", argv[i]);
        return false;
      }
    } else {
      std::fprintf(stderr, "camsim: unexpected argument \"%s\"\n", a.c_str());
      return false;
    }
  }
  return true;
}

// Runs the server until a stop request or SIGINT/SIGTERM. `ready` (a pipe) gets one byte once
// the socket serves, or the error text.
int Serve(const ServeOptions& o, int ready) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread started below inherits it

  std::unique_ptr<camsim::Simulator> sim;
  try {
    sim = std::make_unique<camsim::Simulator>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    if (ready >= 0) (void)!::write(ready, e.what(), std::strlen(e.what()));
    return 1;
  }
  while (static_cast<int>(sim->model().CameraIds().size()) < o.cameras) sim->AddCamera(o.product);

  const std::string pidFile = dev::SimulatorDir() + "/camsim.pid";
  std::ofstream(pidFile) << ::getpid() << "\n";
  std::fprintf(stdout, "camsim serving %s\n%s", dev::SocketPath().c_str(),
               sim->model().ListText().c_str());
  std::fflush(stdout);
  if (ready >= 0) {
    char ok = 0;
    (void)!::write(ready, &ok, 1);
    ::close(ready);
  }

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    sim->server().RequestStop();
  });
  sim->server().WaitForStopRequest();
  sim->Stop();
  ::unlink(pidFile.c_str());
  // The signal thread may still wait: end the process without joining it.
  std::fprintf(stdout, "camsim stopped\n");
  std::fflush(stdout);
  waiter.detach();
  std::_Exit(0);
}

int Start(const ServeOptions& o) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("camsim: pipe");
    return 1;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("camsim: fork");
    return 1;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::setsid();
    std::string dir = dev::SimulatorDir();
    ::mkdir(dir.c_str(), 0755);
    int log =
        ::open((dir + "/camsim.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    std::_Exit(Serve(o, fds[1]));
  }
  ::close(fds[1]);
  std::string msg;
  char buf[256];
  ssize_t n;
  bool ready = false;
  while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) {
    if (!ready && msg.empty() && n >= 1 && buf[0] == 0) {
      ready = true;
      break;
    }
    msg.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (!ready) {
    std::fprintf(stderr, "%s\n", msg.empty() ? "camsim: the server did not start" : msg.c_str());
    return 1;
  }
  std::printf("camsim started (pid %d) for %s\n", static_cast<int>(pid), dev::SocketPath().c_str());
  return 0;
}

std::shared_ptr<dev::Connection> Connect() {
  auto c = dev::Connection::Open();
  if (!c) {
    std::fprintf(stderr, "camsim: camsim is not running for this system root (no server at %s)\n",
                 dev::SocketPath().c_str());
  }
  return c;
}

// Sends one control request and prints its answer; 0 on success.
int Control(dev::Op op, const std::vector<uint8_t>& body, bool printText) {
  auto c = Connect();
  if (!c) return 1;
  dev::Reply r = c->Call(op, body);
  dev::WireReader rd(r.body);
  std::string text = rd.Str();
  if (r.status != 0) {
    if (text.empty()) text = "request failed with error " + std::to_string(r.status);
    std::fprintf(stderr, "camsim: %s\n", text.c_str());
    return 1;
  }
  if (printText && !text.empty()) {
    std::fputs(text.c_str(), stdout);
    if (text.back() != '\n') std::fputc('\n', stdout);
  }
  return 0;
}

// Gone, or ended and only waiting to be reaped by whoever adopted it.
bool ProcessGone(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

int Stop() {
  std::string pidText;
  std::ifstream(dev::SimulatorDir() + "/camsim.pid") >> pidText;
  if (int rc = Control(dev::Op::CtlStop, {}, false)) return rc;
  // Wait (bounded) until the server has let go of the socket and the process has ended.
  const pid_t pid = static_cast<pid_t>(std::atoi(pidText.c_str()));
  for (int i = 0; i < 500; ++i) {
    bool socketGone = dev::Connection::Open() == nullptr;
    bool processGone = ProcessGone(pid);
    if (socketGone && processGone) {
      std::printf("camsim stopped\n");
      return 0;
    }
    ::usleep(10000);
  }
  std::fprintf(stderr, "camsim: the server did not stop within 5 s\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  const std::string cmd = argv[1];
  auto need = [&](int n) {
    if (argc != n) {
      Usage();
      return false;
    }
    return true;
  };
  dev::WireWriter w;
  if (cmd == "serve" || cmd == "start") {
    ServeOptions o;
    if (!ParseServe(argc, argv, 2, &o)) return 2;
    return cmd == "serve" ? Serve(o, -1) : Start(o);
  }
  if (cmd == "stop") return need(2) ? Stop() : 2;
  if (cmd == "list") return need(2) ? Control(dev::Op::CtlList, {}, true) : 2;
  if (cmd == "add") {
    if (!need(3)) return 2;
    uint16_t pid = 0;
    if (!ParseHex16(argv[2], &pid)) {
      std::fprintf(stderr, "camsim: \"%s\" is not a product id\n", argv[2]);
      return 2;
    }
    w.U16(pid);
    return Control(dev::Op::CtlAddCamera, w.data(), true);
  }
  if (cmd == "remove" || cmd == "plug" || cmd == "unplug" || cmd == "clear-faults") {
    if (!need(3)) return 2;
    w.Str(argv[2]);
    dev::Op op = cmd == "remove"   ? dev::Op::CtlRemoveCamera
                 : cmd == "plug"   ? dev::Op::CtlPlug
                 : cmd == "unplug" ? dev::Op::CtlUnplug
                                   : dev::Op::CtlClearFaults;
    return Control(op, w.data(), false);
  }
  if (cmd == "reenumerate") {
    if (!need(4)) return 2;
    w.Str(argv[2]).Str(argv[3]);
    return Control(dev::Op::CtlReenumerate, w.data(), false);
  }
  if (cmd == "state") {
    if (argc == 3) {
      w.Str(argv[2]);
      return Control(dev::Op::CtlGetState, w.data(), true);
    }
    if (!need(5)) return 2;
    w.Str(argv[2]).Str(argv[3]).Str(argv[4]);
    return Control(dev::Op::CtlSetState, w.data(), false);
  }
  if (cmd == "fault") {
    if (argc < 4) {
      Usage();
      return 2;
    }
    int32_t opcode = -1, count = 1, arg = 0;
    for (int i = 4; i < argc; ++i) {
      std::string a = argv[i];
      int32_t* target = a == "--opcode"  ? &opcode
                        : a == "--count" ? &count
                        : a == "--arg"   ? &arg
                                         : nullptr;
      if (!target || i + 1 >= argc || !ParseInt(argv[i + 1], target)) {
        Usage();
        return 2;
      }
      ++i;
    }
    w.Str(argv[2]).Str(argv[3]).I32(opcode).I32(count).I32(arg);
    return Control(dev::Op::CtlSetFault, w.data(), false);
  }
  if (std::optional<int> rc = camsim::bus::RunCommand(argc, argv)) return *rc;
  Usage();
  return 2;
}
