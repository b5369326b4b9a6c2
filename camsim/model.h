// The simulated USB bus: the cameras, their plug state, the open interface handles and the
// firmware command pipes, with device events to every subscriber.
//
// Thread-safe: one mutex guards the whole model. Command and control handlers of features run
// with it held; feature service handlers run without it and reach cameras through WithCamera.
// Callbacks handed to the model (event sinks, read completions) run with the lock held and must
// only queue work, never block or call back into the model.
#pragma once

#include "camsim/arrival.h"
#include "camsim/camera.h"
#include "camsim/feature.h"
#include "platform/device/protocol.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace camsim {

// A fault a test switches on for a camera's command channel. It hits the next `count` commands
// (all while -1) whose opcode matches (`opcode` -1: any).
struct Fault {
  enum class Kind {
    Refused,   // negative echo -arg (arg 0: 1, wrong command)
    Short,     // only the first `arg` bytes of the answer (echo included)
    NoAnswer,  // the command is taken, nothing is answered
    Unplug,    // the camera is unplugged once the command has been written
  };
  Kind kind = Kind::Refused;
  int32_t opcode = -1;
  int32_t count = 1;
  int32_t arg = 0;
};
std::optional<Fault::Kind> FaultKindFromName(std::string_view name);

class Model {
 public:
  using EventSink = std::function<void(platform::device::DeviceEventKind,
                                       const platform::device::InterfaceRecord&)>;
  using ReadDone = std::function<void(uint32_t status, std::vector<uint8_t> data)>;

  // Loads the cameras kept in `stateDir` (created when missing). Throws std::runtime_error naming
  // the file and its fault when a state file is damaged (the file is left as it is).
  explicit Model(std::string stateDir);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // --- Control (command line, tests). Camera ids are "cam<N>"; a camera may also be named by
  // its instance key or serial. Each returns false with a message in *error for a camera that
  // is not there or a request that does not apply. A change that cannot be saved fails too
  // ("cannot save <file>: <reason>") and leaves the camera as it was.
  std::optional<std::string> AddCamera(uint16_t productId, std::string* error);
  bool RemoveCamera(const std::string& camera, std::string* error);
  bool Plug(const std::string& camera, std::string* error);
  bool Unplug(const std::string& camera, std::string* error);
  // Leaves and comes back in `mode` (removal, then arrival of the interfaces of that mode).
  bool Reenumerate(const std::string& camera, Mode mode, std::string* error);
  bool SetFault(const std::string& camera, const Fault& fault, std::string* error);
  bool ClearFaults(const std::string& camera, std::string* error);
  bool SetState(const std::string& camera, const std::string& name, const std::string& value,
                std::string* error);
  std::optional<std::string> StateText(const std::string& camera, std::string* error) const;
  std::string ListText() const;
  std::vector<std::string> CameraIds() const;

  // Runs `fn` on the camera with the model locked and saves what it changed. False when the
  // camera is not there, or when the change could not be saved (then it is undone).
  bool WithCamera(const std::string& camera, const std::function<void(Camera&)>& fn);

  // --- Bus (the server).
  std::vector<platform::device::InterfaceRecord> Interfaces() const;
  // Adds a subscriber; `ack` runs under the lock with the interfaces present, so no event is
  // lost or doubled between the snapshot and the first event.
  void Subscribe(
      uint64_t subscriber, EventSink sink,
      const std::function<void(const std::vector<platform::device::InterfaceRecord>&)>& ack);
  void Unsubscribe(uint64_t subscriber);
  // An interface of no camera (the virtual camera driver's) arrives or leaves: every subscriber
  // hears of it as of a camera's. It is not listed among the interfaces.
  void AnnounceInterface(platform::device::DeviceEventKind kind,
                         const platform::device::InterfaceRecord& record);

  struct OpenResult {
    uint32_t status = 0;
    uint64_t handle = 0;
    int32_t interfaceNumber = -1;
    std::vector<platform::device::EndpointRecord> endpoints;
  };
  OpenResult Open(const std::string& path);
  void Close(uint64_t handle);
  uint32_t WritePipe(uint64_t handle, uint8_t pipe, std::span<const uint8_t> data,
                     uint32_t* written);
  // `done` runs once: at once when data is queued or the handle is dead, else when an answer
  // arrives, the pipe is aborted or reset, the camera goes, or never (a command not answered)
  // until CancelRead or Close.
  void ReadPipe(uint64_t handle, uint8_t pipe, uint32_t length, uint32_t tag, ReadDone done);
  void CancelRead(uint64_t handle, uint32_t tag);
  uint32_t ResetPipe(uint64_t handle, uint8_t pipe);
  uint32_t AbortPipe(uint64_t handle, uint8_t pipe);
  ControlResult ControlTransfer(uint64_t handle, const SetupPacket& setup,
                                std::span<const uint8_t> data);

 private:
  struct PendingRead {
    uint64_t handle;
    uint32_t tag;
    uint32_t length;
    ReadDone done;
  };
  // What is not persisted: plug epoch, the open handle, queued answers, faults.
  struct Runtime {
    uint64_t epoch = 1;  // grows at every unplug: handles of an older epoch are dead
    uint64_t openHandle = 0;
    std::deque<std::vector<uint8_t>> inQueue;
    std::vector<PendingRead> reads;
    std::vector<Fault> faults;
    std::set<int32_t> pending;  // interface numbers of parts that have not arrived yet
  };
  struct Handle {
    std::string camera;
    uint64_t epoch;
    int32_t interfaceNumber;
  };
  struct Entry {
    Camera camera;
    Runtime runtime;
  };
  using Deferred = std::vector<std::function<void(Model&)>>;

  Entry* Find(const std::string& camera);
  const Entry* Find(const std::string& camera) const;
  Entry* FindLocked(const std::string& camera, std::string* error);
  bool Save(Entry& e, std::string* error);
  // Saves the change made to `e` since `before`, or puts `before` back.
  bool Commit(Entry& e, Camera& before, std::string* error);
  void Emit(platform::device::DeviceEventKind kind,
            const std::vector<platform::device::InterfaceRecord>& records);
  // The camera's interfaces that have arrived.
  std::vector<platform::device::InterfaceRecord> Present(const Entry& e) const;
  // Announces a plugged camera's interfaces in its arrival order, later parts after their delay.
  void ArriveLocked(Entry& e);
  bool UnplugLocked(Entry& e, std::string* error);
  bool PlugLocked(Entry& e, std::string* error);
  // The camera's interfaces go (removal events) and its handles and reads die.
  void Leave(Entry& e);
  Entry* Live(uint64_t handle, Handle** h);
  // The camera of a live handle of the hardware monitor for one of its command pipes; null, with
  // the wire error, for a handle gone or another pipe. mutex_ held.
  Entry* CommandPipeOf(uint64_t handle, uint8_t pipe, uint32_t* error);
  void RunCommand(Entry& e, std::span<const uint8_t> packet, Deferred& deferred);
  void QueueAnswer(Entry& e, std::vector<uint8_t> answer);
  void ServeReads(Entry& e);
  int NextIndex() const;

  const std::string stateDir_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> cameras_;
  std::map<uint64_t, EventSink> subscribers_;
  std::map<uint64_t, Handle> handles_;
  uint64_t nextHandle_ = 1;
  std::unique_ptr<DelayedActions> delayed_;  // last: its actions use the members above
};

}  // namespace camsim
