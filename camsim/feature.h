// How a feature of the simulated camera plugs into camsim's core.
//
// A feature (firmware command handlers, streams, extension units, DFU, ACPI) lives in its own
// files under camsim/ and is listed in a CMake fragment camsim/<feature>.cmake:
//
//     camsim_feature(firmware_commands ${CMAKE_CURRENT_LIST_DIR}/firmware_commands.cpp)
//
// One of its sources defines the registration function with CAMSIM_FEATURE:
//
//     CAMSIM_FEATURE(firmware_commands) {
//       registry.AddCommand(10, [](camsim::CommandContext& ctx, const camsim::Command& cmd) {
//         return camsim::CommandReply::Answer(...);
//       });
//     }
//
// The core calls every listed registration function once, by name, when the first simulator is
// built (no static registrar that a static-library link could drop).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace camsim {

class Camera;
class Model;

// A firmware command as it arrived on the bulk OUT pipe of the hardware-monitor interface.
struct Command {
  uint32_t opcode = 0;
  uint32_t params[4] = {0, 0, 0, 0};
  std::span<const uint8_t> data;  // the bytes after the 24-byte header
};

// What the firmware puts on the bulk IN pipe for a command.
class CommandReply {
 public:
  static constexpr size_t kMaxAnswerData = 1020;  // answers are at most 1024 bytes, echo included

  // Echo of the opcode followed by `data` (at most kMaxAnswerData bytes; more is cut).
  static CommandReply Answer(std::vector<uint8_t> data);
  // Echo only.
  static CommandReply Empty() { return Answer({}); }
  // Negative echo: the firmware refuses the command with error `error` (> 0).
  static CommandReply Refuse(int32_t error);
  // Nothing at all (commands the host sends without awaiting an answer).
  static CommandReply None();

  bool hasAnswer() const { return hasAnswer_; }
  bool refused() const { return refused_; }
  int32_t error() const { return error_; }
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  bool hasAnswer_ = true;
  bool refused_ = false;
  int32_t error_ = 0;
  std::vector<uint8_t> data_;
};

// The longest the camera takes to answer anything (a hung control, a hung read): clients wait
// longer than this before they take the camera for gone.
inline constexpr int kLongestAnswerMs = 20000;

// Firmware errors the simulated firmware answers with (negative echo).
inline constexpr int32_t kFwErrorWrongCommand = 1;

// Context of one command. The handler runs with the model locked: it may read and change the
// camera's state freely, but effects on the device as a whole (re-enumeration, unplug) are
// queued with After() and run once the answer is on the pipe and the lock is released.
class CommandContext {
 public:
  CommandContext(Model& model, Camera& camera) : model_(model), camera_(camera) {}
  Camera& camera() { return camera_; }
  void After(std::function<void(Model&)> action) { after_.push_back(std::move(action)); }
  std::vector<std::function<void(Model&)>>& deferred() { return after_; }
  // The model, for reference only: calling it from the handler would wait for the lock the
  // handler runs under. Effects go through After().
  Model& model() { return model_; }

 private:
  Model& model_;
  Camera& camera_;
  std::vector<std::function<void(Model&)>> after_;
};

using CommandHandler = std::function<CommandReply(CommandContext&, const Command&)>;

// A client connection as a feature sees it. Push sends data to the client at any time (frames,
// events); after the connection closed it does nothing and returns false.
class Session {
 public:
  virtual ~Session() = default;
  virtual uint64_t id() const = 0;
  virtual bool Push(std::string_view service, uint32_t op, std::span<const uint8_t> body) = 0;
  // Runs once when the connection closes (or at once when it is closed already).
  virtual void OnClose(std::function<void()> action) = 0;
};

// A request to a feature service; the reply status is a Win32 error code (0: success).
struct FeatureRequest {
  uint32_t op = 0;
  std::span<const uint8_t> body;
};
struct FeatureResult {
  uint32_t status = 0;
  std::vector<uint8_t> body;
};
// Runs on the client's connection thread without the model lock (use Model's camera accessors).
using FeatureHandler =
    std::function<FeatureResult(Model&, const std::shared_ptr<Session>&, const FeatureRequest&)>;

// USB setup packet of a control transfer on the default pipe of an opened interface.
struct SetupPacket {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
};
struct ControlResult {
  uint32_t status = 0;        // Win32 error code; ERROR_GEN_FAILURE for a stalled request
  std::vector<uint8_t> data;  // IN data (at most setup.length bytes)
};
// Runs with the model locked, like a command handler; `data` is the OUT data stage.
using ControlHandler = std::function<ControlResult(CommandContext&, const SetupPacket&,
                                                   std::span<const uint8_t> data)>;

class Registry {
 public:
  // One handler per opcode; registering an opcode twice is a programming error (aborts).
  void AddCommand(uint32_t opcode, CommandHandler handler);
  // One handler per service name.
  void AddFeature(std::string service, FeatureHandler handler);
  // Control transfers of opened interfaces (DFU); one handler.
  void SetControlHandler(ControlHandler handler);
  // State values of the feature that `camsim state` may set ("<feature>.<name>"); a name ending
  // in "." stands for every name that begins with it.
  void AddStateKeys(std::initializer_list<std::string_view> names);
  bool KnowsStateKey(std::string_view name) const;

  const CommandHandler* FindCommand(uint32_t opcode) const;
  const FeatureHandler* FindFeature(std::string_view service) const;
  const ControlHandler* control() const { return control_ ? &control_ : nullptr; }

  // The registry with every feature registered (built once, on first use).
  static const Registry& Get();

 private:
  std::map<uint32_t, CommandHandler> commands_;
  std::map<std::string, FeatureHandler, std::less<>> features_;
  ControlHandler control_;
  std::set<std::string, std::less<>> stateKeys_;
};

}  // namespace camsim

#define CAMSIM_FEATURE(name) void camsim_feature_##name(camsim::Registry& registry)
