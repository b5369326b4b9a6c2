/*
 * Keeps the simulated cameras, their saved state and their runtime state, and plays the bus they
 * sit on. WritePipe hands a packet to RunCommand, which applies a matching fault or calls the
 * registered handler and queues the answer; ServeReads pairs queued answers with the reads
 * ReadPipe has stored. Public methods take mutex_ and the private helpers expect it held; event
 * sinks and read callbacks also run under it, while deferred actions run after its release. Leave
 * raises a camera's epoch, which ends its old handles and delayed arrivals.
 */
#include "camsim/model.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "camsim/device_nodes.h"

namespace camsim {

namespace fs = std::filesystem;
namespace werr = platform::device::wire_error;
using platform::device::DeviceEventKind;
using platform::device::EndpointRecord;
using platform::device::InterfaceRecord;

namespace {

// Read little-endian from bytes 2 and 3, so the packet carries AB and then CD.
constexpr uint16_t kCommandMagic = 0xCDAB;
// Two bytes of length, two of magic, four of opcode and four parameters of four bytes: 2 + 2 + 4 +
// 16 = 24.
constexpr size_t kCommandHeaderSize = 24;

// Sizes are compared first because std::equal reads b for as long as a lasts. The casts matter
// since tolower is undefined for negative char values.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Little-endian: 3B 00 00 00 gives 59. The caller must guarantee four readable bytes. The top byte
// is cast first so that its shift does not run into the sign of an int.
uint32_t LoadU32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Builds an answer as the host reads it: the echo in four little-endian bytes, then the data. A
// refusal is a negative echo without data, so error 1 becomes FF FF FF FF.
std::vector<uint8_t> Echo(int32_t echo, std::span<const uint8_t> data) {
  std::vector<uint8_t> out(4 + data.size());
  uint32_t u = static_cast<uint32_t>(echo);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
  std::copy(data.begin(), data.end(), out.begin() + 4);
  return out;
}

// StateText shows these names, so keep them equal to the ones FaultKindFromName accepts.
const char* FaultName(Fault::Kind k) {
  switch (k) {
    case Fault::Kind::Refused:
      return "refused";
    case Fault::Kind::Short:
      return "short";
    case Fault::Kind::NoAnswer:
      return "noanswer";
    case Fault::Kind::Unplug:
      return "unplug";
  }
  return "?";
}

}  // namespace

// The match is exact, including case. An unknown name gives nullopt and leaves the message to the
// caller.
std::optional<Fault::Kind> FaultKindFromName(std::string_view name) {
  if (name == "refused") return Fault::Kind::Refused;
  if (name == "short") return Fault::Kind::Short;
  if (name == "noanswer") return Fault::Kind::NoAnswer;
  if (name == "unplug") return Fault::Kind::Unplug;
  return std::nullopt;
}

// Loads the cameras kept by earlier runs and throws if the directory or one state file is
// unusable. Nothing arrives here: there are no subscribers yet, and Subscribe hands out the
// present interfaces later.
Model::Model(std::string stateDir)
    : stateDir_(std::move(stateDir)), delayed_(std::make_unique<DelayedActions>()) {
  std::error_code ec;
  fs::create_directories(stateDir_, ec);
  if (ec) {
    throw std::runtime_error("camsim: cannot create the state directory " + stateDir_ + ": " +
                             ec.message());
  }
  // If the directory cannot be opened, ec is set and the loop runs zero times; the check after the
  // loop reports it.
  for (auto& entry : fs::directory_iterator(stateDir_, ec)) {
    // A leftover "cam0.state.tmp" from an interrupted Save has the extension ".tmp" and is
    // skipped.
    if (entry.path().extension() != ".state") continue;
    std::string id = entry.path().stem().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string fault;
    auto cam = in.bad() ? std::nullopt : Camera::FromStateText(id, text, &fault);
    // Overrides the parser's reason, since after a failed read the text was never parsed.
    if (in.bad()) fault = "cannot be read";
    if (!cam) {
      // A camera silently gone would hide the damage: the file stays for the user to mend.
      throw std::runtime_error("camsim: state file " + entry.path().string() + ": " + fault +
                               " (mend or remove the file)");
    }
    cameras_.emplace(id, Entry{std::move(*cam), Runtime{}});
  }
  if (ec) {
    throw std::runtime_error("camsim: cannot read the state directory " + stateDir_ + ": " +
                             ec.message());
  }
}

// ---------------------------------------------------------------------------------------------
// Cameras

Model::Entry* Model::Find(const std::string& camera) {
  // Shares the const lookup. Casting const away is fine here because this object is not const.
  return const_cast<Entry*>(static_cast<const Model*>(this)->Find(camera));
}

const Model::Entry* Model::Find(const std::string& camera) const {
  // An exact id wins. Only then are instance keys and serials compared, ignoring case, and the
  // first match in cameras_ is taken.
  auto it = cameras_.find(camera);
  if (it != cameras_.end()) return &it->second;
  for (auto& [id, e] : cameras_) {
    if (EqualNoCase(e.camera.instanceKey(), camera) ||
        EqualNoCase(e.camera.Get(key::kSerial), camera)) {
      return &e;
    }
  }
  return nullptr;
}

// Find with a message for the user; error may be null. The caller must hold mutex_ for as long as
// it uses the entry.
Model::Entry* Model::FindLocked(const std::string& camera, std::string* error) {
  Entry* e = Find(camera);
  if (!e && error) *error = "no camera \"" + camera + "\"";
  return e;
}

// One above the highest number in use, so gaps are not filled: cam0 and cam2 give 3. Ids that do
// not start with "cam" are ignored.
int Model::NextIndex() const {
  int next = 0;
  for (auto& [id, e] : cameras_) {
    if (id.rfind("cam", 0) == 0) {
      int n = std::atoi(id.c_str() + 3);
      next = std::max(next, n + 1);
    }
  }
  return next;
}

// Writes the whole state to a temporary file and renames it over the old one, so an interrupted
// write leaves the previous state intact. An unchanged camera costs nothing and counts as saved.
bool Model::Save(Entry& e, std::string* error) {
  if (!e.camera.dirty()) return true;
  auto fail = [&](const fs::path& file, const std::string& reason) {
    const std::string text = "cannot save " + file.string() + ": " + reason;
    std::fprintf(stderr, "camsim: %s\n", text.c_str());
    if (error) *error = text;
    return false;
  };
  std::ostringstream text;
  // One "name = value" line per entry. This format is why SetState refuses names with a space, "="
  // or a line break, and values with a line break.
  for (auto& [k, v] : e.camera.values()) text << k << " = " << v << "\n";
  fs::path file = fs::path(stateDir_) / (e.camera.id() + ".state");
  fs::path tmp = file;
  tmp += ".tmp";
  {
    // Streams do not promise to set errno, so it is cleared first and EIO stands in when it stays
    // 0.
    errno = 0;
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return fail(file, std::strerror(errno ? errno : EIO));
    out << text.str();
    // A full disk may show only when the buffer is written out, so the stream is checked again
    // after the flush.
    out.flush();
    if (!out) return fail(file, std::strerror(errno ? errno : EIO));
  }
  // The block above has closed the stream, so the file is complete before it takes the real name.
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail(file, ec.message());
  }
  // Cleared only after the rename: a camera whose save failed stays dirty and is tried again by
  // the next Save.
  e.camera.ClearDirty();
  return true;
}

// The caller copies the camera into before ahead of its change. On failure that copy is moved
// back, so before must not be used afterwards.
bool Model::Commit(Entry& e, Camera& before, std::string* error) {
  if (Save(e, error)) return true;
  e.camera = std::move(before);  // not kept: a change that is lost on restart is no change
  return false;
}

std::optional<std::string> Model::AddCamera(uint16_t productId, std::string* error) {
  if (GenerationOf(productId) < 0) {
    if (error) {
      char buf[96];
      std::snprintf(buf, sizeof(buf), "product id 0x%04X is not one of the family's camera ids",
                    productId);
      *error = buf;
    }
    return std::nullopt;
  }
  // The number is chosen and the camera inserted under one lock, so two calls cannot pick the same
  // id.
  std::lock_guard lock(mutex_);
  int index = NextIndex();
  std::string id = "cam" + std::to_string(index);
  auto [it, inserted] = cameras_.emplace(id, Entry{Camera(id, productId, index), Runtime{}});
  // Saved before it arrives: if that fails, the entry goes again and no subscriber has heard of
  // it.
  if (!Save(it->second, error)) {
    cameras_.erase(it);
    return std::nullopt;
  }
  ArriveLocked(it->second);
  return id;
}

bool Model::RemoveCamera(const std::string& camera, std::string* error) {
  std::lock_guard lock(mutex_);
  Entry* e = FindLocked(camera, error);
  if (!e) return false;
  // Copied because the argument may be a serial or instance key while the map is keyed by id, and
  // because the entry is about to be erased.
  std::string id = e->camera.id();
  const fs::path file = fs::path(stateDir_) / (id + ".state");
  std::error_code ec;
  // The file goes first. If it cannot be removed the camera stays, since it would otherwise be
  // back after a restart. A file that is already missing is no error.
  fs::remove(file, ec);
  if (ec) {
    if (error) *error = "cannot remove " + file.string() + ": " + ec.message();
    return false;
  }
  // Must come before the erase: it announces the removal and fails the waiting reads, both of
  // which need the entry.
  Leave(*e);
  cameras_.erase(id);
  return true;
}

bool Model::Plug(const std::string& camera, std::string* error) {
  std::lock_guard lock(mutex_);
  Entry* e = FindLocked(camera, error);
  return e && PlugLocked(*e, error);
}

bool Model::Unplug(const std::string& camera, std::string* error) {
  std::lock_guard lock(mutex_);
  Entry* e = FindLocked(camera, error);
  return e && UnplugLocked(*e, error);
}

bool Model::Reenumerate(const std::string& camera, Mode mode, std::string* error) {
  std::lock_guard lock(mutex_);
  Entry* e = FindLocked(camera, error);
  if (!e) return false;
  // An unplugged camera only changes the mode it will come back in.
  Camera before = e->camera;
  e->camera.Set(key::kMode, mode == Mode::Dfu ? "dfu" : "normal");
  if (!before.plugged()) return Commit(*e, before, error);
  // Saved first: a mode that cannot be kept is not entered.
  if (!Commit(*e, before, error)) return false;
  // Leave announces what e.camera lists at that moment, so the old camera is put back for the call
  // and the subscribers see the interfaces of the old mode go. The new one returns before
  // ArriveLocked.
  Camera now = e->camera;
  e->camera = before;
  Leave(*e);
  e->camera = std::move(now);
  ArriveLocked(*e);
  return true;
}

// Plugging a plugged camera succeeds without events. The new state is saved before the arrival is
// announced, so a failed save leaves the camera unplugged and the bus quiet.
bool Model::PlugLocked(Entry& e, std::string* error) {
  if (e.camera.plugged()) return true;
  Camera before = e.camera;
  e.camera.Set(key::kPlugged, "1");
  if (!Commit(e, before, error)) return false;
  ArriveLocked(e);
  return true;
}

// Separate from Unplug because RunCommand calls it for an unplug fault with mutex_ already held.
bool Model::UnplugLocked(Entry& e, std::string* error) {
  if (!e.camera.plugged()) return true;
  Camera before = e.camera;
  e.camera.Set(key::kPlugged, "0");
  if (!Commit(e, before, error)) return false;
  // The same exchange as in Reenumerate: Leave has to work on the camera as it was while plugged.
  Camera now = e.camera;
  e.camera = before;
  Leave(e);
  e.camera = std::move(now);
  return true;
}

void Model::Leave(Entry& e) {
  // Taken before pending is cleared, so parts that had not arrived yet get no removal event.
  auto ifaces = Present(e);
  e.runtime.pending.clear();
  // Interfaces leave in the reverse of the order in which they are listed.
  for (auto it = ifaces.rbegin(); it != ifaces.rend(); ++it) {
    for (auto& [id, sink] : subscribers_) sink(DeviceEventKind::Removal, *it);
  }
  // Handles of the old epoch are dead; what was in flight fails as on a real removal.
  e.runtime.epoch++;
  e.runtime.openHandle = 0;
  e.runtime.inQueue.clear();
  // Moved out before the callbacks run, so the camera's own list is already empty when they are
  // told of the loss.
  auto reads = std::move(e.runtime.reads);
  e.runtime.reads.clear();
  for (auto& r : reads) r.done(werr::kDeviceNotConnected, {});
}

void Model::Emit(DeviceEventKind kind, const std::vector<InterfaceRecord>& records) {
  // The keys are written before the sinks are called, so a subscriber that looks them up on
  // arrival finds them.
  if (kind == DeviceEventKind::Arrival) WriteDeviceNodeKeys(records);
  for (auto& rec : records) {
    for (auto& [id, sink] : subscribers_) sink(kind, rec);
  }
}

// The interfaces a host can see now: those of the camera without the ones whose delayed arrival is
// still due.
std::vector<InterfaceRecord> Model::Present(const Entry& e) const {
  std::vector<InterfaceRecord> out;
  for (auto& rec : e.camera.Interfaces()) {
    if (!e.runtime.pending.count(rec.interfaceNumber)) out.push_back(std::move(rec));
  }
  return out;
}

// The first group arrives at once and group i after i times the delay: with 200 ms, the second
// comes at 200 and the third at 400. With a delay of 0 all arrive together.
void Model::ArriveLocked(Entry& e) {
  auto groups = ArrivalGroups(e.camera);
  const uint32_t delay = ArrivalDelayMs(e.camera);
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i == 0 || delay == 0) {
      Emit(DeviceEventKind::Arrival, groups[i]);
      continue;
    }
    std::set<int32_t> parts;
    for (auto& rec : groups[i]) parts.insert(rec.interfaceNumber);
    // Hides these parts from Present, and so from Interfaces, Subscribe and Open, until their own
    // arrival.
    e.runtime.pending.insert(parts.begin(), parts.end());
    const std::string id = e.camera.id();
    const uint64_t epoch = e.runtime.epoch;
    // Holds the id and epoch instead of a pointer, since the entry may be erased before the action
    // runs. It takes mutex_ itself because this call has long released it.
    delayed_->Schedule(static_cast<uint32_t>(delay * i), [this, id, epoch, parts] {
      std::lock_guard lock(mutex_);
      Entry* late = Find(id);
      // A camera unplugged meanwhile (a newer epoch) brings its parts again when it comes back.
      if (!late || late->runtime.epoch != epoch || !late->camera.plugged()) return;
      // Records are read afresh from the camera, not kept from the time of scheduling, and only
      // parts still pending are announced.
      std::vector<InterfaceRecord> arrived;
      for (auto& rec : late->camera.Interfaces()) {
        if (parts.count(rec.interfaceNumber) && late->runtime.pending.count(rec.interfaceNumber))
          arrived.push_back(rec);
      }
      // Cleared before the event, so a part counts as present by the time a subscriber hears of
      // it.
      for (int32_t mi : parts) late->runtime.pending.erase(mi);
      Emit(DeviceEventKind::Arrival, arrived);
    });
  }
}

bool Model::SetFault(const std::string& camera, const Fault& fault, std::string* error) {
  std::lock_guard lock(mutex_);
  Entry* e = FindLocked(camera, error);
  if (!e) return false;
  auto fail = [&](std::string msg) {
    if (error) *error = std::move(msg);
    return false;
  };
  // 0 would be a fault that never fires, and RunCommand does not count negative values down, so -1
  // is the one negative count allowed.
  if (fault.count == 0 || fault.count < -1)
    return fail("--count " + std::to_string(fault.count) +
                ": a fault hits 1 or more commands, or -1 for every command until cleared");
  // A fault on a command the firmware does not know would never fire.
  if (fault.opcode < -1 ||
      (fault.opcode >= 0 && !Registry::Get().FindCommand(static_cast<uint32_t>(fault.opcode)))) {
    return fail("--opcode " + std::to_string(fault.opcode) +
                ": the camera has no command with that opcode (-1: any command)");
  }
  // Faults queue up in the order they are set; RunCommand uses the first that matches a command.
  e->runtime.faults.push_back(fault);
  return true;
}

bool Model::ClearFaults(const std::string& camera, std::string* error) {
  std::lock_guard lock(mutex_);
  Entry* e = FindLocked(camera, error);
  if (!e) return false;
  e->runtime.faults.clear();
  return true;
}

bool Model::SetState(const std::string& camera, const std::string& name, const std::string& value,
                     std::string* error) {
  std::lock_guard lock(mutex_);
  Entry* e = FindLocked(camera, error);
  if (!e) return false;
  auto fail = [&](std::string msg) {
    if (error) *error = std::move(msg);
    return false;
  };
  // Such a name would break the "name = value" lines of the state file.
  if (name.empty() || name.find_first_of(" =\n") != std::string::npos)
    return fail("bad state name \"" + name + "\"");
  if (name == "id") return fail("id is the camera's name in camsim and cannot be set");
  // Unknown names are refused, so a mistyped one does not end up in the file without effect.
  // Features make theirs known through AddStateKeys.
  if (!IsCoreStateKey(name) && !Registry::Get().KnowsStateKey(name))
    return fail("unknown state name \"" + name + "\" (camsim state " + camera + " lists them)");
  if (value.find('\n') != std::string::npos) return fail("a state value is one line");
  // Setting these directly would change the state without the events, the new epoch and the failed
  // reads that Leave and ArriveLocked bring.
  if (name == key::kPlugged || name == key::kMode)
    return fail("use plug, unplug or reenumerate to change " + name);
  if ((name == key::kProductId || name == key::kInstanceKey || name == key::kSerial) &&
      e->camera.plugged()) {
    return fail("unplug the camera before changing " + name);
  }
  // An empty string means the value is fine; otherwise it holds the reason.
  if (std::string bad = CheckCoreStateValue(name, value); !bad.empty())
    return fail(name + ": " + bad);
  Camera before = e->camera;
  e->camera.Set(name, value);
  return Commit(*e, before, error);
}

std::optional<std::string> Model::StateText(const std::string& camera, std::string* error) const {
  std::lock_guard lock(mutex_);
  const Entry* e = Find(camera);
  if (!e) {
    if (error) *error = "no camera \"" + camera + "\"";
    return std::nullopt;
  }
  std::ostringstream text;
  text << "id = " << e->camera.id() << "\n";
  for (auto& [k, v] : e->camera.values()) text << k << " = " << v << "\n";
  // Faults live in the runtime part and are not written to the state file, so a restart drops
  // them. The count shown is what is left, not what was set.
  text << "faults =";
  for (auto& f : e->runtime.faults) {
    text << " " << FaultName(f.kind) << "(opcode " << f.opcode << ", count " << f.count << ", arg "
         << f.arg << ")";
  }
  text << "\n";
  return text.str();
}

std::string Model::ListText() const {
  std::lock_guard lock(mutex_);
  std::ostringstream text;
  for (auto& [id, e] : cameras_) {
    const Camera& c = e.camera;
    // Room for four hexadecimal digits and the terminating zero.
    char pid[8];
    std::snprintf(pid, sizeof(pid), "%04X",
                  c.mode() == Mode::Dfu ? c.dfuProductId() : c.productId());
    text << id << " pid=" << pid << " generation=" << (c.generation() == 0 ? "1.0" : "1.5") << " "
         << (c.plugged() ? "plugged" : "unplugged") << " mode=" << c.Get(key::kMode)
         << " key=" << c.instanceKey() << " serial=" << c.Get(key::kSerial)
         << " firmware=" << c.Get(key::kFirmwareVersion) << " location=" << c.Get(key::kLocation)
         << "\n";
  }
  return text.str();
}

std::vector<std::string> Model::CameraIds() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (auto& [id, e] : cameras_) ids.push_back(id);
  return ids;
}

// Runs fn with mutex_ held and saves what it changed. False means either that there is no such
// camera or that the save failed, in which case the change is undone.
bool Model::WithCamera(const std::string& camera, const std::function<void(Camera&)>& fn) {
  std::lock_guard lock(mutex_);
  Entry* e = Find(camera);
  if (!e) return false;
  Camera before = e->camera;
  fn(e->camera);
  return Commit(*e, before, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Bus

std::vector<InterfaceRecord> Model::Interfaces() const {
  std::lock_guard lock(mutex_);
  std::vector<InterfaceRecord> out;
  for (auto& [id, e] : cameras_) {
    // Goes through Present, so parts still waiting for their delayed arrival are left out.
    auto list = Present(e);
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

void Model::Subscribe(uint64_t subscriber, EventSink sink,
                      const std::function<void(const std::vector<InterfaceRecord>&)>& ack) {
  std::lock_guard lock(mutex_);
  std::vector<InterfaceRecord> now;
  for (auto& [id, e] : cameras_) {
    auto list = Present(e);
    now.insert(now.end(), list.begin(), list.end());
  }
  // The list is taken, the sink stored and ack called under one lock, so no arrival or removal
  // falls between the list and the first event. A sink already stored for this subscriber is
  // replaced.
  subscribers_[subscriber] = std::move(sink);
  ack(now);
}

// Sinks are called with mutex_ held, so once another thread's call returns, no event is still
// being delivered to this subscriber.
void Model::Unsubscribe(uint64_t subscriber) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(subscriber);
}

// Passes the record straight to the subscribers: no camera changes and, unlike Emit, no device
// node keys are written.
void Model::AnnounceInterface(DeviceEventKind kind, const InterfaceRecord& record) {
  std::lock_guard lock(mutex_);
  for (auto& [id, sink] : subscribers_) sink(kind, record);
}

// Finds the present interface with this path, ignoring case. Parts that have not arrived yet
// cannot be opened and give kFileNotFound.
Model::OpenResult Model::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  OpenResult r;
  for (auto& [id, e] : cameras_) {
    for (auto& rec : Present(e)) {
      if (!EqualNoCase(rec.path, path)) continue;
      // WinUSB gives one handle per interface at a time.
      if (rec.interfaceNumber == kInterfaceHwMonitor || rec.interfaceNumber < 0) {
        // 0 means nobody has it open. Close and Leave reset it, so the device can be opened again
        // after either.
        if (e.runtime.openHandle != 0) {
          r.status = werr::kAccessDenied;
          return r;
        }
      }
      uint64_t h = nextHandle_++;
      // The epoch is stored with the handle, so Live can tell a handle from before a removal even
      // after the camera is back.
      handles_[h] = Handle{id, e.runtime.epoch, rec.interfaceNumber};
      if (rec.interfaceNumber == kInterfaceHwMonitor || rec.interfaceNumber < 0)
        e.runtime.openHandle = h;
      r.handle = h;
      r.interfaceNumber = rec.interfaceNumber;
      if (rec.interfaceNumber == kInterfaceHwMonitor) {
        r.endpoints.push_back(EndpointRecord{kPipeCommandOut, 2, 512, 0});
        r.endpoints.push_back(EndpointRecord{kPipeCommandIn, 2, 512, 0});
      }
      return r;
    }
  }
  r.status = werr::kFileNotFound;
  return r;
}

// Reads still waiting on the handle are dropped without calling their done. An unknown handle is
// ignored.
void Model::Close(uint64_t handle) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  if (Entry* e = Find(it->second.camera)) {
    auto& reads = e->runtime.reads;
    reads.erase(
        std::remove_if(reads.begin(), reads.end(), [&](auto& r) { return r.handle == handle; }),
        reads.end());
    // Compared first, because a handle from before a removal may be closed after a newer one was
    // opened.
    if (e->runtime.openHandle == handle) e->runtime.openHandle = 0;
  }
  handles_.erase(it);
}

// Gives the entry only while the handle works: known, its camera kept and plugged, and the epoch
// unchanged. *h points into handles_ and must not be used after the lock is released.
Model::Entry* Model::Live(uint64_t handle, Handle** h) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return nullptr;
  Entry* e = Find(it->second.camera);
  if (!e || !e->camera.plugged() || e->runtime.epoch != it->second.epoch) return nullptr;
  if (h) *h = &it->second;
  return e;
}

uint32_t Model::WritePipe(uint64_t handle, uint8_t pipe, std::span<const uint8_t> data,
                          uint32_t* written) {
  // Handlers leave actions here that have to wait until mutex_ is free; they get the model itself
  // and may call its locking methods.
  Deferred deferred;
  uint32_t status = 0;
  {
    std::lock_guard lock(mutex_);
    Handle* h = nullptr;
    Entry* e = Live(handle, &h);
    if (!e) return werr::kDeviceNotConnected;
    if (h->interfaceNumber != kInterfaceHwMonitor || pipe != kPipeCommandOut)
      return werr::kInvalidParameter;
    *written = static_cast<uint32_t>(data.size());
    RunCommand(*e, data, deferred);
  }
  // The status stays 0 even when the command was refused: the host learns of that from the answer
  // it reads.
  for (auto& action : deferred) action(*this);
  return status;
}

void Model::RunCommand(Entry& e, std::span<const uint8_t> packet, Deferred& deferred) {
  // A packet the firmware cannot parse is refused as a wrong command.
  if (packet.size() < kCommandHeaderSize || (packet[2] | packet[3] << 8) != kCommandMagic ||
      static_cast<size_t>(packet[0] | packet[1] << 8) != packet.size() - 4) {
    // The length field leaves out the first four bytes: a command without data is 24 bytes long
    // and says 20.
    QueueAnswer(e, Echo(-kFwErrorWrongCommand, {}));
    return;
  }
  Command cmd;
  // The opcode is at byte 4, the parameters at 8, 12, 16 and 20. cmd.data is a view into the
  // packet and lives no longer than this call.
  cmd.opcode = LoadU32(&packet[4]);
  for (int i = 0; i < 4; ++i) cmd.params[i] = LoadU32(&packet[8 + 4 * i]);
  cmd.data = packet.subspan(kCommandHeaderSize);

  std::optional<Fault> fault;
  auto& faults = e.runtime.faults;
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->opcode >= 0 && static_cast<uint32_t>(it->opcode) != cmd.opcode) continue;
    // Copied before the count goes down, since the last hit erases the entry. That also
    // invalidates the iterator, so the loop has to end here; one command uses up one fault at
    // most.
    fault = *it;
    if (it->count > 0 && --it->count == 0) faults.erase(it);
    break;
  }
  // A successful answer starts with the low byte of the opcode, so opcode 59 is echoed as 3B 00 00
  // 00.
  const int32_t echo = static_cast<int32_t>(cmd.opcode & 0xFF);
  if (fault) {
    switch (fault->kind) {
      case Fault::Kind::Unplug:
        // The command is not run. The unplug fails the waiting reads, so the host gets an error in
        // place of an answer.
        UnplugLocked(e, nullptr);
        return;
      case Fault::Kind::NoAnswer:
        // Neither run nor answered: a read waits until it is cancelled or aborted, its handle is
        // closed, the camera leaves or another command is answered.
        return;
      case Fault::Kind::Refused:
        QueueAnswer(e, Echo(-(fault->arg > 0 ? fault->arg : kFwErrorWrongCommand), {}));
        return;
      case Fault::Kind::Short:
        // Short lets the command run with all its effects; only the finished answer is cut below.
        break;
    }
  }

  std::vector<uint8_t> answer;
  bool hasAnswer = true;
  const CommandHandler* handler = Registry::Get().FindCommand(cmd.opcode);
  if (!handler) {
    answer = Echo(-kFwErrorWrongCommand, {});
  } else {
    CommandContext ctx(*this, e.camera);
    // Starts as a refusal, so a handler that throws is answered with one instead of ending the
    // server.
    CommandReply reply = CommandReply::Refuse(kFwErrorWrongCommand);
    try {
      reply = (*handler)(ctx, cmd);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "camsim: handler of opcode %u failed: %s\n", cmd.opcode, ex.what());
    }
    // Handlers may change the camera's state. A failed save is logged but not undone here: the
    // camera stays dirty and the command is still answered.
    Save(e, nullptr);
    for (auto& a : ctx.deferred()) deferred.push_back(std::move(a));
    hasAnswer = reply.hasAnswer();
    if (reply.refused()) {
      answer = Echo(-reply.error(), {});
    } else {
      answer = Echo(echo, reply.data());
    }
  }
  if (fault && fault->kind == Fault::Kind::Short) {
    // The cut counts the echo too: an arg of 4 leaves the echo alone, and 0 or less gives an empty
    // answer that is still queued.
    answer.resize(std::min(answer.size(), static_cast<size_t>(std::max(fault->arg, 0))));
  }
  if (hasAnswer) QueueAnswer(e, std::move(answer));
}

void Model::QueueAnswer(Entry& e, std::vector<uint8_t> answer) {
  // Longer answers are cut without notice, echo included in the count.
  if (answer.size() > kMaxAnswerBytes) answer.resize(kMaxAnswerBytes);
  e.runtime.inQueue.push_back(std::move(answer));
  ServeReads(e);
}

// Matches the oldest read with the oldest answer until either runs out. One read never spans two
// answers: a 260-byte answer read in pieces of 100 gives 100, 100 and 60.
void Model::ServeReads(Entry& e) {
  auto& q = e.runtime.inQueue;
  auto& reads = e.runtime.reads;
  while (!reads.empty() && !q.empty()) {
    PendingRead r = std::move(reads.front());
    reads.erase(reads.begin());
    auto& front = q.front();
    size_t n = std::min<size_t>(r.length, front.size());
    std::vector<uint8_t> data(front.begin(), front.begin() + n);
    if (n == front.size()) {
      q.pop_front();
    } else {
      // The rest stays at the front, so the next read continues where this one stopped.
      front.erase(front.begin(), front.begin() + n);
    }
    r.done(werr::kSuccess, std::move(data));
  }
}

// done is called with mutex_ held: at once on an error or when an answer is queued, otherwise
// later from whichever call brings the answer or ends the read.
void Model::ReadPipe(uint64_t handle, uint8_t pipe, uint32_t length, uint32_t tag, ReadDone done) {
  std::lock_guard lock(mutex_);
  Handle* h = nullptr;
  Entry* e = Live(handle, &h);
  if (!e) {
    done(werr::kDeviceNotConnected, {});
    return;
  }
  if (h->interfaceNumber != kInterfaceHwMonitor || pipe != kPipeCommandIn) {
    done(werr::kInvalidParameter, {});
    return;
  }
  e->runtime.reads.push_back(PendingRead{handle, tag, length, std::move(done)});
  ServeReads(*e);
}

// Removes the waiting read without calling its done. A read that has already been served is no
// longer in the list, so a late cancel changes nothing.
void Model::CancelRead(uint64_t handle, uint32_t tag) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  if (Entry* e = Find(it->second.camera)) {
    auto& reads = e->runtime.reads;
    reads.erase(std::remove_if(reads.begin(), reads.end(),
                               [&](auto& r) { return r.handle == handle && r.tag == tag; }),
                reads.end());
  }
}

// The check ResetPipe and AbortPipe share. *error is written only when nullptr is returned, and
// mutex_ must be held.
Model::Entry* Model::CommandPipeOf(uint64_t handle, uint8_t pipe, uint32_t* error) {
  Handle* h = nullptr;
  Entry* e = Live(handle, &h);
  if (!e) {
    *error = werr::kDeviceNotConnected;
    return nullptr;
  }
  if (h->interfaceNumber != kInterfaceHwMonitor ||
      (pipe != kPipeCommandIn && pipe != kPipeCommandOut)) {
    *error = werr::kInvalidParameter;
    return nullptr;
  }
  return e;
}

uint32_t Model::ResetPipe(uint64_t handle, uint8_t pipe) {
  std::lock_guard lock(mutex_);
  uint32_t error = werr::kSuccess;
  Entry* e = CommandPipeOf(handle, pipe, &error);
  if (!e) return error;
  // Answers nobody has read are dropped, so they cannot be taken for the answer to the next
  // command. Waiting reads stay.
  if (pipe == kPipeCommandIn) e->runtime.inQueue.clear();
  return werr::kSuccess;
}

uint32_t Model::AbortPipe(uint64_t handle, uint8_t pipe) {
  std::lock_guard lock(mutex_);
  uint32_t error = werr::kSuccess;
  Entry* e = CommandPipeOf(handle, pipe, &error);
  if (!e) return error;
  if (pipe == kPipeCommandIn) {
    // Gathered first and finished after the loop, so no callback runs while the list is being
    // changed. Queued answers stay, unlike in ResetPipe.
    std::vector<PendingRead> aborted;
    auto& reads = e->runtime.reads;
    for (auto it = reads.begin(); it != reads.end();) {
      if (it->handle == handle) {
        aborted.push_back(std::move(*it));
        it = reads.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& r : aborted) r.done(werr::kOperationAborted, {});
  }
  return werr::kSuccess;
}

ControlResult Model::ControlTransfer(uint64_t handle, const SetupPacket& setup,
                                     std::span<const uint8_t> data) {
  Deferred deferred;
  ControlResult result;
  {
    std::lock_guard lock(mutex_);
    Entry* e = Live(handle, nullptr);
    // A live handle of any interface will do here, unlike for the pipes.
    if (!e) return ControlResult{werr::kDeviceNotConnected, {}};
    const ControlHandler* handler = Registry::Get().control();
    if (!handler) return ControlResult{werr::kGenFailure, {}};
    CommandContext ctx(*this, e->camera);
    try {
      result = (*handler)(ctx, setup, data);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "camsim: control request %u failed: %s\n", setup.request, ex.what());
      result = ControlResult{werr::kGenFailure, {}};
    }
    // The host asked for setup.length bytes at most, so a handler may return more without having
    // to check.
    if (result.data.size() > setup.length) result.data.resize(setup.length);
    Save(*e, nullptr);
    // Moved out because ctx ends with this block while the actions run after it. Those left before
    // a handler threw are run as well.
    deferred = std::move(ctx.deferred());
  }
  for (auto& action : deferred) action(*this);
  return result;
}

}  // namespace camsim
