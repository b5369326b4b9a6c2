/*
 * Turns interface records into registry keys under HKEY_LOCAL_MACHINE, without writing values into
 * them. WriteDeviceNodeKeys derives one Enum key per function instance and one DeviceClasses key
 * per kGuidKsVideoCamera link, and CreateKey converts each path to UTF-16 and creates it. A key
 * that cannot be created is reported on stderr and the remaining ones are still tried.
 */
#include "camsim/device_nodes.h"

#include <cstdio>
#include <cctype>
#include <set>
#include <string>

#include "camsim/camera.h"
#include "platform/registry/winreg.h"
#include "platform/win32/strings.h"

namespace camsim {

namespace {

void CreateKey(const std::string& path) {
  const std::u16string wide = platform::Utf8ToUtf16(path);
  HKEY key = nullptr;
  // This call also creates missing parent keys and simply opens a key that already exists, so
  // repeating a path does no harm.
  const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, nullptr, 0,
                                         KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "camsim: registry key %s not written (error %ld)\n", path.c_str(),
                 static_cast<long>(status));
    return;
  }
  RegCloseKey(key);
}

}  // namespace

void WriteDeviceNodeKeys(const std::vector<platform::device::InterfaceRecord>& records) {
  static const std::string kEnum = "SYSTEM\\CurrentControlSet\\Enum\\";
  static const std::string kClasses =
      std::string("SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\") + kGuidKsVideoCamera +
      "\\";
  static const std::string kLinkPrefix = "\\\\?\\";
  static const std::string kGlobal = "\\global";
  std::set<std::string> functions;
  for (const auto& rec : records) {
    // The device as a whole and a DFU-mode camera have no functions to configure.
    if (rec.interfaceNumber < 0 || rec.instanceId.rfind("USB\\", 0) != 0) continue;
    // A function listed in several classes repeats its instance id, and the set keeps its key from
    // being created again.
    if (functions.insert(rec.instanceId).second)
      CreateKey(kEnum + rec.instanceId + "\\Device Parameters");
    if (rec.classGuid != kGuidKsVideoCamera || rec.path.rfind(kLinkPrefix, 0) != 0) continue;
    // The "\\?\" prefix and the "\global" ending are removed because the key name spells them as
    // "##?#" and "\#GLOBAL".
    std::string link = rec.path.substr(kLinkPrefix.size());
    if (link.size() > kGlobal.size() &&
        link.compare(link.size() - kGlobal.size(), kGlobal.size(), kGlobal) == 0)
      link.resize(link.size() - kGlobal.size());
    // The entry is named after the instance id, in its capitals, then the class id:
    // "##?#USB#VID_...&MI_02#<instance>#{guid}".
    const size_t classAt = link.rfind("#{");
    // Without a "#{" classAt is npos, and the whole link is capitalised.
    for (size_t i = 0; i < link.size() && i < classAt; ++i)
      link[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(link[i])));
    CreateKey(kClasses + "##?#" + link + "\\#GLOBAL\\Device Parameters");
  }
}

}  // namespace camsim
