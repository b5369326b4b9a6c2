// The "bus" service: power broadcasts and refused notification registrations, per model.
#include "camsim/bus.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "camsim/arrival.h"
#include "camsim/feature.h"
#include "platform/device/bus_wire.h"
#include "platform/device/client.h"
#include "platform/device/protocol.h"

namespace camsim::bus {
namespace {

namespace dev = platform::device;
namespace wire = platform::device::bus_wire;

// Subscribers are keyed by session id, so a session that subscribes twice still gets one copy of a
// broadcast. The weak pointers keep a subscription from holding a finished session alive.
struct BusState {
  bool refused = false;
  std::map<uint64_t, std::weak_ptr<Session>> powerSubscribers;
};

std::mutex g_mutex;
// The key is the model's address alone, so an entry left behind would be picked up by a later
// model created at the same address. Forget has to run before a model goes away.
std::map<const Model*, BusState> g_states;  // guarded by g_mutex; one per simulator

std::vector<uint8_t> CodeBody(uint32_t code) {
  dev::WireWriter w;
  w.U32(code);
  return w.Take();
}

}  // namespace

void SetRegistrationRefused(Model& model, bool refused) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_states[&model].refused = refused;
}

// Looks the model up with find instead of operator[], so asking about a model without an entry
// answers false and adds nothing to the map.
bool RegistrationRefused(Model& model) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_states.find(&model);
  return it != g_states.end() && it->second.refused;
}

// Collects strong pointers under the lock and pushes after releasing it. The close callback set in
// Handle takes the same non-recursive mutex, so it must not run on this thread while the lock is
// held.
void Broadcast(Model& model, const std::vector<uint32_t>& codes) {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& [id, weak] : g_states[&model].powerSubscribers) {
      if (auto session = weak.lock()) sessions.push_back(std::move(session));
    }
  }
  // Codes are the outer loop: the first code is pushed to all collected sessions before the second
  // goes to any of them, and each session gets the codes in the order given.
  for (uint32_t code : codes) {
    for (auto& session : sessions) session->Push(wire::kService, wire::kPushPower, CodeBody(code));
  }
}

void Forget(Model& model) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_states.erase(&model);
}

namespace {

// Runs one request against the model. Bodies are read and checked with in.ok() before anything is
// changed or broadcast, so a short body has no effect beyond its error status.
FeatureResult Handle(Model& model, const std::shared_ptr<Session>& session,
                     const FeatureRequest& request) {
  dev::WireReader in(request.body);
  FeatureResult result;
  switch (request.op) {
    case wire::kOpSetRegistrationRefused: {
      const bool refused = in.U8() != 0;
      if (!in.ok()) return {dev::wire_error::kInvalidParameter, {}};
      SetRegistrationRefused(model, refused);
      return result;
    }
    case wire::kOpIsRegistrationRefused: {
      dev::WireWriter w;
      w.U8(RegistrationRefused(model) ? 1 : 0);
      result.body = w.Take();
      return result;
    }
    case wire::kOpSubscribePower: {
      const uint64_t id = session->id();
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_states[&model].powerSubscribers[id] = session;
      }
      Model* owner = &model;
      // The callback keeps the model's address as a lookup key and never dereferences it. Using
      // find means that a session closing after Forget neither touches the old state nor creates a
      // new entry.
      session->OnClose([owner, id] {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_states.find(owner);
        if (it != g_states.end()) it->second.powerSubscribers.erase(id);
      });
      return result;
    }
    case wire::kOpBroadcastPower: {
      const uint32_t n = in.U32();
      std::vector<uint32_t> codes;
      // The count comes from the wire, so the loop is bounded by 16 and stops once a read fails: a
      // count of 20 with a full body broadcasts the first 16 codes. With a count of 3 and two
      // codes in the body, the check below rejects the whole request.
      for (uint32_t i = 0; i < n && in.ok() && i < 16; ++i) codes.push_back(in.U32());
      if (!in.ok()) return {dev::wire_error::kInvalidParameter, {}};
      Broadcast(model, codes);
      return result;
    }
    default:
      return {dev::wire_error::kNotSupported, {}};
  }
}

int Send(uint32_t op, const std::vector<uint8_t>& body) {
  auto connection = dev::Connection::Open();
  if (!connection) {
    std::fprintf(stderr, "camsim: no camsim is running for this system root\n");
    return 1;
  }
  const dev::Reply reply = connection->CallFeature(wire::kService, op, body);
  if (reply.status != dev::wire_error::kSuccess) {
    std::fprintf(stderr, "camsim: the request failed (error %u)\n", reply.status);
    return 1;
  }
  return 0;
}

}  // namespace

// Arguments are checked before a connection is opened. A usage error gives 2, while Send gives 0
// on success and 1 when no camsim answers or the request fails.
std::optional<int> RunCommand(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string cmd = argv[1];
  if (cmd != "suspend" && cmd != "resume" && cmd != "notifications") return std::nullopt;
  auto bad = [&](const std::string& message) {
    std::fprintf(stderr, "camsim: %s (camsim --help shows the usage)\n", message.c_str());
    return 2;
  };
  dev::WireWriter w;
  if (cmd == "suspend") {
    // A smaller argc has already returned above, so a mismatch here means that argv[2] exists.
    if (argc != 2) return bad("suspend: unexpected argument \"" + std::string(argv[2]) + "\"");
    w.U32(1).U32(kSuspend);
    return Send(wire::kOpBroadcastPower, w.Take());
  }
  if (cmd == "resume") {
    const bool automatic = argc == 3 && std::string(argv[2]) == "--automatic";
    if (argc > 3 || (argc == 3 && !automatic))
      return bad("resume: unexpected argument \"" + std::string(argv[argc - 1]) + "\"");
    // A resume the user starts comes as the automatic resume followed by the resume from suspend.
    if (automatic) {
      w.U32(1).U32(kResumeAutomatic);
    } else {
      // The body is the count followed by that many codes, here 2, 0x12, 0x07, which is the layout
      // the kOpBroadcastPower case reads.
      w.U32(2).U32(kResumeAutomatic).U32(kResumeSuspend);
    }
    return Send(wire::kOpBroadcastPower, w.Take());
  }
  // A missing or surplus argument leaves this empty, so it ends in the same usage error as a wrong
  // word.
  const std::string how = argc == 3 ? argv[2] : "";
  if (how != "refuse" && how != "accept") return bad("notifications takes refuse or accept");
  w.U8(how == "refuse" ? 1 : 0);
  return Send(wire::kOpSetRegistrationRefused, w.Take());
}

const char* UsageText() {
  return "  suspend | resume [--automatic]         broadcast the machine's sleep and resume\n"
         "  notifications refuse|accept            make notification registrations fail or work\n";
}

}  // namespace camsim::bus

CAMSIM_FEATURE(bus) {
  registry.AddFeature(platform::device::bus_wire::kService, &camsim::bus::Handle);
  // How a camera's interfaces arrive (camsim/arrival.h).
  registry.AddStateKeys({camsim::key::kArrivalOrder, camsim::key::kArrivalDelayMs});
}
