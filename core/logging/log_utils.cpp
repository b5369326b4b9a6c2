// The log holder: logger choice, the SDK logging module's loading and the built-in loggers.
//
// The service is the 32-bit deliverable and the SDK camera module and the device-list server the
// 64-bit ones; the deliverable's build of this file (TSSDK_LOG_64) chooses the collector
// variable, the module's subfolder and the configuration rows, not the pointer size.
#include "core/logging/log_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/qvr_session_service.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/winreg.h"
#include "platform/win32/debug.h"
#include "platform/win32/modules.h"
#include "platform/win32/paths.h"
#include "platform/win32/resources.h"
#include "platform/win32/strings.h"

namespace tssdk {
namespace {

#ifdef TSSDK_LOG_64
constexpr char kCollectorVariable[] = "KOLVA_LIBQTRNOTIFY64";
constexpr char16_t kModuleSubfolder[] = u"x64\\libqvrlog.dll";
constexpr bool kAllRows = true;
#else
constexpr char kCollectorVariable[] = "KOLVA_LIBQTRNOTIFY32";
constexpr char16_t kModuleSubfolder[] = u"win32\\libqvrlog.dll";
constexpr bool kAllRows = false;
#endif

constexpr size_t kPathChars = 260;
constexpr DWORD kValueBytes = 520;
constexpr char16_t kLoggingKey[] = u"Software\\Kolva\\TSSDK\\Logging";
constexpr char16_t kSdkKey[] = u"Software\\Kolva\\TSSDK";

struct LevelName {
  const char16_t* name;
  int level;
};
constexpr LevelName kLevels[] = {
    {u"FATAL", qvrlog::kFatal},     {u"ERROR", qvrlog::kError}, {u"WARN", qvrlog::kWarn},
    {u"INFO", qvrlog::kInfo},       {u"DEBUG", qvrlog::kDebug}, {u"TRACE", qvrlog::kTrace},
    {u"VERBOSE", qvrlog::kVerbose},
};

struct ConfigRow {
  const char16_t* key;
  const char16_t* value;
  bool localRuntime;  // the value's presence selects the base folder's file
  bool row64;         // visited by the 64-bit builds only
};
constexpr ConfigRow kRows[] = {
    {u"Software\\Kolva\\TSSDK\\Logging", u"ConfigFile", false, false},
    {u"Software\\Wow6432Node\\Kolva\\TSSDK\\Logging", u"ConfigFile", false, true},
    {u"Software\\Kolva\\TSSDK\\Dispatch", u"LocalRuntime", true, false},
    {u"Software\\Wow6432Node\\Kolva\\TSSDK\\Dispatch", u"LocalRuntime", true, true},
};

// A string value of at most 520 bytes with its terminator; anything else is a failed read.
bool ReadString(HKEY key, const char16_t* name, std::u16string& out) {
  WCHAR buffer[kPathChars];
  DWORD type = 0;
  DWORD size = kValueBytes;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return false;
  }
  size_t chars = size / sizeof(WCHAR);
  if (chars > 0 && buffer[chars - 1] == 0) --chars;
  if (chars >= kPathChars) return false;  // no room left for the terminator
  out.assign(buffer, chars);
  out.resize(std::u16string_view(out.c_str()).size());  // up to the first null
  return true;
}

bool ReadDword(HKEY key, const char16_t* name, DWORD& out) {
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return false;
  }
  out = value;
  return true;
}

std::u16string FileNameOf(HMODULE module) {
  WCHAR buffer[kPathChars] = {};
  const DWORD n = GetModuleFileNameW(module, buffer, kPathChars);
  return std::u16string(buffer, n < kPathChars ? n : kPathChars - 1);
}

size_t LastSeparator(const std::u16string& path) { return path.find_last_of(u"\\/"); }

// The folder of a path with its trailing separator; empty when it has none.
std::u16string FolderOf(const std::u16string& path) {
  const size_t at = LastSeparator(path);
  return at == std::u16string::npos ? std::u16string() : path.substr(0, at + 1);
}

int g_anchor;  // an address inside the module that holds this code

HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&g_anchor), &module);
  return module;
}

// The Windows name of the module ("TessaviewNox.exe", "qvrcamera_nox_m410.dll" for
// libqvrcamera_nox_m410.so) without ".dll" and ".exe".
std::u16string ModuleBaseName() {
  std::u16string name = platform::ModuleWindowsName(ThisModule());
  const size_t at = LastSeparator(name);
  if (at != std::u16string::npos) name.erase(0, at + 1);
  for (const char16_t* suffix : {u".dll", u".exe"}) {
    const size_t found = name.find(suffix);
    if (found != std::u16string::npos) name.resize(found);
  }
  return name;
}

bool Exists(const std::u16string& path) {
  struct stat st {};
  return !path.empty() &&
         ::stat(platform::TranslatePath(std::u16string_view(path)).c_str(), &st) == 0;
}

// Subkey names of an open key, by index.
std::vector<std::u16string> SubKeys(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD chars = 256;
    const LSTATUS status =
        RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) break;
    names.emplace_back(name, chars);
  }
  return names;
}

bool IsVersionName(const std::u16string& name) {
  return name.size() >= 2 && name[0] == u'v' &&
         std::all_of(name.begin() + 1, name.end(),
                     [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The "path" of the newest SDK version's Dispatch entry whose "cuid" is the logging service's.
std::u16string FindDispatchModulePath() {
  std::u16string out;
  HKEY sdk = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSdkKey, 0, KEY_READ, &sdk) != ERROR_SUCCESS) return out;
  std::vector<std::u16string> versions;
  for (std::u16string& name : SubKeys(sdk)) {
    if (IsVersionName(name)) versions.push_back(std::move(name));
  }
  RegCloseKey(sdk);
  // Plain text order, so "v10" comes before "v9"; the last is visited first.
  std::sort(versions.begin(), versions.end());
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    const std::u16string dispatchPath = std::u16string(kSdkKey) + u"\\" + *it + u"\\Dispatch";
    HKEY dispatch = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, dispatchPath.c_str(), 0, KEY_READ, &dispatch) !=
        ERROR_SUCCESS) {
      continue;
    }
    for (const std::u16string& entryName : SubKeys(dispatch)) {
      DWORD cuid = 0;
      HKEY entry = nullptr;
      if (RegOpenKeyExW(dispatch, entryName.c_str(), 0, KEY_READ, &entry) == ERROR_SUCCESS) {
        ReadDword(entry, u"cuid", cuid);
        ReadString(entry, u"path", out);
        RegCloseKey(entry);
      }
      if (cuid == static_cast<DWORD>(QVRLoggingService::CUID)) {
        RegCloseKey(dispatch);
        return out;
      }
      out.clear();
    }
    RegCloseKey(dispatch);
  }
  return out;
}

// Opens a file of a folder owned by this process's user, neither of them followed as a link.
int OpenInOwnFolder(const std::u16string& path, int flags) {
  const std::string file = platform::TranslatePath(std::u16string_view(path));
  const size_t slash = file.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
  struct stat st {};
  if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid()) {
    return -1;
  }
  return ::open(file.c_str(), flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
}

constexpr char kInitSignature[] = "void tssdk::LogUtil::Init(const char16_t*)";

}  // namespace

LogUtil g_logUtil;

void LoggerDebugView::Log(int level, const char* message, const char* file, int line, const char*) {
  if (level < threshold_) return;
  char buffer[kLogBufferSize];
  buffer[kLogBufferSize - 1] = 0;
  std::snprintf(buffer, kLogBufferSize - 1, "%s: %d: %s\n", file ? file : "(null)", line,
                message ? message : "(null)");
  OutputDebugStringA(buffer);
}

void LoggerDebugView::LogW(int level, const char16_t* message, const char* file, int line,
                           const char* function) {
  if (level < threshold_) return;
  // "%S" narrows the wide message; here that is its UTF-8 form.
  const std::string narrow = message ? platform::Utf16ToUtf8(message) : std::string("(null)");
  Log(level, narrow.c_str(), file, line, function);
}

LoggerEventHandler::LoggerEventHandler() {
  std::u16string name = FileNameOf(nullptr);
  const size_t at = LastSeparator(name);
  if (at != std::u16string::npos) name.erase(0, at + 1);
  const size_t dot = name.find_last_of(u'.');
  if (dot != std::u16string::npos && dot > 0) name.resize(dot);
  source_ = RegisterEventSourceW(nullptr, name.c_str());
}

LoggerEventHandler::~LoggerEventHandler() {
  if (source_) DeregisterEventSource(source_);
}

bool LoggerEventHandler::ReportError(const char16_t* text) {
  if (!source_) return false;
  LPCWSTR strings[] = {text};
  return ReportEventW(source_, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr) != FALSE;
}

LogUtil::LogUtil() { Init(nullptr); }

LogUtil::~LogUtil() {
  if (logger != &emptyLogger) {
    QVRLoggingService* old = logger;
    logger = &emptyLogger;
    if (old) old->Release();
  }
  if (module) {
    FreeLibrary(module);
    module = nullptr;
  }
}

std::u16string GetTempLogFolder() {
  WCHAR buffer[1024] = {};
  const DWORD n = GetTempPathW(1024, buffer);
  return std::u16string(buffer, n < 1024 ? n : 0) + u"tssdk_logs\\";
}

int WriteDefaultLogConfig(const std::u16string& path) {
  if (path.empty()) return -3;
  const int fd = OpenInOwnFolder(path, O_CREAT | O_TRUNC);
  if (fd < 0) return -3;
  static constexpr char kText[] =
      "log4j.rootLogger = TRACE, QTR\r\n"
      "log4j.appender.QTR=org.apache.log4j.QTRAppender\r\n"
      "log4j.appender.QTR.layout=org.apache.log4j.PatternLayout\r\n"
      "log4j.appender.QTR.layout.ConversionPattern=%m\r\n";
  bool ok = true;
  size_t done = 0;
  while (ok && done < sizeof kText - 1) {
    const ssize_t n = ::write(fd, kText + done, sizeof kText - 1 - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok && Exists(path) ? 0 : -3;
}

// Steps that set up the SDK logging module's logger. Each failed step returns and leaves the
// holder's logger null (the empty logger then serves); `defaultWritten` tells Init to empty the
// default properties file afterwards.
static void SetUpModuleLogger(LogUtil& holder, const std::u16string& baseName, std::u16string& path,
                              bool& defaultWritten) {
  const char* collector = std::getenv(kCollectorVariable);
  const bool collectorPresent = collector && collector[0] != 0;

  HMODULE session = GetModuleHandleW(u"libqvrsession");
  const std::u16string baseFolder = FolderOf(FileNameOf(session ? session : ThisModule()));
  const std::u16string exeFolder = FolderOf(FileNameOf(nullptr));

  DWORD watchDelay = 0;
  bool found = false;
  for (const ConfigRow& row : kRows) {
    if (row.row64 && !kAllRows) continue;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, row.key, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    path.clear();
    if (!ReadString(key, row.value, path)) {
      RegCloseKey(key);
      continue;
    }
    ReadDword(key, u"ConfigWatchDelay", watchDelay);
    RegCloseKey(key);
    if (row.localRuntime) {
      path = baseFolder + u"..\\config\\qvrlog.properties";
    } else if (!path.empty() && path[0] == u'.') {
      path = exeFolder + path;
    }
    if (Exists(path)) {
      found = true;
      break;
    }
  }

  if (!found) {
    path.clear();
    if (!collectorPresent) {
      holder.eventHandler.ReportError(u"failed to create config file");
      return;
    }
    watchDelay = 0;
    const std::u16string defaultPath = GetTempLogFolder() + u"qvrlog.properties";
    if (WriteDefaultLogConfig(defaultPath) != 0) {
      holder.eventHandler.ReportError(u"failed to create config file");
      return;
    }
    path = defaultPath;
    defaultWritten = true;
  }

  HMODULE loaded = LoadLibraryW((baseFolder + u"libqvrlog.dll").c_str());
  if (!loaded) loaded = LoadLibraryW((baseFolder + kModuleSubfolder).c_str());
  if (!loaded) {
    // An entry without a path names nothing to load.
    const std::u16string dispatchPath = FindDispatchModulePath();
    if (!dispatchPath.empty()) loaded = LoadLibraryW(dispatchPath.c_str());
  }
  if (!loaded) {
    holder.eventHandler.ReportError(u"failed to load libqvrlog.dll");
    return;
  }
  holder.module = loaded;

  auto* record = reinterpret_cast<QVRSessionService::DLLExportTable*>(
      GetProcAddress(holder.module, "QVRDLLExportTable"));
  if (!record || record->suid != QVRSessionService::kSuid) {
    record = reinterpret_cast<QVRSessionService::DLLExportTable*>(
        GetProcAddress(holder.module, MAKEINTRESOURCEA(1)));
  }
  if (!record || record->suid != QVRSessionService::kSuid || !record->createFunc) return;

  QVRBase* instance = nullptr;
  record->createFunc(nullptr, nullptr, nullptr, record, QVRLoggingService::CUID, &instance);
  if (!instance) return;
  holder.logger = static_cast<QVRLoggingService*>(instance->QueryInstance(QVRLoggingService::CUID));
  if (!holder.logger) {
    // An instance without the logging interface is of no use; it is not kept.
    instance->Release();
    return;
  }
  if (!holder.logger->IsConfigured()) {
    holder.logger->Configure(QVRLoggingService::CONFIG_FILE, path.c_str(),
                             static_cast<int>(watchDelay));
    if (!holder.logger->IsConfigured()) {
      holder.logger->Release();
      holder.logger = nullptr;
      return;
    }
  }

  WCHAR name[kPathChars];
  StringCchPrintfW(name, kPathChars, u"tssdk.%s", baseName.c_str());
  holder.logger->SetLoggerName(name);
  if (holder.logger->IsLevelEnabled(qvrlog::kInfo)) {
    WCHAR text[kLogBufferSize];
    StringCchPrintfW(text, kLogBufferSize, u"Logger '%s' created with level %d", name,
                     holder.logger->GetLevel());
    holder.logger->LogW(qvrlog::kInfo, text, "src\\log_utils", 370, kInitSignature);
  }
}

void LogUtil::Init(const char16_t* moduleName) {
  logger = nullptr;
  module = nullptr;
  const std::u16string baseName = moduleName ? std::u16string(moduleName) : ModuleBaseName();

  // A debugger-output logger when the registry names this module or "DebugView".
  HKEY loggingKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLoggingKey, 0, KEY_READ, &loggingKey) == ERROR_SUCCESS) {
    std::u16string text;
    const bool found = ReadString(loggingKey, baseName.c_str(), text) ||
                       ReadString(loggingKey, u"DebugView", text);
    RegCloseKey(loggingKey);
    if (found) {
      int threshold = qvrlog::kInfo;
      for (const LevelName& level : kLevels) {
        if (text == level.name) threshold = level.level;
      }
      logger = new LoggerDebugView(threshold);
      return;
    }
  }

  std::u16string path;
  bool defaultWritten = false;
  try {
    SetUpModuleLogger(*this, baseName, path, defaultWritten);
  } catch (...) {
    eventHandler.ReportError(u"Exception occurred");
    defaultWritten = false;  // an exception leaves the default file as it is
  }

  if (defaultWritten && !path.empty()) {
    const int fd = OpenInOwnFolder(path, O_TRUNC);
    if (fd >= 0) ::close(fd);
  }
  if (!logger) logger = &emptyLogger;
}

}  // namespace tssdk
