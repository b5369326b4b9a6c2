/*
 * Keeps a table of device nodes in the running camsim and provides the devnode command line that
 * inspects and changes it. Run parses the arguments and packs them with a WireWriter, Send carries
 * them over a connection, and Handle unpacks them on the serving side and works on the single
 * State under its mutex. Fields are read in the order they were written, so a change to a
 * request's layout has to be made on both sides. The faults and the restart flag set by the
 * command line steer the answers to later create, remove and driver-update requests.
 */
#include "camsim/devnodes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "camsim/feature.h"
#include "platform/device/client.h"
#include "platform/device/devnode_wire.h"

namespace camsim::devnode {
namespace {

namespace dev = platform::device;
namespace wire = platform::device::devnode_wire;
namespace werr = platform::device::wire_error;

constexpr const char* kVcamDriver = "vcam";
constexpr const char* kVcamDescription = "Kolva(R) Tessaview(TM) 3D Camera Virtual Driver";

struct State {
  std::mutex mutex;
  std::vector<wire::Node> nodes;
  std::map<std::string, uint32_t> faults;  // by operation
  // While set, remove and update answer 1 and updated nodes get kNeedReboot; the change itself is
  // still made at once.
  bool reboot = false;
  // Keyed by the upper-case class name, so "Camera" and "CAMERA" share one counter. Removing a
  // node does not lower it.
  std::map<std::string, unsigned> nextIndex;  // by class name
};

// Created on first use and never deleted, so connection threads still running at process exit do
// not meet a destroyed mutex.
State& Nodes() {
  static State* state = new State;
  return *state;
}

// The cast to unsigned char matters: toupper is undefined for the negative values a plain char can
// hold for bytes above 127.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool SameNoCase(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// Returns 0 when no fault is set, which lets callers test the result directly as a condition. The
// caller holds the mutex.
uint32_t FaultOf(State& s, const char* op) {
  auto it = s.faults.find(op);
  return it == s.faults.end() ? 0 : it->second;
}

FeatureResult Handle(Model&, const std::shared_ptr<Session>&, const FeatureRequest& request) {
  State& s = Nodes();
  dev::WireReader in(request.body);
  dev::WireWriter out;
  // Clients are served on their own threads; one lock over the whole switch makes each request a
  // single step, so a list never shows a half-made change.
  std::lock_guard lock(s.mutex);
  switch (request.op) {
    case wire::kOpList: {
      out.U32(static_cast<uint32_t>(s.nodes.size()));
      for (const wire::Node& n : s.nodes) wire::WriteNode(out, n);
      return FeatureResult{0, out.Take()};
    }
    case wire::kOpCreate: {
      const std::string className = in.Str();
      wire::Node node;
      node.classGuid = in.Str();
      const uint32_t count = in.U32();
      // The count is bounded before the loop trusts it. A backslash in the class name would add a
      // level to the instance id built below, which has exactly three parts.
      if (!in.ok() || count > wire::kMaxHardwareIds || className.empty() ||
          className.find('\\') != std::string::npos) {
        return FeatureResult{werr::kInvalidParameter, {}};
      }
      for (uint32_t i = 0; i < count && in.ok(); ++i) node.hardwareIds.push_back(in.Str());
      // Checked again because the body can end in the middle of the id strings; nothing has been
      // added to the table yet.
      if (!in.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      // Faults are looked up after parsing and before any change: a malformed request still gets
      // kInvalidParameter, and a faulted one leaves the table and the index counter as they were.
      if (const uint32_t fault = FaultOf(s, "create")) return FeatureResult{fault, {}};
      char index[8];
      // The counter starts at 0 for a new class, so the first two nodes of class "Camera" become
      // ROOT\CAMERA\0000 and ROOT\CAMERA\0001. The modulus keeps the number to four digits, which
      // with the terminator fit the buffer.
      std::snprintf(index, sizeof index, "%04u", s.nextIndex[Upper(className)]++ % 10000);
      node.instanceId = "ROOT\\" + Upper(className) + "\\" + index;
      s.nodes.push_back(node);
      out.Str(node.instanceId);
      return FeatureResult{0, out.Take()};
    }
    case wire::kOpRemove: {
      const std::string id = in.Str();
      if (!in.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      if (const uint32_t fault = FaultOf(s, "remove")) return FeatureResult{fault, {}};
      auto it = std::find_if(s.nodes.begin(), s.nodes.end(),
                             [&](const wire::Node& n) { return SameNoCase(n.instanceId, id); });
      if (it == s.nodes.end()) return FeatureResult{werr::kFileNotFound, {}};
      s.nodes.erase(it);
      out.U8(s.reboot ? 1 : 0);
      return FeatureResult{0, out.Take()};
    }
    case wire::kOpUpdateDriver: {
      const std::string hardwareId = in.Str();
      const std::string inf = in.Str();
      if (!in.ok() || hardwareId.empty()) return FeatureResult{werr::kInvalidParameter, {}};
      if (const uint32_t fault = FaultOf(s, "update")) return FeatureResult{fault, {}};
      bool any = false;
      for (wire::Node& n : s.nodes) {
        // Absent nodes are passed over, so a hardware id that only absent nodes carry ends in the
        // no-such-device error below.
        if (!n.present) continue;
        const bool match =
            std::any_of(n.hardwareIds.begin(), n.hardwareIds.end(),
                        [&](const std::string& id) { return SameNoCase(id, hardwareId); });
        if (!match) continue;
        n.driver = kVcamDriver;
        n.description = kVcamDescription;
        // Assigned on every update, so updating again after "reboot off" takes an earlier
        // kNeedReboot away.
        n.installFlags = s.reboot ? wire::kNeedReboot : 0;
        any = true;
      }
      // ERROR_NO_SUCH_DEVINST: no device carries the id.
      if (!any) return FeatureResult{0xE000020Bu, {}};
      out.U8(s.reboot ? 1 : 0);
      return FeatureResult{0, out.Take()};
    }
    case wire::kOpAdd: {
      wire::Node node;
      if (!wire::ReadNode(in, node) || node.instanceId.empty())
        return FeatureResult{werr::kInvalidParameter, {}};
      // Ids are compared without case, as remove does: with ROOT\CAMERA\0000 in the table, adding
      // root\camera\0000 is refused.
      for (const wire::Node& n : s.nodes) {
        if (SameNoCase(n.instanceId, node.instanceId))
          return FeatureResult{183 /* ERROR_ALREADY_EXISTS */, {}};
      }
      s.nodes.push_back(node);
      return FeatureResult{};
    }
    case wire::kOpFault: {
      const std::string op = in.Str();
      const uint32_t error = in.U32();
      // These names must match the ones passed to FaultOf above; any other would be stored and
      // never looked up.
      if (!in.ok() || (op != "create" && op != "remove" && op != "update"))
        return FeatureResult{werr::kInvalidParameter, {}};
      if (error == 0) {
        s.faults.erase(op);
      } else {
        s.faults[op] = error;
      }
      return FeatureResult{};
    }
    case wire::kOpSetReboot: {
      const uint8_t reboot = in.U8();
      if (!in.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      s.reboot = reboot != 0;
      return FeatureResult{};
    }
    case wire::kOpClear:
      // The index counters go too, so the first node created after a clear is numbered 0000 again.
      s.nodes.clear();
      s.faults.clear();
      s.reboot = false;
      s.nextIndex.clear();
      return FeatureResult{};
    default:
      return FeatureResult{werr::kNotSupported, {}};
  }
}

constexpr const char* kUsage =
    "usage: camsim devnode <request>\n"
    "  list                                   the nodes: id, present, class, driver, ids, text\n"
    "  add <instance id> <class id> <hardware ids> [--absent] [--description TEXT]\n"
    "      [--hwid-error N] [--enum-error N]  a foreign device; hardware ids comma-separated\n"
    "  fault create|remove|update <error>    later such requests fail with the error (0: none)\n"
    "  reboot on|off                          driver changes ask for a restart, or not\n"
    "  clear                                  no nodes, no faults\n"
    "Errors are Win32 codes, decimal or 0x hexadecimal.\n"
    "Exit status: 0 done, 1 failed, 2 bad arguments.\n";

int Bad(const std::string& message) {
  std::fprintf(stderr, "camsim devnode: %s (camsim devnode --help)\n", message.c_str());
  return 2;
}

// Base 0 takes decimal and 0x forms, and reads a leading 0 as octal: "0x20" is 32, "010" is 8. On
// failure value is left untouched.
bool Number(const char* text, uint32_t& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  // strtoull would accept "-1" and wrap it, hence the test for a minus sign. The others refuse
  // empty text, trailing characters ("12x"), overflow and values beyond 32 bits.
  if (!*text || *end || errno || v > 0xFFFFFFFFull || text[0] == '-') return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// Returns the exit status for the process: 1 with a message on stderr when there is no connection
// or the service reports an error, else 0. The reply is filled only on success.
int Send(uint32_t op, const std::vector<uint8_t>& body, std::vector<uint8_t>* reply = nullptr) {
  auto connection = dev::Connection::Open();
  if (!connection) {
    std::fprintf(stderr, "camsim: no camsim is running for this system root\n");
    return 1;
  }
  const dev::Reply answer = connection->CallFeature(wire::kService, op, body);
  if (answer.status != 0) {
    std::fprintf(stderr, "camsim devnode: the request failed (error %u)\n", answer.status);
    return 1;
  }
  if (reply) *reply = answer.body;
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 3) return Bad("a request is needed");
  const std::string request = argv[2];
  dev::WireWriter w;
  if (request == "list" || request == "clear") {
    if (argc != 3) return Bad(request + " takes no arguments");
    if (request == "clear") return Send(wire::kOpClear, {});
    std::vector<uint8_t> body;
    if (const int rc = Send(wire::kOpList, {}, &body)) return rc;
    dev::WireReader r(body);
    const uint32_t count = r.U32();
    // The count comes from the reply, so the loop also stops as soon as the reader runs out of
    // data.
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
      wire::Node n;
      if (!wire::ReadNode(r, n)) break;
      std::string ids;
      for (const std::string& id : n.hardwareIds) ids += (ids.empty() ? "" : ",") + id;
      std::printf("%s present=%d class=%s driver=%s ids=%s description=%s\n", n.instanceId.c_str(),
                  n.present ? 1 : 0, n.classGuid.c_str(), n.driver.empty() ? "-" : n.driver.c_str(),
                  ids.c_str(), n.description.c_str());
    }
    return 0;
  }
  if (request == "add") {
    if (argc < 6) return Bad("add needs an instance id, a class id and hardware ids");
    wire::Node n;
    n.instanceId = argv[3];
    n.classGuid = argv[4];
    std::stringstream ids(argv[5]);
    // Empty pieces are dropped: "a,,b" gives the two ids a and b.
    for (std::string id; std::getline(ids, id, ',');) {
      if (!id.empty()) n.hardwareIds.push_back(id);
    }
    if (n.hardwareIds.size() > wire::kMaxHardwareIds) return Bad("too many hardware ids");
    for (int i = 6; i < argc; ++i) {
      const std::string option = argv[i];
      // Options with a value are matched only if another argument follows, so a trailing
      // "--description" falls through to the unexpected-argument error.
      if (option == "--absent") {
        n.present = false;
      } else if (i + 1 < argc && option == "--description") {
        n.description = argv[++i];
      } else if (i + 1 < argc && option == "--hwid-error") {
        if (!Number(argv[++i], n.hardwareIdError)) return Bad("--hwid-error takes an error code");
      } else if (i + 1 < argc && option == "--enum-error") {
        if (!Number(argv[++i], n.enumerationError)) return Bad("--enum-error takes an error code");
      } else {
        return Bad("unexpected argument \"" + option + "\"");
      }
    }
    wire::WriteNode(w, n);
    return Send(wire::kOpAdd, w.Take());
  }
  if (request == "fault") {
    uint32_t error = 0;
    if (argc != 5 || !Number(argv[4], error)) return Bad("fault takes an operation and an error");
    const std::string op = argv[3];
    if (op != "create" && op != "remove" && op != "update")
      return Bad("fault: the operation is create, remove or update");
    w.Str(op).U32(error);
    return Send(wire::kOpFault, w.Take());
  }
  if (request == "reboot") {
    // A wrong number of arguments becomes an empty word, which the next test refuses with the same
    // message.
    const std::string how = argc == 4 ? argv[3] : "";
    if (how != "on" && how != "off") return Bad("reboot takes on or off");
    w.U8(how == "on" ? 1 : 0);
    return Send(wire::kOpSetReboot, w.Take());
  }
  return Bad("unknown request \"" + request + "\"");
}

}  // namespace

// Returns nullopt when the first argument is not "devnode", which the caller can tell from an exit
// status.
std::optional<int> RunCommand(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "devnode") return std::nullopt;
  // Help is looked for in every position before anything is sent, so "devnode clear --help" prints
  // the usage and clears nothing.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  return Run(argc, argv);
}

const char* UsageText() {
  return "  devnode <request> ...                 device nodes beside the cameras (devnode "
         "--help)\n";
}

}  // namespace camsim::devnode

// The service name must be the one Send calls, or the command line would not reach Handle.
CAMSIM_FEATURE(devnode) {
  registry.AddFeature(platform::device::devnode_wire::kService, camsim::devnode::Handle);
}
