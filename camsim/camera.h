// One simulated camera: its USB identity, its interfaces and its persistent state.
//
// The state is a set of named values kept in "<system root>/camsim/cameras/<id>.state" (one
// "key = value" line each; byte blocks in hexadecimal). The core's values are listed below;
// features keep their own under keys of their own ("<feature>.<name>"). The model saves a camera
// after every change made through it; Camera objects are only touched with the model locked.
#pragma once

#include "platform/device/protocol.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace camsim {

inline constexpr uint16_t kVendorId = 0x7A3C;
inline constexpr uint16_t kProductIdsGen10[] = {0x0A66, 0x0AA1};
inline constexpr uint16_t kProductIdsGen15[] = {0x0AA2, 0x0AA3, 0x0AA4, 0x0AA5};
inline constexpr uint16_t kDfuProductIdGen10 = 0x0A69;
inline constexpr uint16_t kDfuProductIdGen15 = 0x0A95;

// Interface classes the camera registers its interfaces in.
inline constexpr const char* kGuidHardwareMonitor = "{175695CD-30D9-4F87-8BE3-5A8270F49A31}";
inline constexpr const char* kGuidUsbDevice = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
inline constexpr const char* kGuidKsCapture = "{65E8773D-8F56-11D0-A3B9-00A0C9223196}";
inline constexpr const char* kGuidKsVideoCamera = "{E5323777-F976-4F5B-9B55-B94699C46E44}";
inline constexpr const char* kGuidKsVideo = "{6994AD05-93EF-11D0-A3CC-00A0C9223196}";

inline constexpr int kInterfaceColor = 0;
inline constexpr int kInterfaceDepth = 2;
inline constexpr int kInterfaceHwMonitor = 4;

// Endpoints of the hardware-monitor interface (the firmware command channel).
inline constexpr uint8_t kPipeCommandOut = 0x01;
inline constexpr uint8_t kPipeCommandIn = 0x81;
inline constexpr size_t kMaxAnswerBytes = 1024;  // echo included

// Keys of the core state.
namespace key {
inline constexpr const char* kProductId = "product_id";              // hex, e.g. 0AA3
inline constexpr const char* kInstanceKey = "instance_key";          // 8 hex digits
inline constexpr const char* kSerial = "serial";                     // USB serial number text
inline constexpr const char* kLocation = "location";                 // location information text
inline constexpr const char* kPlugged = "plugged";                   // 1 or 0
inline constexpr const char* kMode = "mode";                         // normal or dfu
inline constexpr const char* kFirmwareVersion = "firmware_version";  // a.b.c.d
inline constexpr const char* kGvd = "gvd";                           // hex bytes of the GVD answer
inline constexpr const char* kCalibration = "calibration";           // hex bytes
inline constexpr const char* kVendorControls = "vendor_controls";    // hex bytes
inline constexpr const char* kNameColor = "name_color";              // friendly names (UTF-8)
inline constexpr const char* kNameDepth = "name_depth";
inline constexpr const char* kNameHwMonitor = "name_hwm";
// Hex bytes of the ACPI _PLD buffer on the colour interface's node; empty: the node has none.
inline constexpr const char* kPld = "pld";
// The OEM id the GVD answer carries (unsigned 32-bit, decimal or 0x-hexadecimal); absent in a
// state saved before it was a value of its own: the GVD bytes' own field is answered then.
inline constexpr const char* kOemId = "oem_id";
}  // namespace key

enum class Mode { Normal, Dfu };

// 0 for generation 1.0, 1 for generation 1.5, -1 for an id outside the family.
int GenerationOf(uint16_t productId);

class Camera {
 public:
  // A new camera with default state for its product id (an id of the family, checked by caller).
  Camera(std::string id, uint16_t productId, int index);
  // A camera read back from the text of its state file; nullopt with what is wrong in *fault when
  // the text is not a whole, good state (empty, cut short, not "name = value" lines, a bad value).
  static std::optional<Camera> FromStateText(std::string id, std::string_view text,
                                             std::string* fault);

  const std::string& id() const { return id_; }
  uint16_t productId() const;
  int generation() const { return GenerationOf(productId()); }
  uint16_t dfuProductId() const;
  std::string instanceKey() const { return Get(key::kInstanceKey); }
  bool plugged() const { return Get(key::kPlugged) == "1"; }
  Mode mode() const { return Get(key::kMode) == "dfu" ? Mode::Dfu : Mode::Normal; }

  // The interfaces the camera presents in its current mode (none when unplugged).
  std::vector<platform::device::InterfaceRecord> Interfaces() const;

  // Named state values.
  std::string Get(std::string_view name, std::string_view fallback = {}) const;
  void Set(std::string_view name, std::string value);
  std::vector<uint8_t> GetBytes(std::string_view name) const;
  void SetBytes(std::string_view name, std::span<const uint8_t> bytes);
  const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

  // Firmware version as four numbers (major, minor, patch, build).
  std::array<uint8_t, 4> firmwareVersion() const;
  // The OEM id of the state; nullopt when the state has none.
  std::optional<uint32_t> oemId() const;

  bool dirty() const { return dirty_; }
  void ClearDirty() { dirty_ = false; }

 private:
  Camera() = default;
  std::string id_;
  std::map<std::string, std::string, std::less<>> values_;
  bool dirty_ = false;
};

// True for the names of the core state above.
bool IsCoreStateKey(std::string_view name);
// What is wrong with `value` for the core state value `name`; empty when it is good (and for
// names outside the core).
std::string CheckCoreStateValue(std::string_view name, std::string_view value);

std::string ToHex(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> FromHex(std::string_view text);

}  // namespace camsim
