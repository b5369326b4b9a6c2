// With AddressSanitizer, GCC 12 warns that std::regex's own std::function members may be used
// uninitialised: a false positive inside libstdc++, so it is off for this file in that build.
#if defined(__SANITIZE_ADDRESS__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "hwlib/base/device_identification.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <regex>
#include <thread>

#include "hwlib/base/log_service.h"
#include "hwlib/base/text_conversion.h"

namespace {

// Three variables share the singleton's state: the guard picks the one thread that creates,
// g_ready tells the waiting threads that creation is over, and g_instance holds the result.
std::atomic<int> g_creationGuard{0};
std::atomic<bool> g_ready{false};
std::atomic<ZantoTools*> g_instance{nullptr};

// Changes ASCII letters only and ignores the locale, which is enough for the hexadecimal ids and
// path keywords compared here.
std::u16string Lower(std::u16string s) {
  for (auto& c : s) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return s;
}

// std::regex has no char16_t traits; the patterns are ASCII, so the wide form is enough.
std::wstring ToWide(const WCHAR* s) {
  // Copies unit by unit up to the terminator, so the caller must have ruled out null.
  // NarrowFromWide reverses it for matched parts of a path.
  std::wstring w;
  for (; *s; ++s) w.push_back(static_cast<wchar_t>(*s));
  return w;
}

std::string NarrowFromWide(const std::wstring& w) {
  std::u16string u;
  for (wchar_t c : w) u.push_back(static_cast<char16_t>(c));
  return WideToUtf8(u);
}

struct Dimensions {
  TSurfaceResolution resolution;
  int width;
  int height;
};
// Searched in both directions, by enumerator and by size. Each enumerator and each size occurs
// once, which keeps the two lookups inverse to each other; a new row must preserve that.
constexpr Dimensions kResolutions[] = {
    {Res_320x180, 320, 180},     {Res_320x240, 320, 240}, {Res_424x240, 424, 240},
    {Res_640x240, 640, 240},     {Res_640x480, 640, 480}, {Res_640x360, 640, 360},
    {Res_848x480, 848, 480},     {Res_960x540, 960, 540}, {Res_1280x720, 1280, 720},
    {Res_1920x1080, 1920, 1080},
};

const char16_t* const kColorNames[] = {
    u"Cam RGB",
    u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) RGB",
    u"Kolva(R) Tessaview(TM) 3D camera RGB",
    u"Kolva(R) Tessaview\u2122 3D Camera \u2013 RGB",
};
const char16_t* const kDepthNames[] = {
    u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) Depth",
    u"Kolva(R) Tessaview(TM) 3D camera",
};
const char16_t kCamDptName[] = u"Cam DPT";

// Compares the whole name, case included: "3D Camera" and "3D camera" are different entries, and a
// name with extra text at the end does not match.
bool NameIn(const WCHAR* name, const char16_t* const* names, size_t count) {
  if (name == nullptr) return false;
  std::u16string_view n(name);
  return std::any_of(names, names + count, [&](const char16_t* c) { return n == c; });
}

}  // namespace

ZantoTools* ZantoTools::GetInstance() {
  int expected = 0;
  // Only the thread that moves the guard from 0 to 1 creates the object; the others yield until
  // g_ready is set. The acquire load there pairs with the release store below, so they see the
  // finished object.
  if (!g_creationGuard.compare_exchange_strong(expected, 1)) {
    while (!g_ready.load(std::memory_order_acquire)) std::this_thread::yield();
    return g_instance.load(std::memory_order_acquire);
  }
  // A failed allocation stores null and g_ready is still set, so waiting threads return null
  // instead of spinning forever.
  g_instance.store(new (std::nothrow) ZantoTools(), std::memory_order_release);
  g_ready.store(true, std::memory_order_release);
  return g_instance.load(std::memory_order_acquire);
}

ZantoTools::ZantoTools()
    : m_gen10ProductIds{u"0A66", u"0AA1"},
      m_gen15ProductIds{u"0AA2", u"0AA3", u"0AA4", u"0AA5"},
      m_vendorId(u"7A3C") {}

ZantoTools::~ZantoTools() {
  m_gen10ProductIds.clear();
  m_gen15ProductIds.clear();
  // The guard is reset last. If it were cleared first, another thread could create a new instance
  // and set g_ready, and this destructor would then clear that flag again and leave later callers
  // waiting.
  if (g_instance.load() == this) g_instance.store(nullptr);
  g_ready.store(false);
  g_creationGuard.store(0);
}

bool ZantoTools::ContainsVendorId(const WCHAR* devicePath) {
  if (devicePath == nullptr) return false;
  // An occurrence at the very first character does not count.
  return Lower(devicePath).find(Lower(m_vendorId), 1) != std::u16string::npos;
}

bool ZantoTools::ContainsProductId(const WCHAR* devicePath,
                                   const std::vector<std::u16string>& productIds) {
  if (devicePath == nullptr) return false;
  std::u16string path = Lower(devicePath);
  for (const auto& id : productIds) {
    // The id must stand between "&pid_" and a closing "&", in any letter case. A path with
    // "&PID_0AA5&MI_02" matches, one where "#" follows the id does not.
    if (path.find(Lower(u"&pid_" + id + u"&")) != std::u16string::npos) return true;
  }
  return false;
}

bool ZantoTools::isZanto_VID_PID(const WCHAR* devicePath) {
  if (devicePath == nullptr) {
    ZLOG_WARN("deviceID is nullptr");
    return false;
  }
  if (!ContainsVendorId(devicePath)) return false;
  if (ContainsProductId(devicePath, m_gen10ProductIds)) return true;
  return ContainsProductId(devicePath, m_gen15ProductIds);
}

// Takes the two digits after the first "mi_" or "MI_" that starts a word. "&mi_02#" gives 2, while
// "&mi_03#" gives -1 because only interfaces 0, 2 and 4 are accepted. Two digits always fit
// std::stoi, so the conversion cannot throw.
int ZantoTools::GetInterfaceNumber(const WCHAR* devicePath) {
  if (devicePath == nullptr) return -1;
  static const wchar_t kPattern[] = L"\\b(mi_|MI_)(\\d\\d)";
  std::wregex expression(kPattern, std::regex::ECMAScript);
  std::wstring path = ToWide(devicePath);
  std::wsmatch match;
  if (!std::regex_search(path, match, expression) || match.size() < 3) return -1;
  int number = std::stoi(match[2].str());
  return (number == 0 || number == 2 || number == 4) ? number : -1;
}

bool ZantoTools::GetDeviceInstanceKey(const WCHAR* devicePath, std::string* key) {
  if (devicePath == nullptr || key == nullptr) return false;
  // The third group is the key. In "mi_02#7&1b2c3d&0&0002#" the second group takes "02#7&", the
  // last group "&0&", and the key is "1b2c3d". The part between "#" and the first "&" must be a
  // single word character. Case is ignored in matching, but the key keeps the path's own letters.
  static const wchar_t kPattern[] = L"\\b(mi_)(.*#\\w&)(.*)(&.*&)";
  std::wregex expression(kPattern, std::regex::ECMAScript | std::regex::icase);
  std::wstring path = ToWide(devicePath);
  std::wsmatch match;
  if (!std::regex_search(path, match, expression) || match.size() < 5) return false;
  *key = NarrowFromWide(match[3].str());
  return true;
}

// Combines the two parsers and writes the outputs only after both succeeded, so a failure leaves
// them untouched. Either output may be null if the caller does not need it. Vendor and product are
// not looked at; isZanto_VID_PID does that.
bool ZantoTools::parseDeviceID(const WCHAR* devicePath, std::string* key, Device* device) {
  if (devicePath == nullptr) {
    ZLOG_WARN("deviceID is nullptr");
    return false;
  }
  int number = GetInterfaceNumber(devicePath);
  if (number == -1) return false;
  std::string found;
  if (!GetDeviceInstanceKey(devicePath, &found)) return false;
  if (key) *key = found;
  if (device) *device = static_cast<Device>(number);
  return true;
}

bool ZantoTools::IsColorFriendlyName(const WCHAR* name) {
  return NameIn(name, kColorNames, std::size(kColorNames));
}

bool ZantoTools::IsDepthFriendlyName(const WCHAR* name) {
  return NameIn(name, kDepthNames, std::size(kDepthNames));
}

bool ZantoTools::IsCameraFriendlyName(const WCHAR* name) {
  if (name == nullptr) return false;
  // "Cam DPT" is accepted here only: IsDepthFriendlyName does not know it, so a name can pass as a
  // camera name and be neither a colour nor a depth name.
  return IsColorFriendlyName(name) || std::u16string_view(name) == kCamDptName ||
         IsDepthFriendlyName(name);
}

// An enumerator without a row gives zantoFailure and leaves width and height as they were.
TZANTO_STATUS ZantoTools::GetResolutionDimensions(TSurfaceResolution resolution, int& width,
                                                  int& height) {
  for (const auto& r : kResolutions) {
    if (r.resolution == resolution) {
      width = r.width;
      height = r.height;
      return zantoSuccess;
    }
  }
  return zantoFailure;
}

TZANTO_STATUS ZantoTools::GetResolutionFromDimensions(const int& width, const int& height,
                                                      TSurfaceResolution& resolution) {
  for (const auto& r : kResolutions) {
    // Both sides must match exactly; nothing is rounded to the nearest size. 640x480 is found,
    // 640x400 gives zantoFailure.
    if (r.width == width && r.height == height) {
      resolution = r.resolution;
      return zantoSuccess;
    }
  }
  return zantoFailure;
}

// Works on the property's numeric value, so renumbering the enumeration would silently change the
// answers. It never returns CamType_Both.
TCamType ZantoTools::PropertyToStreamType(Property property) {
  const int p = static_cast<int>(property);
  if ((p >= 1 && p <= 11) || p == 238) return CamType_Color;
  switch (p) {
    // The colour intrinsics are served from the depth side too.
    case 207:
    case 208:
    case 213:
    case 214:
    case 223:
    case 224:
    case 225:
    case 226:
    case 230:
    case 231:
    case 234:
    case 235:
    case 5004:
    case 5005:
    case 5007:
    case 5008:
    case 5009:
    case 5013:
    case 5020:
      return CamType_Depth;
    default:
      // Covers everything not listed, such as 0, 12 or 237, so a new property belongs to no camera
      // part until it is added above.
      return CamType_NoneOrError;
  }
}
