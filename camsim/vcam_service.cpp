// camsim's simulated virtual camera driver over the socket: the filter of another process
// reaches it through the feature "vcam", and `camsim vcam` scripts it and shows its records.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camsim/camera.h"
#include "camsim/feature.h"
#include "camsim/model.h"
#include "camsim/vcam.h"
#include "platform/device/client.h"
#include "platform/ks/vcam_wire.h"
#include "platform/win32/strings.h"

namespace camsim {
namespace {

namespace dev = platform::device;
namespace wire = platform::ks::vcam_wire;
namespace werr = dev::wire_error;

// The HRESULT the event and method calls report while the driver is absent. It travels in the body
// of an answer whose own status is 0, so the calling filter sees a failed driver call and not a
// refused request.
constexpr HRESULT kDeviceGone = HRESULT_FROM_WIN32(werr::kDeviceNotConnected);

// Status 0 says only that the request was served. What the driver itself returned, such as a
// failing HRESULT, is part of the body.
FeatureResult Answer(dev::WireWriter& w) { return FeatureResult{0, w.Take()}; }

// The answer shared by the requests that queue a message: a single U32, which Queue() on the
// command side reads back.
FeatureResult MessageId(uint32_t id) {
  dev::WireWriter w;
  w.U32(id);
  return Answer(w);
}

// Takes one byte field as a GUID. The length must match exactly before the copy, since memcpy
// reads sizeof(GUID) bytes whatever the field held. On false, `set` is left as it was.
bool ReadGuid(dev::WireReader& r, GUID* set) {
  const std::vector<uint8_t> bytes = r.Bytes();
  if (!r.ok() || bytes.size() != sizeof(GUID)) return false;
  std::memcpy(set, bytes.data(), sizeof(GUID));
  return true;
}

// The driver's video interface, as a root-enumerated device's arrival and removal carry it.
dev::InterfaceRecord DriverInterface(const std::shared_ptr<VirtualCameraDriver>& driver) {
  dev::InterfaceRecord r;
  r.path = VirtualCameraDriver::kDevicePath;
  r.classGuid = kGuidKsVideo;
  r.instanceId = "ROOT\\IMAGE\\0000";
  // Read afresh for each announcement, so after a rename the removal carries the new name. The
  // path is constant and stays the same for arrival and removal.
  r.friendlyName = platform::Utf16ToUtf8(driver->FriendlyName());
  r.description = r.friendlyName;
  r.interfaceNumber = 0;  // an interface, not the device as a whole: services hear of it
  return r;
}

// Serves one request. Fields are read in the order the sender wrote them, and r.ok() is tested
// after the last read and before the driver is touched, so a body that is too short changes
// nothing. A malformed request fails through the result's status, while the HRESULTs of the event
// and method calls go back inside the body.
FeatureResult Handle(Model& model, const std::shared_ptr<Session>& session,
                     const FeatureRequest& request) {
  const auto driver = VirtualCameraDriver::Served();
  dev::WireReader r(request.body);
  dev::WireWriter w;
  switch (request.op) {
    case wire::kList:
      // An absent driver is answered too: the first byte tells its presence, and the name and path
      // follow in either case.
      w.U8(driver->Present() ? 1 : 0)
          .Str(platform::Utf16ToUtf8(driver->FriendlyName()))
          .Str(VirtualCameraDriver::kDevicePath);
      return Answer(w);
    case wire::kEnableEvent: {
      GUID set{};
      const bool good = ReadGuid(r, &set);
      const uint32_t id = r.U32();
      if (!good || !r.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      HRESULT hr = kDeviceGone;
      if (driver->Present()) {
        // The driver holds on to the signal, so a shared pointer in it would keep the session
        // alive for as long as the registration lasts. With a weak one, a signal that runs after
        // the session is gone does nothing.
        std::weak_ptr<Session> weak = session;
        hr = driver->EnableSignal(set, id, session->id(), [weak] {
          if (auto s = weak.lock()) s->Push(wire::kService, wire::kSignal, {});
        });
        const uint64_t key = session->id();
        // Ends the registration along with the session. The handler captures the driver and the
        // id, not the session, so it does not keep alive the very session whose close it waits
        // for.
        if (SUCCEEDED(hr)) session->OnClose([driver, key] { driver->DisableSignal(key); });
      }
      w.U32(static_cast<uint32_t>(hr));
      return Answer(w);
    }
    case wire::kDisableEvent:
      // The session id is the key used when enabling, so a client can withdraw only its own
      // registration. The answer is S_OK whether or not there was one.
      driver->DisableSignal(session->id());
      w.U32(S_OK);
      return Answer(w);
    case wire::kMethod: {
      GUID set{};
      const bool good = ReadGuid(r, &set);
      const uint32_t id = r.U32();
      // A copy the driver may write into: Method() gets its address and length and can put its
      // result in place. A fetch therefore has to send a buffer as large as the message it wants
      // back.
      std::vector<uint8_t> data = r.Bytes();
      if (!good || !r.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      ULONG returned = 0;
      // A driver that was removed answers nothing any more.
      const HRESULT hr =
          driver->Present()
              ? driver->Method(set, id, data.data(), static_cast<ULONG>(data.size()), &returned)
              : kDeviceGone;
      // The three fields are written in each case, with an empty byte field when nothing was
      // fetched, so the reader's layout does not vary. A fetched buffer goes back at its full
      // length; `returned` tells how much of it the driver claims to have filled.
      w.U32(static_cast<uint32_t>(hr)).U32(returned);
      // Only a fetched message travels back; the other methods' data is the caller's.
      w.Bytes(id == 0 && returned ? std::span<const uint8_t>(data) : std::span<const uint8_t>());
      return Answer(w);
    }
    case wire::kSetPresent: {
      // SetPresent() is true only on a change, so a second "present" in a row succeeds but
      // announces no second arrival.
      const bool present = r.U8() != 0;
      if (!r.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      // The system hears of the driver coming and going, as of a device's.
      if (driver->SetPresent(present))
        model.AnnounceInterface(
            present ? dev::DeviceEventKind::Arrival : dev::DeviceEventKind::Removal,
            DriverInterface(driver));
      return FeatureResult{};
    }
    case wire::kSetName: {
      const std::string name = r.Str();
      if (!r.ok() || name.empty()) return FeatureResult{werr::kInvalidParameter, {}};
      // A rename announces nothing by itself. The new name shows in the next list answer and in
      // the next arrival or removal.
      driver->SetFriendlyName(platform::Utf8ToUtf16(name));
      return FeatureResult{};
    }
    case wire::kQueuePin: {
      // Declarators of one declaration are initialised left to right, so the reads follow the wire
      // order. As arguments of a single call, their order would be unspecified and the fields
      // could be swapped.
      const uint32_t from = r.U32(), to = r.U32(), width = r.U32(), height = r.U32();
      // The signed interval travels as its 64-bit pattern: -1 is sent as 0xFFFFFFFFFFFFFFFF and
      // becomes -1 again here.
      const auto interval = static_cast<int64_t>(r.U64());
      if (!r.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      return MessageId(driver->QueuePinRequest(from, to, width, height, interval));
    }
    case wire::kQueueAcquire: {
      const uint32_t width = r.U32(), height = r.U32(), fps = r.U32();
      // The command checks the rate as well, but other clients can reach this feature without
      // going through it.
      if (!r.ok() || (fps != 30 && fps != 60)) return FeatureResult{werr::kInvalidParameter, {}};
      return MessageId(driver->QueueAcquire(width, height, fps));
    }
    case wire::kQueueRead: {
      const uint32_t set = r.U32(), id = r.U32();
      if (!r.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      return MessageId(driver->QueuePropertyRead(set, id));
    }
    case wire::kQueueWrite: {
      const uint32_t set = r.U32(), id = r.U32();
      // The value is on the wire even for automatic control, and has to be read to get to the flag
      // behind it.
      const int32_t value = r.I32();
      const bool automatic = r.U8() != 0;
      if (!r.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      return MessageId(driver->QueuePropertyWrite(set, id, value, automatic));
    }
    case wire::kQueueDisable:
      return MessageId(driver->QueueDisable());
    case wire::kQueueRaw: {
      const std::vector<uint8_t> bytes = r.Bytes();
      // The bytes are copied straight over the struct, so only a field of exactly 532 bytes is
      // taken.
      if (!r.ok() || bytes.size() != sizeof(VcamMessage))
        return FeatureResult{werr::kInvalidParameter, {}};
      VcamMessage m;
      std::memcpy(&m, bytes.data(), sizeof(m));
      return MessageId(driver->QueueMessage(m));
    }
    case wire::kRecords: {
      // Writes a list as its count, then each message as one byte field holding the raw struct.
      // Print() copies it back into the same struct, so both ends must agree on its layout.
      auto put = [&](const std::vector<VcamMessage>& list) {
        w.U32(static_cast<uint32_t>(list.size()));
        for (const VcamMessage& m : list)
          w.Bytes({reinterpret_cast<const uint8_t*>(&m), sizeof(m)});
      };
      // Show() reads in this order: replies, panels, frame count, announced size, median interval.
      // Change both together.
      put(driver->Replies());
      put(driver->Panels());
      w.U64(driver->FramesReceived()).U32(driver->LastAnnouncedSize());
      w.U64(static_cast<uint64_t>(driver->MedianFrameInterval()));
      return Answer(w);
    }
    case wire::kSaveLast: {
      const std::string path = r.Str();
      if (!r.ok() || path.empty()) return FeatureResult{werr::kInvalidParameter, {}};
      // False stands for no frame as well as for a file that cannot be written, so one error code
      // covers both.
      return FeatureResult{driver->SaveLastFramePng(path) ? 0u : werr::kFileNotFound, {}};
    }
    case wire::kSaveEvery: {
      std::string dir = r.Str();
      const uint32_t n = r.U32();
      // A folder is required only when frames are to be written; n 0 stops the writing and may
      // come with an empty one.
      if (!r.ok() || (n && dir.empty())) return FeatureResult{werr::kInvalidParameter, {}};
      driver->SaveEvery(std::move(dir), n);
      return FeatureResult{};
    }
    case wire::kSetGetBytes: {
      const uint32_t bytes = r.U32();
      if (!r.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      driver->SetGetBytes(bytes);
      return FeatureResult{};
    }
    case wire::kFail: {
      const uint32_t target = r.U32();
      const auto hr = static_cast<HRESULT>(r.U32());
      // Targets 0 to 4 are the driver's methods, for which it keeps five results, and 5 stands for
      // the event. Without this bound a larger number would reach FailMethod() as a method id.
      if (!r.ok() || target > 5) return FeatureResult{werr::kInvalidParameter, {}};
      if (target == 5) {
        driver->FailEvent(hr);
      } else {
        driver->FailMethod(target, hr);
      }
      return FeatureResult{};
    }
    case wire::kSetLost: {
      const bool lost = r.U8() != 0;
      if (!r.ok()) return FeatureResult{werr::kInvalidParameter, {}};
      driver->SetLost(lost);
      return FeatureResult{};
    }
    default:
      return FeatureResult{werr::kNotSupported, {}};
  }
}

// Keep in step with Run(), which parses these forms by hand. The exit statuses come from Bad() (2)
// and from Request() and Show() (1).
constexpr const char* kVcamUsage =
    "usage: camsim vcam <request> [arguments]   (the virtual camera driver camsim serves)\n"
    "  present | absent                  list the driver among the video-input devices, or not\n"
    "  name <text>                       its friendly name\n"
    "  pin <from> <to> [<width> <height> <interval>]\n"
    "                                    queue a pin-state request (states 0 stop, 1 acquire,\n"
    "                                    2 pause, 3 run, 4 new; interval in 100 ns units)\n"
    "  acquire <width> <height> 30|60    queue the request that acquires at that rate\n"
    "  read vpa|cc|<set> <id>            queue a property read (vpa 0: video processing\n"
    "                                    amplifier, cc 1: camera control)\n"
    "  write vpa|cc|<set> <id> <value>|auto\n"
    "                                    queue a property write, or automatic control\n"
    "  disable                           queue the device-disable message\n"
    "  message <type>                    queue a message of any type, payload zero\n"
    "  get-bytes <n>                     what the driver's GETs answer (0: it has no buffer)\n"
    "  fail 0-4|event <hresult>          fail that method or the event (0 serves again)\n"
    "  lost on|off                       a lost device fails every call\n"
    "  show                              the replies, the panel and the frames received\n"
    "  frame <file.png>                  write the last frame received as PNG\n"
    "  frames <folder> <n>               from now write every n-th frame there as PNG\n"
    "                                    (frame_<count>.png; n 0 stops)\n"
    "Exit status: 0 done, 1 failed (no camsim, a refused request), 2 bad arguments.\n";

// Returns the exit status for bad arguments, so that callers can print and leave in one statement.
int Bad(const std::string& message) {
  std::fprintf(stderr, "camsim: vcam %s (camsim vcam --help shows the usage)\n", message.c_str());
  return 2;
}

// A whole number (decimal or 0x hexadecimal) within [min, max].
bool Number(const char* text, long long min, unsigned long long max, long long* out) {
  // The strto functions set errno on overflow but do not clear it on success, so a leftover ERANGE
  // would refuse a good number.
  errno = 0;
  char* end = nullptr;
  // Negative text needs the signed parse, because strtoull would wrap it: "-1" would become
  // 18446744073709551615. Base 0 takes the base from the prefix: "0x10" is 16 and "010" is 8.
  const bool negative = text[0] == '-';
  long long v = 0;
  if (negative) {
    v = std::strtoll(text, &end, 0);
  } else {
    const unsigned long long u = std::strtoull(text, &end, 0);
    // Compared while still unsigned. After the cast, a value above the signed range would turn
    // negative and slip under `max`.
    if (u > max) return false;
    v = static_cast<long long>(u);
  }
  // Empty text needs its own test, as there `end` points at the terminator just as after a full
  // parse. `*end` catches trailing characters, as in "12x". On false, `out` is not written.
  if (!*text || *end || errno == ERANGE || v < min) return false;
  *out = v;
  return true;
}

// Makes one call over a connection of its own and returns the exit status: 0 when served, else 1
// with the reason already printed. `out` is filled only on success.
int Request(uint32_t op, const std::vector<uint8_t>& body, dev::Reply* out = nullptr) {
  auto connection = dev::Connection::Open();
  if (!connection) {
    std::fprintf(stderr, "camsim: no camsim is running for this system root\n");
    return 1;
  }
  dev::Reply reply = connection->CallFeature(wire::kService, op, body);
  // Closed before the status is looked at, so that a refused request leaves by the same route.
  connection->Close();
  if (reply.status != werr::kSuccess) {
    std::fprintf(stderr, "camsim: vcam: the request failed (error %u)\n", reply.status);
    return 1;
  }
  if (out) *out = std::move(reply);
  return 0;
}

// Queues, and names the message id the driver gave it.
int Queue(uint32_t op, const std::vector<uint8_t>& body) {
  dev::Reply reply;
  // Request() has printed the reason already, so its status is just passed on.
  if (int rc = Request(op, body, &reply)) return rc;
  dev::WireReader r(reply.body);
  std::printf("queued message %u\n", r.U32());
  return 0;
}

// Prints one message, or nothing when the field is not the size of one. Of the 512 payload bytes
// only the first 16 are shown, as four 32-bit words.
void Print(const char* what, const std::vector<uint8_t>& bytes) {
  VcamMessage m;
  if (bytes.size() != sizeof(m)) return;
  std::memcpy(&m, bytes.data(), sizeof(m));
  uint32_t words[4];
  std::memcpy(words, m.data, sizeof(words));
  std::printf("%s type=%u accessType=%u msgId=%u dataSize=%u status=0x%08X data=%u %u %u %u\n",
              what, m.type, m.accessType, m.msgId, m.dataSize, static_cast<uint32_t>(m.status),
              words[0], words[1], words[2], static_cast<uint32_t>(words[3]));
}

int Show() {
  dev::Reply reply;
  if (int rc = Request(wire::kRecords, {}, &reply)) return rc;
  dev::WireReader r(reply.body);
  for (const char* what : {"reply", "panel"}) {
    const uint32_t n = r.U32();
    // The count comes from the answer, so r.ok() ends the loop once the body runs out, however
    // large the count is. The test after the last read then reports it.
    for (uint32_t i = 0; i < n && r.ok(); ++i) Print(what, r.Bytes());
  }
  const uint64_t frames = r.U64();
  const uint32_t size = r.U32();
  const auto interval = static_cast<long long>(r.U64());
  if (!r.ok()) {
    std::fprintf(stderr, "camsim: vcam: a malformed answer\n");
    return 1;
  }
  std::printf("frames %llu, last announced %u bytes\n", static_cast<unsigned long long>(frames),
              size);
  std::printf("median frame interval %lld\n", interval);
  return 0;
}

// Takes a set by name or number: "cc" and "1" give the same result. On false, `set` is not
// written.
bool PropertySet(const std::string& text, uint32_t* set) {
  if (text == "vpa") {
    *set = 0;
  } else if (text == "cc") {
    *set = 1;
  } else {
    long long v = 0;
    if (!Number(text.c_str(), 0, UINT32_MAX, &v)) return false;
    *set = static_cast<uint32_t>(v);
  }
  return true;
}

// Operands start at argv[3]: `camsim vcam pin 1 3` has argc 5 and so two operands. Each branch
// checks its arguments before it connects, so bad ones give exit status 2 even when no camsim is
// running.
int Run(int argc, char** argv) {
  if (argc < 3) return Bad("needs a request");
  const std::string what = argv[2];
  const int operands = argc - 3;
  // 0 when the operand count fits, else the status from Bad(), which suits the `if (int rc = ...)
  // return rc;` form below.
  auto arity = [&](int min, int max, const char* form) -> int {
    if (operands < min || operands > max) return Bad(what + ": " + form);
    return 0;
  };
  // One slot for each operand, at the operand's own index. A slot stays 0 unless number() parsed
  // it, as for words like "auto" or "event".
  std::vector<long long> n(static_cast<size_t>(operands));
  auto number = [&](int i, long long min, unsigned long long max) {
    return Number(argv[3 + i], min, max, &n[static_cast<size_t>(i)]);
  };
  dev::WireWriter w;
  if (what == "present" || what == "absent") {
    if (int rc = arity(0, 0, "takes no argument")) return rc;
    w.U8(what == "present" ? 1 : 0);
    return Request(wire::kSetPresent, w.Take());
  }
  if (what == "name") {
    if (int rc = arity(1, 1, "name <text>")) return rc;
    if (!*argv[3]) return Bad("name: the name is empty");
    w.Str(argv[3]);
    return Request(wire::kSetName, w.Take());
  }
  if (what == "pin") {
    // Two or five operands, with nothing between, which a range as arity() takes cannot express.
    if (operands != 2 && operands != 5)
      return Bad("pin: <from> <to> [<width> <height> <interval>]");
    for (int i = 0; i < operands; ++i) {
      // Index 4 is the interval, the one operand here that may be negative and 64 bits wide; the
      // others must fit a U32.
      if (!(i == 4 ? number(i, INT64_MIN, INT64_MAX) : number(i, 0, UINT32_MAX)))
        return Bad("pin: \"" + std::string(argv[3 + i]) + "\" is not a number in range");
    }
    // The service reads all five fields, so the short form sends zeros for the size and the
    // interval, the same values as QueuePinRequest()'s defaults.
    if (operands == 2) n.resize(5, 0);
    w.U32(static_cast<uint32_t>(n[0])).U32(static_cast<uint32_t>(n[1]));
    w.U32(static_cast<uint32_t>(n[2])).U32(static_cast<uint32_t>(n[3]));
    w.U64(static_cast<uint64_t>(n[4]));
    return Queue(wire::kQueuePin, w.Take());
  }
  if (what == "acquire") {
    if (int rc = arity(3, 3, "acquire <width> <height> 30|60")) return rc;
    if (!number(0, 1, UINT32_MAX) || !number(1, 1, UINT32_MAX))
      return Bad("acquire: the size is two numbers above 0");
    const std::string fps = argv[5];
    if (fps != "30" && fps != "60") return Bad("acquire: the rate is 30 or 60");
    w.U32(static_cast<uint32_t>(n[0])).U32(static_cast<uint32_t>(n[1]));
    w.U32(fps == "30" ? 30 : 60);
    return Queue(wire::kQueueAcquire, w.Take());
  }
  if (what == "read" || what == "write") {
    if (what == "read" ? operands != 2 : operands != 3)
      return Bad(what == "read" ? "read vpa|cc|<set> <id>"
                                : "write vpa|cc|<set> <id> <value>|auto");
    uint32_t set = 0;
    if (!PropertySet(argv[3], &set)) return Bad(what + ": the set is vpa, cc or a number");
    if (!number(1, 0, UINT32_MAX)) return Bad(what + ": the id is a number");
    // Set and id open the body of both requests; a write adds its value and flag behind them.
    w.U32(set).U32(static_cast<uint32_t>(n[1]));
    if (what == "read") return Queue(wire::kQueueRead, w.Take());
    const bool automatic = std::string(argv[5]) == "auto";
    if (!automatic && !number(2, INT32_MIN, INT32_MAX))
      return Bad("write: the value is a 32-bit number or auto");
    // Automatic control still sends a value, 0, to keep the field layout the service expects.
    w.I32(automatic ? 0 : static_cast<int32_t>(n[2])).U8(automatic ? 1 : 0);
    return Queue(wire::kQueueWrite, w.Take());
  }
  if (what == "disable") {
    if (int rc = arity(0, 0, "takes no argument")) return rc;
    return Queue(wire::kQueueDisable, {});
  }
  if (what == "message") {
    if (int rc = arity(1, 1, "message <type>")) return rc;
    if (!number(0, 0, UINT32_MAX)) return Bad("message: the type is a 32-bit number");
    VcamMessage m;
    // The other fields keep their zero defaults. The struct then goes out whole, since the service
    // refuses any other size.
    m.type = static_cast<uint32_t>(n[0]);
    w.Bytes({reinterpret_cast<const uint8_t*>(&m), sizeof(m)});
    return Queue(wire::kQueueRaw, w.Take());
  }
  if (what == "get-bytes") {
    if (int rc = arity(1, 1, "get-bytes <n>")) return rc;
    if (!number(0, 0, UINT32_MAX)) return Bad("get-bytes: n is a 32-bit number");
    w.U32(static_cast<uint32_t>(n[0]));
    return Request(wire::kSetGetBytes, w.Take());
  }
  if (what == "fail") {
    if (int rc = arity(2, 2, "fail 0-4|event <hresult>")) return rc;
    const bool event = std::string(argv[3]) == "event";
    if (!event && !number(0, 0, 4)) return Bad("fail: a method 0 to 4, or event");
    // The range admits both spellings of a failing HRESULT: 0x80004005 and -2147467259 become the
    // same 32 bits in the cast below.
    if (!number(1, INT32_MIN, UINT32_MAX)) return Bad("fail: the HRESULT is a 32-bit number");
    // 5 is the number the service takes for the event; n[0] was not parsed in that case.
    w.U32(event ? 5 : static_cast<uint32_t>(n[0])).U32(static_cast<uint32_t>(n[1]));
    return Request(wire::kFail, w.Take());
  }
  if (what == "lost") {
    if (int rc = arity(1, 1, "lost on|off")) return rc;
    const std::string v = argv[3];
    if (v != "on" && v != "off") return Bad("lost: on or off");
    w.U8(v == "on" ? 1 : 0);
    return Request(wire::kSetLost, w.Take());
  }
  if (what == "show") {
    if (int rc = arity(0, 0, "takes no argument")) return rc;
    return Show();
  }
  if (what == "frame") {
    if (int rc = arity(1, 1, "frame <file.png>")) return rc;
    // The serving process writes the file, and its working directory may differ from this one's,
    // so the path is made absolute here.
    w.Str(std::filesystem::absolute(argv[3]).string());
    if (int rc = Request(wire::kSaveLast, w.Take())) {
      std::fprintf(stderr, "camsim: vcam: no frame to write, or %s cannot be written\n", argv[3]);
      return rc;
    }
    return 0;
  }
  if (what == "frames") {
    // The folder is required even to stop, as in `frames . 0`.
    if (int rc = arity(2, 2, "frames <folder> <n>")) return rc;
    if (!number(1, 0, UINT32_MAX)) return Bad("frames: n is a number");
    w.Str(std::filesystem::absolute(argv[3]).string()).U32(static_cast<uint32_t>(n[1]));
    return Request(wire::kSaveEvery, w.Take());
  }
  return Bad("\"" + what + "\" is not a request");
}

}  // namespace

namespace vcam {

std::optional<int> RunCommand(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "vcam") return std::nullopt;
  // A help flag wins wherever it stands, so `camsim vcam name --help` prints the usage instead of
  // renaming the driver.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kVcamUsage, stdout);
      return 0;
    }
  }
  return Run(argc, argv);
}

const char* UsageText() {
  return "  vcam <request> ...                    script the virtual camera driver (vcam --help)\n";
}

}  // namespace vcam
}  // namespace camsim

CAMSIM_FEATURE(vcam) {
  // Registers Handle() under the service name that Request() passes to CallFeature(); the signals
  // pushed to a session carry the same name.
  registry.AddFeature(std::string(platform::ks::vcam_wire::kService), camsim::Handle);
}
