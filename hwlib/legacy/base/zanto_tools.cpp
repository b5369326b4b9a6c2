/*
 * Recognises the camera from its device path and interface names, assigns properties to the colour
 * or depth part, and moves calibration between its vector and parameter forms. The methods work
 * only on their arguments and constant tables, so the one shared state is the instance pointer
 * with its creation guard. Finding a camera's record in a list is a free function that needs no
 * instance.
 */
#include "hwlib/legacy/base/zanto_tools.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <string_view>

namespace {

// Goes from 0 to 1 when a thread wins the right to create the instance, and stays 1 until
// DeleteInstance puts it back.
std::atomic<int> g_creationGuard{0};
std::atomic<ZantoTools*> g_instance{nullptr};

// IdAt compares exact characters, so each id is listed once per accepted spelling; the tags before
// the ids match in any case.
constexpr const char* kVendorIds[] = {"7A3C", "7a3c"};
constexpr const char* kProductIds[] = {"0A66", "0a66", "0AA1", "0aa1"};
constexpr char kIdSeparator = '&';
constexpr int kIdAfterSeparators = 3;  // the instance part follows the third '&'

constexpr std::u16string_view kColorNames[] = {
    u"Cam RGB",
    u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) RGB",
    u"Kolva(R) Tessaview(TM) 3D camera RGB",
};
constexpr std::u16string_view kDepthNames[] = {
    u"Cam DPT",
    u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) Depth",
    u"Kolva(R) Tessaview(TM) 3D camera",
};

constexpr int kDepthProperties[] = {207, 208, 213,  214,  223,  224,  225,  226,  230, 231,
                                    234, 235, 5004, 5005, 5007, 5008, 5009, 5013, 5020};

// `tag` (upper-case letters and '_') at `at`, its letters in any case.
bool TagAt(const std::string& text, size_t at, std::string_view tag) {
  if (at + tag.size() > text.size()) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    const char c = text[at + i];
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper != tag[i]) return false;
  }
  return true;
}

// One of `ids` in the four characters after a tag.
template <size_t N>
bool IdAt(const std::string& text, size_t at, const char* const (&ids)[N]) {
  if (at + 4 > text.size()) return false;
  const std::string_view found(text.data() + at, 4);
  return std::any_of(std::begin(ids), std::end(ids), [&](const char* id) { return found == id; });
}

bool NameIn(const WCHAR* name, std::span<const std::u16string_view> names) {
  if (!name) return false;
  const std::u16string_view text(name);
  return std::find(names.begin(), names.end(), text) != names.end();
}

}  // namespace

ZantoTools* ZantoTools::Instance() {
  if (ZantoTools* ready = g_instance.load(std::memory_order_acquire)) return ready;
  int expected = 0;
  // Only the thread that changes the guard constructs; the others fall through to the loop below.
  // The release store pairs with the acquire loads, so whoever sees the pointer also sees a
  // finished object.
  if (g_creationGuard.compare_exchange_strong(expected, 1)) {
    g_instance.store(new ZantoTools(), std::memory_order_release);
  }
  ZantoTools* made;
  while (!(made = g_instance.load(std::memory_order_acquire))) Sleep(0);
  return made;
}

TZANTO_STATUS ZantoTools::GetResolutionDimensions(TSurfaceResolution resolution, int& width,
                                                  int& height) const {
  return ResolutionDimensions(resolution, width, height) ? zantoSuccess : zantoFailure;
}

TZANTO_STATUS ZantoTools::GetResolutionFromDimensions(const int& width, const int& height,
                                                      TSurfaceResolution& resolution) const {
  // Relies on the enumerators between these two being consecutive. When nothing matches, the
  // caller's resolution stays unchanged.
  for (int r = Res_320x180; r <= Res_1920x1080; ++r) {
    int w = 0, h = 0;
    if (ResolutionDimensions(static_cast<TSurfaceResolution>(r), w, h) && w == width &&
        h == height) {
      resolution = static_cast<TSurfaceResolution>(r);
      return zantoSuccess;
    }
  }
  return zantoFailure;
}

// Deletes the object outright, so nobody may still be using a pointer from Instance(). Reopening
// the guard lets a later Instance() build a new one.
void ZantoTools::DeleteInstance() {
  delete g_instance.exchange(nullptr);
  g_creationGuard.store(0);
}

// For "usb#vid_7a3c&pid_0a66&mi_02#6&1b2c&0" the third '&' comes after the 6, so deviceId becomes
// "1b2c" and interfaceNumber 2. A vendor or product tag with a foreign id ends the scan at once.
// Use the outputs only when the result is true, since they are written during the scan.
bool ZantoTools::isZanto_VID_PID(const WCHAR* devicePath, std::string& deviceId,
                                 int& interfaceNumber) const {
  deviceId.clear();
  if (!devicePath) return false;
  const std::string path = platform::Utf16ToUtf8(devicePath);
  bool vendor = false, product = false;
  int separators = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (TagAt(path, i, "VID_")) {
      if (!IdAt(path, i + 4, kVendorIds)) return false;
      vendor = true;
    } else if (TagAt(path, i, "PID_")) {
      if (!IdAt(path, i + 4, kProductIds)) return false;
      product = true;
    } else if (TagAt(path, i, "MI_") && i + 4 < path.size()) {
      // Takes the second character after the tag, so "MI_02" gives 2.
      interfaceNumber = path[i + 4] - '0';
    }
    if (path[i] == kIdSeparator) {
      ++separators;
    } else if (separators == kIdAfterSeparators) {
      deviceId.push_back(path[i]);
    }
  }
  return vendor && product;
}

bool ZantoTools::IsColorCameraName(const WCHAR* name) const { return NameIn(name, kColorNames); }

bool ZantoTools::IsDepthCameraName(const WCHAR* name) const { return NameIn(name, kDepthNames); }

ZantoTools::PropertyPart ZantoTools::GetPropertyStreamType(Zanto::Property property) const {
  const int value = static_cast<int>(property);
  if (value >= 1 && value <= 11) return PropertyPart_Color;
  // An id in neither group gets PropertyPart_None: 217 is in the snapshot, for example, but not in
  // this table.
  if (std::find(std::begin(kDepthProperties), std::end(kDepthProperties), value) !=
      std::end(kDepthProperties)) {
    return PropertyPart_Depth;
  }
  return PropertyPart_None;
}

void ZantoTools::CalibrationToParameters(const double* vector, Zanto::TCalibrationParameters& out) {
  // This and SerializedToParameters walk the same pair list, so both vector forms land in the same
  // parameter words; here the doubles are narrowed to float.
  calibration::ForEachCalibrationPair(
      [&](int word, int element) { out.p[word] = static_cast<float>(vector[element]); });
}

void ZantoTools::SerializedToParameters(const float* vector, Zanto::TCalibrationParameters& out) {
  calibration::ForEachCalibrationPair(
      [&](int word, int element) { out.p[word] = vector[element]; });
}

void ZantoTools::ParametersToCalibration(const Zanto::TCalibrationParameters& parameters,
                                         double* vector) {
  // Views the caller's memory as a fixed-size table without copying, so the vector must have room
  // for kDoubleTableValues doubles.
  double(&table)[calibration::kDoubleTableValues] =
      *reinterpret_cast<double(*)[calibration::kDoubleTableValues]>(vector);
  calibration::ParametersToCalibrationTable(parameters, table);
}

int findCorrespondingToIDIndexOnList(Zanto::TZANTODeviceDetails* list, const char* deviceId,
                                     int count) {
  if (!list || !deviceId) return -1;
  // The whole list is searched for the id before a free record is considered. Otherwise a camera
  // already recorded at index 2 could be given a free record at index 0 and appear twice.
  for (int i = 0; i < count; ++i) {
    if (std::strncmp(list[i].DeviceID, deviceId, sizeof(list[i].DeviceID)) == 0) return i;
  }
  for (int i = 0; i < count; ++i) {
    if (!list[i].ColorConnected && !list[i].DepthConnected && !list[i].HWMonitorConnected) return i;
  }
  return -1;
}
