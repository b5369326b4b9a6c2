// Session start: the folders, the built-in services, the camera modules beside the camera
// services, the registered module descriptions, the developer tree, the hidden-camera list and
// the data-access notification. Every failure is logged or ignored: the session starts with
// whatever was found.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/qvr_ids.h"
#include "core/qvr_status.h"
#include "core/logging/core_log.h"
#include "core/session/session.h"
#include "core/session/wxi_reader.h"
#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "platform/shell/shlobj.h"
#include "platform/win32/windows.h"

namespace qvrsession {

namespace {

using ImplDesc = QVRSession::ImplDesc;

// The native and the 32-bit view of the same settings key. PublishHiddenCameras looks in both, so
// the switch works whichever view it was written to.
constexpr char16_t kSdkKey[] = u"Software\\Kolva\\TSSDK";
constexpr char16_t kSdkKey32[] = u"Software\\Wow6432Node\\Kolva\\TSSDK";
// Must occur somewhere in a registered module's path, in exactly this case, or
// ReadRegistryDescriptions passes the entry over.
constexpr char16_t kAcceptedPath[] = u"Kolva\\TSNOX";
constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";

// Ties a Windows service to the camera module that LoadServiceModule looks for relative to that
// service's executable.
struct ServiceModule {
  const char16_t* service;
  const char16_t* module;
};
constexpr ServiceModule kServiceModules[] = {
    {u"TessaviewNox", u"libqvrcamera_nox_m410.dll"},
    {u"TessaviewNoxM470", u"libqvrcamera_nox_m470.dll"},
    {u"TessaviewNoxM520", u"libqvrcamera_nox_m520.dll"},
};

// The description's number values, by registry (and fragment) value name.
struct NumberField {
  // The same names serve the registry values and the fragment lines, so a field added to the table
  // is read from both sources. The store function narrows where the field is smaller: a
  // versionMajor of 65535 becomes -1.
  const char16_t* name;
  void (*store)(ImplDesc&, uint32_t);
};
const NumberField kNumberFields[] = {
    {u"group", [](ImplDesc& d, uint32_t v) { d.group = v; }},
    {u"subgroup", [](ImplDesc& d, uint32_t v) { d.subgroup = v; }},
    {u"algorithm", [](ImplDesc& d, uint32_t v) { d.algorithm = v; }},
    {u"iuid", [](ImplDesc& d, uint32_t v) { d.iuid = v; }},
    {u"versionMajor", [](ImplDesc& d, uint32_t v) { d.version.major = static_cast<int16_t>(v); }},
    {u"versionMinor", [](ImplDesc& d, uint32_t v) { d.version.minor = static_cast<int16_t>(v); }},
    {u"merit", [](ImplDesc& d, uint32_t v) { d.merit = static_cast<int32_t>(v); }},
    {u"vendor", [](ImplDesc& d, uint32_t v) { d.vendor = v; }},
    {u"cuid", [](ImplDesc& d, uint32_t v) { d.cuids[0] = v; }},
    {u"cuid2", [](ImplDesc& d, uint32_t v) { d.cuids[1] = v; }},
    {u"cuid3", [](ImplDesc& d, uint32_t v) { d.cuids[2] = v; }},
    {u"cuid4", [](ImplDesc& d, uint32_t v) { d.cuids[3] = v; }},
};

// File names the folder scan in ScanDeveloperTree must not load. They are compared whole and with
// case, so a differently cased name is not held back.
constexpr const char16_t* kNeverScanned[] = {
    u"libqvrsession.dll",
    u"libqvrfile.dll",
    u"libqvrclr.dll",
    u"libqvrclr.cs.dll",
    u"libqvrclr.unity.dll",
    u"libqvrcpp2c.dll",
    u"libqvrclr.jni32.dll",
    u"libqvrclr.jni64.dll",
    u"libqvrclr_processing.dll",
    u"libqvrclr.websocket.dll",
    u"libqvrclrcs_json_test.cs.dll",
    u"libqvrclrcs_test.cs.dll",
    u"libqvriutils.c.dll",
    u"libqvriutils.cs.dll",
    u"libqvrupipeline.dll",
    u"libqvrupipeline-ot.dll",
    u"libqvrupipeline-jni.dll",
    u"libqvrhand_track.dll",
    u"libqvrhand_facade.dll",
    u"libqvrhand_core.dll",
    u"libqvrclr.csjson.dll",
    u"libqvrclr.csweb.dll",
    u"libqvrclr.unityweb.dll",
};

// A string value of at most `maxBytes` bytes, cut at its first NUL; false when missing, not a
// string or longer.
bool ReadString(HKEY key, const char16_t* name, size_t maxBytes, std::u16string& out) {
  // The first query passes no buffer and asks just for type and size. The size is in bytes, so a
  // limit of 512 admits 256 UTF-16 units, terminator included if stored.
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > maxBytes) return false;
  // An odd size or a text without its terminator stays within the buffer: the text ends at the
  // first NUL inside it.
  std::vector<char16_t> text(size / 2 + 2, 0);
  // `size` still holds the measured length, so a value that grew since the first query fails here
  // and does not overrun the buffer. For 7 bytes the buffer has 3 + 2 = 5 units, or 10 bytes, and
  // its last unit stays zero.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  out.assign(text.begin(), std::find(text.begin(), text.end(), u'\0'));
  return true;
}

// A 4-byte value of any type, else nothing.
bool ReadNumber(HKEY key, const char16_t* name, uint32_t& out) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  // A longer value fails the query itself, a shorter one is caught by the size test. `out` is
  // untouched on failure, so callers keep their default.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      size != sizeof(value)) {
    return false;
  }
  out = value;
  return true;
}

void SetName(ImplDesc& desc, const std::u16string& name) {
  // One unit is held back for the terminator, which the memset provides. Clearing the whole array
  // also removes the tail of a longer earlier name.
  const size_t n = std::min(name.size(), kNameUnits - 1);
  std::memset(desc.friendlyName, 0, sizeof(desc.friendlyName));
  std::copy_n(name.data(), n, desc.friendlyName);
}

std::u16string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::u16string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) out = path;
  // The shell allocates the path and the caller frees it, whether or not the call succeeded;
  // CoTaskMemFree accepts null. An empty result means the folder is unknown, and Init tests for
  // that.
  CoTaskMemFree(path);
  return out;
}

bool Readable(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

// Whether a module file can be read: "X.dll" is the shared library libX.so or X.so beside it,
// as the loader takes it.
bool ModuleReadable(const std::u16string& path) {
  const std::string file = platform::TranslatePath(path);
  if (Readable(file)) return true;
  constexpr std::string_view dll = ".dll";
  // The suffix test is case sensitive, and a bare ".dll" is refused because it leaves no stem to
  // build a library name from.
  if (file.size() <= dll.size() || file.compare(file.size() - dll.size(), dll.size(), dll) != 0) {
    return false;
  }
  const size_t cut = file.find_last_of('/');
  const std::string folder = cut == std::string::npos ? std::string() : file.substr(0, cut + 1);
  const std::string stem = file.substr(folder.size(), file.size() - folder.size() - dll.size());
  // For "/m/foo.dll" this tries "/m/libfoo.so", then "/m/foo.so". The second form also serves
  // names that already start with "lib": "libqvrfile.dll" is found as "libqvrfile.so".
  return Readable(folder + "lib" + stem + ".so") || Readable(folder + stem + ".so");
}

// An address inside this library, for finding the library's own file.
void AddressInThisLibrary() {}

}  // namespace

// The order matters: the module folder must be known before the developer tree is scanned, and the
// hidden-camera list is decided from the implementations found by the steps before it. No step
// stops the next, so the result is QVR_STATUS_NO_ERROR even when nothing was found.
qvrStatus Session::Init() {
  QVR_LOG(qvrlog::kInfo,
          "--------------------------------------------------------------- QVRSession_Create");
  QVR_LOG(qvrlog::kInfo, "session = %p", static_cast<void*>(this));
  qvrcore::TraceScope scope(qvrlog::kTrace, "QVRSession_Create");
  QVR_LOG(qvrlog::kVerbose, "ThreadName = SDK app");

  // User folder.
  std::u16string user = KnownFolder(FOLDERID_LocalAppData);
  if (!user.empty()) {
    user += u"\\Kolva";
    // CreateDirectoryW makes one level at a time, so the parent comes first. The results are
    // ignored because the folders usually exist already.
    CreateDirectoryW(user.c_str(), nullptr);
    user += u"\\TSSDK";
    CreateDirectoryW(user.c_str(), nullptr);
    // The copy writes no terminator, so userFolder_ has to be zero-filled beforehand; the size
    // test leaves room for that last zero. The same holds for dataFolder_ below.
    if (user.size() < kPathUnits) std::copy(user.begin(), user.end(), userFolder_);
  }

  // Module folder: where this library lives.
  HMODULE self = nullptr;
  // With the from-address flag the name argument is taken as an address inside the wanted module.
  // The unchanged-refcount flag means the handle needs no FreeLibrary.
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&AddressInThisLibrary), &self)) {
    char16_t path[kPathUnits] = {};
    const DWORD n = GetModuleFileNameW(self, path, kPathUnits);
    // A result equal to the buffer size means the path was cut, so it is not used.
    if (n > 0 && n < kPathUnits) {
      const std::u16string full(path, n);
      const size_t cut = full.find_last_of(u"\\/");
      if (cut != std::u16string::npos) {
        // Keeps the trailing separator, because later code appends file names and relative paths
        // directly. As cut + 1 is at most n, the terminator still fits.
        std::copy_n(full.data(), cut + 1, moduleFolder_);
        moduleFolder_[cut + 1] = 0;
      }
    }
  }
  QVR_LOG(qvrlog::kInfo, "The SDK session library folder: %s",
          qvrcore::Narrow(moduleFolder_).c_str());

  // Built-in services: the scheduler's chain, then the power manager.
  if (auto* chain = qvrcore::SchedulerRecordChain()) RegisterTables(chain);
  // Either function may return null when its service is absent, and registration is then skipped.
  if (auto* power = qvrcore::PowerManagerRecord()) RegisterTables(power);

  for (const auto& pair : kServiceModules) LoadServiceModule(pair.service, pair.module);
  ReadRegistryDescriptions();

  if (flags_ & 1) {
    ScanDeveloperTree();
    // Two levels above the module folder: from "C:\r\bin\x64\" the path "C:\r\bin\x64\..\..\data"
    // leads to "C:\r\data".
    const std::u16string data = std::u16string(moduleFolder_) + u"..\\..\\data";
    if (data.size() < kPathUnits) std::copy(data.begin(), data.end(), dataFolder_);
  } else {
    const std::u16string common = KnownFolder(FOLDERID_ProgramData);
    if (!common.empty()) {
      const std::u16string data = common + u"\\Kolva\\TSSDK\\v6\\data";
      if (data.size() < kPathUnits) std::copy(data.begin(), data.end(), dataFolder_);
    }
  }

  // Has to follow the loading and reading steps, since it asks HasIuid which implementations are
  // present.
  PublishHiddenCameras();
  notifier_ = qvrcore::CreateDataAccessNotifier();
  QVR_LOG(qvrlog::kInfo, "qvrSessionCreate succedded");
  return QVR_STATUS_NO_ERROR;
}

// Derives the module's path from the service's registered executable: keep the folder, go up one
// level, enter x64 and append the module file. With "C:\A\bin\svc.exe" the result is
// "C:\A\bin\..\x64\" plus the file name.
void Session::LoadServiceModule(const char16_t* service, const char16_t* moduleFile) {
  const std::u16string key = std::u16string(kServicesKey) + service;
  char16_t image[kPathUnits] = {};
  DWORD size = sizeof(image);
  // A service that is not installed is an ordinary case, so it ends here without a log entry. So
  // does an image path too long for the buffer.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"ImagePath", RRF_RT_REG_SZ, nullptr, image,
                   &size) != ERROR_SUCCESS) {
    return;
  }
  std::u16string path(image, BoundedLength(image, kPathUnits));
  const size_t cut = path.find_last_of(u"\\/");
  path = cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
  constexpr std::u16string_view x86 = u" (x86)";
  if (const size_t at = path.find(u"Program Files (x86)"); at != std::u16string::npos) {
    // Moves a 32-bit install folder to the 64-bit one. The six characters of " (x86)" become six
    // backslashes, so the length stays the same and "Program Files" is followed by a run of
    // separators.
    path.replace(at + std::u16string_view(u"Program Files").size(), x86.size(), x86.size(), u'\\');
  }
  path += u"..\\x64\\";
  path += moduleFile;
  // Image paths with spaces are often quoted. The closing quote went with the file name when the
  // path was cut to its folder, so just the opening one is left to remove.
  if (!path.empty() && path[0] == u'"') path.erase(0, 1);
  if (path.size() >= kPathUnits) {
    QVR_LOG(qvrlog::kError, "Module path of service %s longer than %zu characters skipped",
            qvrcore::Narrow(service).c_str(), kPathUnits - 1);
    return;
  }
  LoadImplFromFile(path.c_str());
}

void Session::ReadRegistryDescriptions() {
  // Goes from the newest version to the oldest, and an iuid already known is passed over below, so
  // a v6 description is considered before a v5 one with the same iuid.
  for (int version = 6; version >= 2; --version) {
    char16_t keyName[64];
    const std::string narrow = "Software\\Kolva\\TSSDK\\v" + std::to_string(version) + "\\Dispatch";
    const std::u16string wide = platform::Utf8ToUtf16(narrow);
    // The key name has 32 characters, as in "Software\Kolva\TSSDK\v6\Dispatch", well within the 64
    // units with its terminator.
    std::copy(wide.begin(), wide.end(), keyName);
    keyName[wide.size()] = 0;
    HKEY dispatch = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &dispatch) != ERROR_SUCCESS) {
      continue;
    }
    for (DWORD index = 0;; ++index) {
      char16_t name[256];
      // Set anew for each subkey, because the call overwrites it with the length of the name it
      // returned. Registry key names have at most 255 characters, so 256 units hold one with its
      // terminator.
      DWORD length = 256;
      const LSTATUS result =
          RegEnumKeyExW(dispatch, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (result == ERROR_NO_MORE_ITEMS) break;
      if (result != ERROR_SUCCESS) continue;
      HKEY item = nullptr;
      if (RegOpenKeyExW(dispatch, name, 0, KEY_READ, &item) != ERROR_SUCCESS) continue;
      ImplDesc desc{};
      // Values that are missing or not 4 bytes long leave the zero from the initialised
      // description.
      for (const auto& field : kNumberFields) {
        uint32_t value = 0;
        if (ReadNumber(item, field.name, value)) field.store(desc, value);
      }
      std::u16string text;
      if (ReadString(item, u"friendlyName", 512, text)) SetName(desc, text);
      std::u16string path;
      const bool hasPath = ReadString(item, u"path", 512, path);
      // The iuid test needs the numbers read above, so it comes after the field loop and keeps a
      // second description of a known implementation out.
      if (hasPath && path.find(kAcceptedPath) != std::u16string::npos && !HasIuid(desc.iuid)) {
        std::vector<char16_t> dependencies;
        DWORD type = 0;
        DWORD size = 0;
        // Dependencies are optional: a missing, non-text or oversized value (1 MiB or more) gives
        // an empty list and does not reject the module.
        if (RegQueryValueExW(item, u"dependencies", nullptr, &type, nullptr, &size) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) &&
            size < (1u << 20)) {
          // The two extra units keep the buffer ending in a double NUL, the end mark of a
          // REG_MULTI_SZ, even if the stored data lacks it. Ten bytes give 5 + 2 = 7 units.
          dependencies.assign(size / 2 + 2, 0);
          DWORD got = size;
          if (RegQueryValueExW(item, u"dependencies", nullptr, &type,
                               reinterpret_cast<BYTE*>(dependencies.data()),
                               &got) != ERROR_SUCCESS) {
            // The failed read may have left partial data, so the list is reset to an empty one.
            dependencies.assign(2, 0);
          }
        } else {
          dependencies.assign(2, 0);
        }
        InsertImplDLL(&desc, path.c_str(), dependencies.data(),
                      static_cast<int>(dependencies.size()));
      }
      RegCloseKey(item);
    }
    RegCloseKey(dispatch);
  }
}

// Works as a small state machine over the lines: a key's opening resets the collected description,
// value lines fill it, and the closing line decides whether it is registered. Lines outside a key
// are ignored.
void Session::ReadWxi(const std::u16string& file, const std::u16string& name) {
  FILE* in = std::fopen(platform::TranslatePath(file).c_str(), "r");
  if (!in) {
    QVR_LOG(qvrlog::kError, "Error opening file %s", qvrcore::Narrow(file.c_str()).c_str());
    return;
  }
  const std::u16string folder(moduleFolder_);
  const std::string wxiName = platform::Utf16ToUtf8(name);
  bool inKey = false;
  ImplDesc desc{};
  std::u16string path;
  std::u16string dependencies;
  // fgets takes at most 2048 characters at a time, so a longer line arrives in pieces that are
  // matched separately.
  char line[2049];
  while (std::fgets(line, sizeof(line), in)) {
    const WxiLine match = MatchWxiLine(line);
    switch (match.kind) {
      case WxiLine::kKeyBegin:
        inKey = true;
        // Everything collected is cleared, so a value missing from this key cannot be inherited
        // from the previous one.
        desc = ImplDesc{};
        path.clear();
        dependencies.clear();
        break;
      case WxiLine::kKeyEnd:
        if (!inKey) break;
        inKey = false;
        // A key without a path describes no module. The `break` leaves just the switch, and
        // reading goes on with the next line.
        if (path.empty()) break;
        if (path.size() >= kPathUnits) {
          QVR_LOG(qvrlog::kError, "Module path in %s longer than %zu characters skipped",
                  wxiName.c_str(), kPathUnits - 1);
          break;
        }
        // A fragment can list modules that were not built, and those must not enter the list as
        // loadable.
        if (!ModuleReadable(path)) break;
        if (HasIuid(desc.iuid)) {
          QVR_LOG(
              qvrlog::kInfo, "Module with such iuid already loaded: %s '%s'", wxiName.c_str(),
              platform::Utf16ToUtf8(
                  std::u16string(desc.friendlyName, BoundedLength(desc.friendlyName, kNameUnits)))
                  .c_str());
        } else {
          QVR_LOG(
              qvrlog::kDebug, "### Found description table in %s for '%s'", wxiName.c_str(),
              platform::Utf16ToUtf8(
                  std::u16string(desc.friendlyName, BoundedLength(desc.friendlyName, kNameUnits)))
                  .c_str());
          InsertImplDLL(&desc, path.c_str(), dependencies.c_str(),
                        static_cast<int>(dependencies.size()));
        }
        break;
      case WxiLine::kValue: {
        if (!inKey) break;
        const std::u16string valueName = platform::Utf8ToUtf16(match.name);
        const std::u16string value = platform::Utf8ToUtf16(match.value);
        bool number = false;
        for (const auto& field : kNumberFields) {
          if (valueName == field.name) {
            // Parsed as decimal: "2147483648" gives 0x80000000, while text that does not start
            // with a number gives 0.
            field.store(desc,
                        static_cast<uint32_t>(std::strtoul(match.value.c_str(), nullptr, 10)));
            number = true;
          }
        }
        if (number) break;
        if (valueName == u"friendlyName") {
          SetName(desc, value);
        } else if (valueName == u"path") {
          // Drops the installer's architecture variable and whatever precedes it, so
          // "$(var.Product_arch)\foo.dll" becomes foo.dll in the module folder. Without the marker
          // the whole value is appended to that folder.
          constexpr std::u16string_view marker = u"$(var.Product_arch)\\";
          const size_t at = value.find(marker);
          path = folder + (at == std::u16string::npos ? value : value.substr(at + marker.size()));
        }
        break;
      }
      case WxiLine::kMultiString:
        if (!inKey) break;
        // Joined with semicolons and none at the ends: "a.dll" and "b.dll" become "a.dll;b.dll".
        // The registry reader passes its list in the stored form instead.
        if (!dependencies.empty()) dependencies += u';';
        dependencies += platform::Utf8ToUtf16(match.value);
        break;
      case WxiLine::kOther:
        break;
    }
  }
  std::fclose(in);
}

// Reads the installer fragments first and scans the folders second, so a module the fragments made
// known by path need not be loaded just to learn its description.
void Session::ScanDeveloperTree() {
  const std::u16string folder(moduleFolder_);
  const std::u16string installer =
      folder + u"..\\..\\_workbench\\qvrsdk_installer\\runtime_installer\\";
  const std::u16string pattern = installer + u"*_components.wxi";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    QVR_LOG(qvrlog::kError, "!!! WXI files not found in %s",
            qvrcore::Narrow(pattern.c_str()).c_str());
  } else {
    do {
      const std::u16string name(found.cFileName, BoundedLength(found.cFileName, MAX_PATH));
      // In this do-while loop `continue` still runs FindNextFileW, so the search advances past the
      // skipped fragment.
      if (name.find(u"camera_nox") != std::u16string::npos ||
          name.find(u"zanto") != std::u16string::npos) {
        continue;
      }
      ReadWxi(installer + name, name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }

  // The folder with "Tessaview" in its name is searched for every DLL, the other two just for
  // names starting with "libqvr". A folder without matches is skipped silently.
  for (const char16_t* sub : {u"Kolva.Tessaview\\", u"", u"face3d_lab\\"}) {
    const std::u16string subfolder = folder + sub;
    const bool all = std::u16string_view(sub).find(u"Tessaview") != std::u16string_view::npos;
    const std::u16string filter = subfolder + (all ? u"*.dll" : u"libqvr*.dll");
    HANDLE files = FindFirstFileW(filter.c_str(), &found);
    if (files == INVALID_HANDLE_VALUE) continue;
    do {
      const std::u16string name(found.cFileName, BoundedLength(found.cFileName, MAX_PATH));
      bool skip = false;
      for (const char16_t* never : kNeverScanned) skip = skip || name == never;
      const std::u16string full = subfolder + name;
      if (full.size() >= kPathUnits) {
        QVR_LOG(qvrlog::kError, "Module path longer than %zu characters skipped", kPathUnits - 1);
        continue;
      }
      // The snapshot is taken again for each file, so modules loaded earlier in this scan count
      // too. Paths are compared as text, which works for entries built from the same moduleFolder_
      // spelling.
      for (const auto& [known, loaded] : ModuleSnapshot()) skip = skip || known == full;
      if (!skip) LoadImplFromFile(full.c_str());
    } while (FindNextFileW(files, &found));
    FindClose(files);
  }
}

void Session::PublishHiddenCameras() {
  for (const char16_t* key : {kSdkKey, kSdkKey32}) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    // A nonzero switch in either view means no camera is to be hidden, so the function leaves
    // before publishing a list.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, u"EnableAllMFCameras", RRF_RT_REG_DWORD, nullptr,
                     &value, &size) == ERROR_SUCCESS &&
        value != 0) {
      return;
    }
  }
  std::u16string text;
  if (HasIuid(kZantoImplementationId)) {
    text =
        u"=Cam RGB\u0001=Cam DPT\u0001>DepthSense 325 (3D)\u0001>Kolva\u00AE Tessaview\u2122 3D "
        u"\u0001>Kolva(R) Tessaview(TM) 3D ";
  }
  // The leading U+0001 separates this entry from those above; when they are absent, the list
  // simply starts with the separator.
  if (HasIuid(kKr7ImplementationId)) text += u"\u0001>KR7 ";
  if (text.empty()) return;
  // The size is in bytes and includes the terminator: the KR7 entry alone has 6 units, so (6 + 1)
  // * 2 = 14 bytes.
  AttachBuffer(QVR_METADATA_HIDDEN_CAMERAS,
               reinterpret_cast<unsigned char*>(const_cast<char16_t*>(text.c_str())),
               static_cast<int>((text.size() + 1) * sizeof(char16_t)));
}

}  // namespace qvrsession
