// camsim: the simulated camera as a process, and its control command line.
#include "camsim/bus.h"
#include "camsim/simulator.h"
#include "camsim/devnodes.h"
#include "camsim/vcam.h"
#include "platform/device/client.h"
#include "platform/win32/paths.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace dev = platform::device;

// The product id serve and start use when --product is absent. kUsage and the --product error
// message spell the same value out as text, so change them together.
constexpr uint16_t kDefaultProduct = 0x0AA3;

// Goes to stdout for --help and to stderr when no command is given. The limits quoted here (0 to
// 16 cameras, --count from -1 without 0) are enforced separately in ParseServe and in main.
constexpr const char* kUsage =
    "usage: camsim <command> [arguments]\n"
    "  serve [--cameras N] [--product PID]   serve in the foreground until stopped\n"
    "  start [--cameras N] [--product PID]   serve in the background; returns once serving\n"
    "  stop                                   stop the running camsim\n"
    "  list                                   list the cameras\n"
    "  add <PID>                              add a camera with that product id (hex)\n"
    "  remove <camera>                        remove a camera and its state\n"
    "  plug <camera> | unplug <camera>\n"
    "  reenumerate <camera> normal|dfu        leave and come back in that mode\n"
    "  state <camera> [<name> <value>]        show the camera's state, or set one value\n"
    "  fault <camera> refused|short|noanswer|unplug [--opcode N] [--count N] [--arg N]\n"
    "      --opcode N   only commands with this opcode (default -1: any command)\n"
    "      --count N    how many commands it hits (default 1; -1: every command until\n"
    "                   clear-faults; other negative counts are refused)\n"
    "      --arg N      refused: the error the camera answers (default 1); short: bytes kept\n"
    "  clear-faults <camera>\n"
    "  --help                                 this text\n"
    "--cameras N: 0 to 16 cameras (start and serve add them while fewer are kept). PID: a\n"
    "product id of the family in hexadecimal (default 0AA3). A camera is named by its id\n"
    "(cam0, cam1, ...), its instance key or its serial.\n"
    "The system root is TESSAVIEW_ROOT (default /var/lib/tessaview); camsim keeps its socket,\n"
    "log, pid file and the cameras' state in <system root>/camsim.\n"
    "Exit status: 0 done, 1 failed, 2 bad arguments.\n";

// Control also returns 2 when the server answers with kInvalidParameter, so an argument refused
// there exits like one refused here.
constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;

// A bad argument: says which and how to get help; exit status 2.
int BadArgument(const std::string& message) {
  std::fprintf(stderr, "camsim: %s (camsim --help shows the usage)\n", message.c_str());
  return kExitBadArguments;
}

// Takes one to four hexadecimal digits after an optional 0x: "0x0AA3" and "AA3" both give 0x0AA3.
// On failure *out is left untouched.
bool ParseHex16(const char* text, uint16_t* out) {
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  // strspn rejects the signs and blanks that strtoul would accept, and four digits at most keep
  // the value within 16 bits. A bare "0x" fails because nothing is left after the prefix.
  if (!*p || std::strspn(p, "0123456789abcdefABCDEF") != std::strlen(p) || std::strlen(p) > 4)
    return false;
  *out = static_cast<uint16_t>(std::strtoul(p, nullptr, 16));
  return true;
}

// A whole decimal (or 0x hexadecimal) number within [min, max].
bool ParseInt(const char* text, int64_t min, int64_t max, int32_t* out) {
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  // Base 0 takes the base from the prefix: "0x10" gives 16, and a leading 0 means octal, so "010"
  // gives 8.
  const long long v = std::strtoll(text, &end, 0);
  // Empty text needs its own test, since there *end is already the terminating zero. Trailing
  // characters such as "12x" are refused too. The range is checked before the cast, so min and max
  // must lie within int32_t.
  if (!*text || *end || errno == ERANGE || v < min || v > max) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// cameras is the total wanted, not how many to add; 0 adds none and serves those already kept.
struct ServeOptions {
  int cameras = 0;
  uint16_t product = kDefaultProduct;
};

// Returns 0, or the exit status of a bad argument (the message written).
int ParseServe(int argc, char** argv, int first, ServeOptions* o) {
  // Options come in pairs, so the body moves i past the value as well. When an option is given
  // twice, the last one counts.
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    if (a != "--cameras" && a != "--product")
      return BadArgument(std::string(argv[1]) + ": unexpected argument \"" + a + "\"");
    if (i + 1 >= argc) return BadArgument(a + " needs a value");
    const char* value = argv[++i];
    if (a == "--cameras") {
      int32_t n = 0;
      if (!ParseInt(value, 0, 16, &n))
        return BadArgument("--cameras " + std::string(value) + ": a number from 0 to 16");
      o->cameras = n;
    } else if (!ParseHex16(value, &o->product) || camsim::GenerationOf(o->product) < 0) {
      // Reached for text that is not a hexadecimal id and for a well-formed id with no generation.
      // In the second case o->product is already overwritten, which is why callers must stop on a
      // nonzero status.
      return BadArgument("--product " + std::string(value) +
                         ": not a camera product id of the family (hexadecimal, e.g. 0AA3)");
    }
  }
  return 0;
}

// The system root and camsim's folder in it, made with their parents; false (the reason written
// once) when the root cannot be used.
bool PrepareRoot() {
  const std::string dir = dev::SimulatorDir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const char* what = "could not be created";
  // create_directories reports no error for a folder that already exists, whatever its
  // permissions. Creating files in it takes both write and search permission.
  if (!ec && ::access(dir.c_str(), W_OK | X_OK) != 0) {
    ec = std::error_code(errno, std::generic_category());
    what = "cannot be written";
  }
  if (!ec) return true;
  std::fprintf(stderr, "camsim: the system root %s (TESSAVIEW_ROOT) is unusable: %s %s: %s\n",
               platform::SystemRoot().c_str(), dir.c_str(), what, ec.message().c_str());
  return false;
}

// Runs the server until a stop request or SIGINT/SIGTERM. `ready` (a pipe) gets one byte once
// the socket serves, or the error text.
int Serve(const ServeOptions& o, int ready) {
  // sigwait needs its signals blocked in the whole process. If one thread left them open, the
  // default action could end the process before the pid file is removed.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread started below inherits it

  std::unique_ptr<camsim::Simulator> sim;
  try {
    sim = std::make_unique<camsim::Simulator>();
  } catch (const std::exception& e) {
    // Into the log (the background server's stderr) and, for start, to the caller, who says it
    // once on its own stderr.
    std::fprintf(stderr, "%s\n", e.what());
    // The pipe stays open here. Start's child exits with the returned status, which closes it, and
    // the parent's read then sees end of file after the text.
    if (ready >= 0) (void)!::write(ready, e.what(), std::strlen(e.what()));
    return kExitFailed;
  }
  // Tops the cameras up to the number asked for: with two kept, --cameras 3 adds one; with five
  // kept it adds none and removes none.
  try {
    while (static_cast<int>(sim->model().CameraIds().size()) < o.cameras) sim->AddCamera(o.product);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    if (ready >= 0) (void)!::write(ready, e.what(), std::strlen(e.what()));
    return kExitFailed;
  }

  // Written before the ready byte, so a stop issued right after start returns finds the pid. The
  // temporary stream flushes and closes at the end of the statement.
  const std::string pidFile = dev::SimulatorDir() + "/camsim.pid";
  std::ofstream(pidFile) << ::getpid() << "\n";
  std::fprintf(stdout, "camsim serving %s\n%s", dev::SocketPath().c_str(),
               sim->model().ListText().c_str());
  // In the background stdout is a file and fully buffered, so without this the lines would reach
  // the log late.
  std::fflush(stdout);
  if (ready >= 0) {
    // A zero byte means ready. Error texts share the pipe but are sent with strlen, so they never
    // contain one.
    char ok = 0;
    (void)!::write(ready, &ok, 1);
    ::close(ready);
  }

  // Turns a signal into a stop request, so both ways of stopping leave WaitForStopRequest and
  // share the shutdown below.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    sim->server().RequestStop();
  });
  sim->server().WaitForStopRequest();
  // Stopped explicitly because std::_Exit below runs no destructors, not even that of sim.
  sim->Stop();
  ::unlink(pidFile.c_str());
  // The signal thread may still wait: end the process without joining it.
  std::fprintf(stdout, "camsim stopped\n");
  // std::_Exit does not flush stdio, so the last line would be lost from a buffered stdout.
  std::fflush(stdout);
  waiter.detach();
  // The detached thread may still sit in sigwait and holds signals and sim by reference. Returning
  // would destroy both under it.
  std::_Exit(0);
}

// Forks the server and waits on a pipe for its first word: a zero byte for serving, text for an
// error, or end of file if it died silently.
int Start(const ServeOptions& o) {
  // Done before the fork, while stderr is still the caller's, so the reason is seen there and not
  // only in the log.
  if (!PrepareRoot()) return kExitFailed;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("camsim: pipe");
    return kExitFailed;
  }
  // Output still buffered here would be copied into the child and could be written twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("camsim: fork");
    return kExitFailed;
  }
  // The child drops the read end and enters a session of its own, so signals from the caller's
  // terminal do not reach it.
  if (pid == 0) {
    ::close(fds[0]);
    ::setsid();
    // The server never keeps the caller's terminal or pipes: `$(camsim start)` and
    // `camsim start | cat` end when start does. Its output goes to its log, or nowhere.
    const std::string log = dev::SimulatorDir() + "/camsim.log";
    // O_APPEND keeps the output of earlier runs. The copies dup2 makes below do not inherit
    // O_CLOEXEC.
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    } else {
      ::close(1);
      ::close(2);
    }
    // The child must not return into main or run exit handlers inherited from the parent, so it
    // leaves with Serve's status directly.
    std::_Exit(Serve(o, fds[1]));
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now. While that was open, a child dying without a
  // word would leave the read below waiting forever.
  std::string msg;
  char buf[256];
  ssize_t n;
  bool ready = false;
  while ((n = ::read(fds[0], buf, sizeof(buf))) != 0) {
    if (n < 0) {
      // A signal that interrupts the read is no answer from the server, so the read is repeated.
      if (errno == EINTR) continue;
      break;
    }
    // Only the first byte of the first chunk decides. Otherwise chunks are gathered until end of
    // file, as an error text may exceed the buffer.
    if (!ready && msg.empty() && buf[0] == 0) {
      ready = true;
      break;
    }
    msg.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (!ready) {
    std::fprintf(stderr, "%s\n", msg.empty() ? "camsim: the server did not start" : msg.c_str());
    return kExitFailed;
  }
  std::printf("camsim started (pid %d) for %s\n", static_cast<int>(pid), dev::SocketPath().c_str());
  return 0;
}

// Writes the message itself when there is no server, so callers only have to return a failure.
std::shared_ptr<dev::Connection> Connect() {
  auto c = dev::Connection::Open();
  if (!c) {
    std::fprintf(stderr, "camsim: camsim is not running for this system root (no server at %s)\n",
                 dev::SocketPath().c_str());
  }
  return c;
}

// Sends one control request and prints its answer; 0 on success, 2 for a request camsim refused
// as a bad argument, 1 for any other failure.
int Control(dev::Op op, const std::vector<uint8_t>& body, bool printText) {
  auto c = Connect();
  if (!c) return kExitFailed;
  dev::Reply r = c->Call(op, body);
  // The answer's body starts with a string: the text to show on success, or the reason on failure.
  dev::WireReader rd(r.body);
  std::string text = rd.Str();
  if (r.status != 0) {
    // For these two statuses the text is replaced whatever the body held; for others a fallback is
    // used only if the server gave no reason.
    if (r.status == dev::wire_error::kSemTimeout) {
      text = "camsim did not answer within " + std::to_string(dev::kReplyLimitMs / 1000) +
             " s (is the server stopped?); giving up";
    } else if (r.status == dev::wire_error::kDeviceNotConnected) {
      text = "camsim closed the connection before it answered";
    } else if (text.empty()) {
      text = "request failed with error " + std::to_string(r.status);
    }
    std::fprintf(stderr, "camsim: %s\n", text.c_str());
    return r.status == dev::wire_error::kInvalidParameter ? kExitBadArguments : kExitFailed;
  }
  if (printText && !text.empty()) {
    std::fputs(text.c_str(), stdout);
    if (text.back() != '\n') std::fputc('\n', stdout);
  }
  return 0;
}

// Gone, or ended and only waiting to be reaped by whoever adopted it.
bool ProcessGone(pid_t pid) {
  // Signal 0 only tests whether the process exists. The pid must be positive, because kill takes 0
  // and negative values as process groups.
  if (pid <= 0 || ::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program name stands in parentheses and may itself contain spaces or ")", so the last one
  // is searched for. In "123 (camsim) Z 1" the state letter stands two places after it.
  auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// Reads the pid before asking for the stop, since the server removes the file on its way out.
// Without a pid, atoi gives 0, ProcessGone is true and only the socket is waited for.
int Stop() {
  std::string pidText;
  std::ifstream(dev::SimulatorDir() + "/camsim.pid") >> pidText;
  if (int rc = Control(dev::Op::CtlStop, {}, false)) return rc;
  // Wait (bounded) until the server has let go of the socket and the process has ended.
  const pid_t pid = static_cast<pid_t>(std::atoi(pidText.c_str()));
  // 500 rounds of 10 ms make the 5 s of the message, plus the time the checks themselves take.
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

// Operand counts leave out the program and the command name.
struct CommandSyntax {
  const char* name;
  const char* operands;  // as the usage shows them
  int minOperands;
  int maxOperands;
};
// serve, start and fault are absent because main parses their options itself before it consults
// this table.
constexpr CommandSyntax kCommands[] = {
    {"stop", "", 0, 0},
    {"list", "", 0, 0},
    {"add", "<PID>", 1, 1},
    {"remove", "<camera>", 1, 1},
    {"plug", "<camera>", 1, 1},
    {"unplug", "<camera>", 1, 1},
    {"clear-faults", "<camera>", 1, 1},
    {"reenumerate", "<camera> normal|dfu", 2, 2},
    {"state", "<camera> [<name> <value>]", 1, 3},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    std::fputs(camsim::bus::UsageText(), stderr);
    std::fputs(camsim::vcam::UsageText(), stderr);
    std::fputs(camsim::devnode::UsageText(), stderr);
    return kExitBadArguments;
  }
  const std::string cmd = argv[1];
  // These two see the arguments before --help is looked for. An empty optional passes the line on
  // to the next parser.
  if (std::optional<int> rc = camsim::vcam::RunCommand(argc, argv)) return *rc;
  if (std::optional<int> rc = camsim::devnode::RunCommand(argc, argv)) return *rc;
  // --help counts at any position, even where an operand is expected, and nothing is sent to the
  // server.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      std::fputs(camsim::bus::UsageText(), stdout);
      std::fputs(camsim::vcam::UsageText(), stdout);
      std::fputs(camsim::devnode::UsageText(), stdout);
      return 0;
    }
  }
  dev::WireWriter w;
  if (cmd == "serve" || cmd == "start") {
    ServeOptions o;
    if (int rc = ParseServe(argc, argv, 2, &o)) return rc;
    if (cmd == "serve") return PrepareRoot() ? Serve(o, -1) : kExitFailed;
    return Start(o);
  }
  if (cmd == "fault") {
    if (argc < 4)
      return BadArgument("fault needs <camera> and a kind (refused, short, noanswer, unplug)");
    // An arg of 0 stands for the default: Model::RunCommand turns values of 0 or less into
    // kFwErrorWrongCommand for refused, and keeps no bytes for short.
    int32_t opcode = -1, count = 1, arg = 0;
    for (int i = 4; i < argc; ++i) {
      const std::string a = argv[i];
      struct Option {
        const char* name;
        int32_t* target;
        int64_t min, max;
      };
      const Option options[] = {{"--opcode", &opcode, -1, INT32_MAX},
                                {"--count", &count, -1, INT32_MAX},
                                {"--arg", &arg, INT32_MIN, INT32_MAX}};
      const Option* option = nullptr;
      for (const Option& o : options) {
        if (a == o.name) option = &o;
      }
      if (!option) return BadArgument("fault: unexpected argument \"" + a + "\"");
      if (i + 1 >= argc) return BadArgument(a + " needs a value");
      const char* value = argv[++i];
      if (!ParseInt(value, option->min, option->max, option->target)) {
        return BadArgument(a + " " + value + ": not a number from " + std::to_string(option->min) +
                           " to " + std::to_string(option->max));
      }
      // The range -1 to INT32_MAX cannot leave out 0, so it is refused separately.
      if (a == "--count" && count == 0)
        return BadArgument("--count 0: a fault hits 1 or more commands (-1: until cleared)");
    }
    // The kind is sent as typed; its name is not checked on this side.
    w.Str(argv[2]).Str(argv[3]).I32(opcode).I32(count).I32(arg);
    return Control(dev::Op::CtlSetFault, w.data(), false);
  }
  if (std::optional<int> rc = camsim::bus::RunCommand(argc, argv)) return *rc;
  const CommandSyntax* syntax = nullptr;
  for (const CommandSyntax& c : kCommands) {
    if (cmd == c.name) syntax = &c;
  }
  if (!syntax) return BadArgument("unknown command \"" + cmd + "\"");
  const int operands = argc - 2;
  // state takes one operand to show or three to set. The table's range 1 to 3 would let two
  // through, and those end in the "missing argument" message below.
  if (operands < syntax->minOperands || operands > syntax->maxOperands ||
      (cmd == "state" && operands == 2)) {
    const std::string form = "camsim " + cmd + (*syntax->operands ? " " : "") + syntax->operands;
    if (operands > syntax->maxOperands)
      return BadArgument(cmd + ": unexpected argument \"" + argv[argc - 1] + "\" (" + form + ")");
    return BadArgument(cmd + ": missing argument (" + form + ")");
  }
  if (cmd == "stop") return Stop();
  if (cmd == "list") return Control(dev::Op::CtlList, {}, true);
  if (cmd == "add") {
    // Only the format is checked here, unlike --product, which also asks GenerationOf.
    uint16_t pid = 0;
    if (!ParseHex16(argv[2], &pid))
      return BadArgument("add " + std::string(argv[2]) + ": not a product id (hexadecimal)");
    w.U16(pid);
    return Control(dev::Op::CtlAddCamera, w.data(), true);
  }
  if (cmd == "reenumerate") {
    w.Str(argv[2]).Str(argv[3]);
    return Control(dev::Op::CtlReenumerate, w.data(), false);
  }
  if (cmd == "state") {
    w.Str(argv[2]);
    if (operands == 1) return Control(dev::Op::CtlGetState, w.data(), true);
    w.Str(argv[3]).Str(argv[4]);
    return Control(dev::Op::CtlSetState, w.data(), false);
  }
  w.Str(argv[2]);
  // remove, plug, unplug and clear-faults get this far, the last by elimination. A new command in
  // kCommands needs its own branch, or it would be sent as CtlClearFaults.
  const dev::Op op = cmd == "remove"   ? dev::Op::CtlRemoveCamera
                     : cmd == "plug"   ? dev::Op::CtlPlug
                     : cmd == "unplug" ? dev::Op::CtlUnplug
                                       : dev::Op::CtlClearFaults;
  return Control(op, w.data(), false);
}
