/*
 * Keeps a simulated camera as a map of named text values and works out its ids, version numbers,
 * byte blocks and USB interface records from that text whenever they are asked for. A camera
 * begins either in the public constructor, which fills in defaults, or in FromStateText, which
 * checks each line before storing it. Later changes go through Set, which marks the camera dirty
 * when a value really differs. Set does not check values, so the typed getters parse defensively
 * and return zeros, an empty result or nullopt for text they cannot read.
 */
#include "camsim/camera.h"

#include "camsim/gvd.h"
#include "camsim/rig.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace camsim {

namespace {

std::string Hex4(uint16_t v, bool upper) {
  char buf[8];
  std::snprintf(buf, sizeof(buf), upper ? "%04X" : "%04x", v);
  return buf;
}

std::string Upper(std::string s) {
  // The cast to unsigned char matters because toupper is undefined for negative values, which
  // bytes of UTF-8 text can be where char is signed.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The result follows from membership in the two id lists. The DFU product ids are in neither, so
// they give -1 like any foreign id.
int GenerationOf(uint16_t productId) {
  if (std::find(std::begin(kProductIdsGen10), std::end(kProductIdsGen10), productId) !=
      std::end(kProductIdsGen10)) {
    return 0;
  }
  if (std::find(std::begin(kProductIdsGen15), std::end(kProductIdsGen15), productId) !=
      std::end(kProductIdsGen15)) {
    return 1;
  }
  return -1;
}

// The index keeps cameras apart: index 0 gets instance key 1f2a3b4c, a serial ending in 4B00 and
// port 0001, while index 1 gets 202b3c4d, 4B01 and 0002. The serial is built before the GVD block
// because DefaultGvd takes it. All values are new to the map, so a fresh camera starts dirty.
Camera::Camera(std::string id, uint16_t productId, int index) : id_(std::move(id)) {
  const int gen = GenerationOf(productId);
  char buf[64];
  Set(key::kProductId, Hex4(productId, true));
  std::snprintf(buf, sizeof(buf), "%08x", 0x1f2a3b4cu + static_cast<uint32_t>(index) * 0x01010101u);
  Set(key::kInstanceKey, buf);
  std::snprintf(buf, sizeof(buf), "%012llX", 0x0F1E2D3C4B00ull + static_cast<unsigned>(index));
  const std::string serial = buf;
  Set(key::kSerial, serial);
  std::snprintf(buf, sizeof(buf), "Port_#%04d.Hub_#0001", index + 1);
  Set(key::kLocation, buf);
  Set(key::kPlugged, "1");
  Set(key::kMode, "normal");
  Set(key::kFirmwareVersion, gen == 0 ? "2.40.0.0" : "3.6.0.4");
  SetBytes(key::kGvd, DefaultGvd(gen, index, serial));
  Set(key::kOemId, "1");
  SetBytes(key::kCalibration, rig::CalibrationTable(gen));
  Set(key::kVendorControls, "");
  // Revision 2, panel 4 (front; bits 67 to 69), no rotation: a user-facing camera.
  SetBytes(key::kPld, std::vector<uint8_t>{0x82, 0, 0, 0, 0, 0, 0, 0, 4 << 3, 0,
                                           0,    0, 0, 0, 0, 0, 0, 0, 0,      0});
  if (gen == 0) {
    Set(key::kNameColor, "Kolva(R) Tessaview(TM) 3D Camera (Front M410) RGB");
    Set(key::kNameDepth, "Kolva(R) Tessaview(TM) 3D Camera (Front M410) Depth");
  } else {
    Set(key::kNameColor, "Kolva(R) Tessaview\u2122 3D Camera \u2013 RGB");
    Set(key::kNameDepth, "Kolva(R) Tessaview(TM) 3D camera");
  }
  Set(key::kNameHwMonitor, "Kolva\u00ae Tessaview\u2122 3D Camera Hardware Monitor");
}

namespace {

constexpr const char* kCoreKeys[] = {key::kProductId,       key::kInstanceKey, key::kSerial,
                                     key::kLocation,        key::kPlugged,     key::kMode,
                                     key::kFirmwareVersion, key::kGvd,         key::kCalibration,
                                     key::kVendorControls,  key::kNameColor,   key::kNameDepth,
                                     key::kNameHwMonitor,   key::kPld,         key::kOemId};
// Without these a file is no camera state at all.
constexpr const char* kRequiredKeys[] = {key::kProductId, key::kInstanceKey, key::kSerial,
                                         key::kPlugged,   key::kMode,        key::kFirmwareVersion,
                                         key::kGvd};

// Empty text passes, so callers that need at least one digit test the length themselves.
bool IsHexDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Decimal, or hexadecimal after "0x"; nothing else on the value.
std::optional<uint32_t> ParseOemId(std::string_view value) {
  // A bare "0x" is too short to count as hexadecimal and is then refused as decimal because of the
  // "x".
  const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
  const std::string_view digits = hex ? value.substr(2) : value;
  // Ten digits are enough for 4294967295 and keep strtoull far from overflow. The range check
  // below settles the rest: 4294967296 also has ten digits but is refused.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  if (hex ? !IsHexDigits(digits)
          : digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // The copy into a string supplies the terminating null that a string_view does not promise. The
  // digits were checked first because strtoull itself would accept leading spaces and a sign.
  const unsigned long long v = std::strtoull(std::string(digits).c_str(), nullptr, hex ? 16 : 10);
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

}  // namespace

bool IsCoreStateKey(std::string_view name) {
  return std::find(std::begin(kCoreKeys), std::end(kCoreKeys), name) != std::end(kCoreKeys);
}

// Names without a rule here, such as the location, the friendly names and feature keys, pass with
// any value. FromStateText runs this on each line, so a tighter rule also makes saved states that
// break it unreadable.
std::string CheckCoreStateValue(std::string_view name, std::string_view value) {
  const std::string quoted = "\"" + std::string(value) + "\"";
  if (name == key::kProductId) {
    // The length test must come before the cast to 16 bits: "10AA3" would otherwise be cut to 0AA3
    // and pass as a family id. Shorter text is fine, so "aa3" is read as 0AA3.
    if (value.empty() || value.size() > 4 || !IsHexDigits(value) ||
        GenerationOf(static_cast<uint16_t>(std::strtoul(std::string(value).c_str(), nullptr, 16))) <
            0) {
      return quoted + " is not a product id of the family";
    }
  } else if (name == key::kInstanceKey) {
    if (value.size() != 8 || !IsHexDigits(value)) return quoted + " is not 8 hexadecimal digits";
  } else if (name == key::kSerial) {
    if (value.empty()) return "the serial cannot be empty";
  } else if (name == key::kPlugged) {
    if (value != "0" && value != "1") return quoted + " is neither 0 nor 1";
  } else if (name == key::kMode) {
    if (value != "normal" && value != "dfu") return quoted + " is neither normal nor dfu";
  } else if (name == key::kFirmwareVersion) {
    unsigned part[4];
    char end = 0;
    if (std::sscanf(std::string(value).c_str(), "%3u.%3u.%3u.%3u%c", &part[0], &part[1], &part[2],
                    &part[3], &end) != 4 ||
        value.find_first_not_of("0123456789.") != std::string_view::npos ||
        std::any_of(std::begin(part), std::end(part), [](unsigned v) { return v > 255; })) {
      return quoted + " is not a version a.b.c.d of numbers from 0 to 255";
    }
  } else if (name == key::kOemId) {
    if (!ParseOemId(value)) return quoted + " is not a number from 0 to 4294967295";
  } else if (name == key::kGvd || name == key::kCalibration || name == key::kVendorControls ||
             name == key::kPld) {
    if (!FromHex(value)) return quoted + " is not hexadecimal bytes";
  }
  return {};
}

std::optional<Camera> Camera::FromStateText(std::string id, std::string_view text,
                                            std::string* fault) {
  auto fail = [&](std::string what) -> std::optional<Camera> {
    if (fault) *fault = std::move(what);
    return std::nullopt;
  };
  if (text.empty()) return fail("the file is empty");
  // Besides detecting a cut-off file, this guarantees that the search for a newline in the loop
  // below succeeds for each line.
  if (text.back() != '\n') return fail("the last line is cut short");
  Camera c;
  c.id_ = std::move(id);
  size_t lineNumber = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    // The split is at the first " = ", so a value may contain that sequence itself: "name_color =
    // A = B" gives the value "A = B". An empty value still needs the space after the equals sign,
    // and a blank line is refused.
    const size_t eq = line.find(" = ");
    if (eq == std::string_view::npos || eq == 0 ||
        line.substr(0, eq).find_first_of(" =") != std::string_view::npos) {
      return fail("line " + std::to_string(lineNumber) + " is not \"name = value\"");
    }
    const std::string name(line.substr(0, eq));
    const std::string value(line.substr(eq + 3));
    if (std::string bad = CheckCoreStateValue(name, value); !bad.empty())
      return fail("line " + std::to_string(lineNumber) + ", " + name + ": " + bad);
    // Writes to the map directly instead of through Set, so loading does not mark the camera
    // dirty. If a name occurs twice, the later line wins.
    c.values_[name] = value;
  }
  // A file cut exactly at the end of a line passes the newline test above, so a lost required
  // value is noticed here. Losing an optional one, such as a friendly name, is not reported.
  for (const char* required : kRequiredKeys) {
    if (!c.values_.count(required))
      return fail(std::string("no ") + required +
                  " value: the file is cut short or not a camera state");
  }
  // A state saved before cameras carried the rig's calibration gets it.
  if (c.Get(key::kCalibration).empty())
    c.SetBytes(key::kCalibration, rig::CalibrationTable(GenerationOf(c.productId())));
  // A calibration added just above went through Set and marks the camera dirty, while a text that
  // already carried one yields a clean camera.
  return c;
}

// Gives 0 when the text is missing, too long or not entirely hexadecimal. GenerationOf turns that
// 0 into -1.
uint16_t Camera::productId() const {
  std::string t = Get(key::kProductId);
  if (t.empty() || t.size() > 4) return 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(t.c_str(), &end, 16);
  if (!end || *end != '\0') return 0;
  return static_cast<uint16_t>(v);
}

uint16_t Camera::dfuProductId() const {
  // Any generation other than 0 gets the generation 1.5 id, including -1 for an unreadable product
  // id.
  return generation() == 0 ? kDfuProductIdGen10 : kDfuProductIdGen15;
}

// The fallback stands in for a missing name only; a value stored as empty comes back empty.
std::string Camera::Get(std::string_view name, std::string_view fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::string(fallback) : it->second;
}

void Camera::Set(std::string_view name, std::string value) {
  auto it = values_.find(name);
  // Storing the same value again leaves the dirty flag alone. A name not yet in the map counts as
  // a change even when its value is empty.
  if (it != values_.end() && it->second == value) return;
  values_[std::string(name)] = std::move(value);
  dirty_ = true;
}

std::vector<uint8_t> Camera::GetBytes(std::string_view name) const {
  // Missing, empty and malformed hexadecimal all give an empty vector, so callers cannot tell them
  // apart here.
  return FromHex(Get(name)).value_or(std::vector<uint8_t>{});
}

void Camera::SetBytes(std::string_view name, std::span<const uint8_t> bytes) {
  Set(name, ToHex(bytes));
}

std::array<uint8_t, 4> Camera::firmwareVersion() const {
  std::array<uint8_t, 4> v{0, 0, 0, 0};
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(Get(key::kFirmwareVersion).c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4) {
    v = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
         static_cast<uint8_t>(d)};
  }
  return v;
}

std::optional<uint32_t> Camera::oemId() const {
  auto it = values_.find(key::kOemId);
  if (it == values_.end()) return std::nullopt;
  return ParseOemId(it->second);
}

// An unplugged camera gives no records, one in DFU mode gives one, and a normal one gives eight:
// the composite device, colour and depth in each of three video classes, and the hardware monitor.
std::vector<platform::device::InterfaceRecord> Camera::Interfaces() const {
  std::vector<platform::device::InterfaceRecord> out;
  if (!plugged()) return out;
  const std::string key = instanceKey();
  const std::string serial = Get(key::kSerial);
  const std::string location = Get(key::kLocation);

  auto device = [&](uint16_t pid, const std::string& name) {
    platform::device::InterfaceRecord r;
    r.vendorId = kVendorId;
    r.productId = pid;
    // Marks a record for the device as a whole, which WriteDeviceNodeKeys uses to skip it.
    r.interfaceNumber = -1;
    r.classGuid = kGuidUsbDevice;
    r.path = "\\\\?\\usb#vid_" + Hex4(kVendorId, false) + "&pid_" + Hex4(pid, false) + "#" +
             Lower(serial) + "#" + Lower(kGuidUsbDevice);
    r.instanceId = "USB\\VID_" + Hex4(kVendorId, true) + "&PID_" + Hex4(pid, true) + "\\" + serial;
    r.hardwareId = "USB\\VID_" + Hex4(kVendorId, true) + "&PID_" + Hex4(pid, true) + "&REV_0100";
    r.friendlyName = name;
    r.description = name;
    r.location = location;
    r.camera = id_;
    return r;
  };

  if (mode() == Mode::Dfu) {
    out.push_back(device(dfuProductId(), "Kolva(R) Tessaview(TM) 3D Camera DFU Device"));
    return out;
  }
  const uint16_t pid = productId();
  out.push_back(device(pid, "USB Composite Device"));

  auto function = [&](int mi, const char* guid, const std::string& name, bool refString) {
    platform::device::InterfaceRecord r;
    char mibuf[8];
    std::snprintf(mibuf, sizeof(mibuf), "%02d", mi);
    // Functions are told apart by instance key and interface number, where the whole device uses
    // its serial. With key 1f2a3b4c, interface 2 gives "6&1f2a3b4c&0&0002" in the path and the
    // same text in capitals in the instance id.
    const std::string suffix = "6&" + key + "&0&" + Hex4(static_cast<uint16_t>(mi), false);
    r.vendorId = kVendorId;
    r.productId = pid;
    r.interfaceNumber = mi;
    r.classGuid = guid;
    r.path = "\\\\?\\usb#vid_" + Hex4(kVendorId, false) + "&pid_" + Hex4(pid, false) + "&mi_" +
             mibuf + "#" + suffix + "#" + Lower(guid) + (refString ? "\\global" : "");
    r.instanceId = "USB\\VID_" + Hex4(kVendorId, true) + "&PID_" + Hex4(pid, true) + "&MI_" +
                   mibuf + "\\" + Upper(suffix);
    r.hardwareId =
        "USB\\VID_" + Hex4(kVendorId, true) + "&PID_" + Hex4(pid, true) + "&REV_0100&MI_" + mibuf;
    r.friendlyName = name;
    r.description = name;
    r.location = location;
    r.camera = id_;
    if (mi == kInterfaceColor) r.pld = GetBytes(key::kPld);
    out.push_back(std::move(r));
  };
  // The class appears in the path but not in the instance id, so the three records of one function
  // share an instance id and differ in path.
  for (const char* guid : {kGuidKsCapture, kGuidKsVideoCamera, kGuidKsVideo}) {
    function(kInterfaceColor, guid, Get(key::kNameColor), true);
    function(kInterfaceDepth, guid, Get(key::kNameDepth), true);
  }
  function(kInterfaceHwMonitor, kGuidHardwareMonitor, Get(key::kNameHwMonitor), false);
  return out;
}

std::string ToHex(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// Odd lengths are refused first, so that two characters exist for each output byte. Empty text is
// valid and gives an empty vector, not nullopt, which is why an empty vendor_controls value passes
// the check.
std::optional<std::vector<uint8_t>> FromHex(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first character is the high half: "1f" becomes 1 << 4 | 15, which is 31. Both halves
    // must be known to be valid here, as -1 would corrupt the byte.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace camsim
