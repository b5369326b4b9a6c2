/*
 * Turns the flash tool's command line into one workflow of the engine and reports how it ended.
 * FlashtoolMain builds a CommandMgr, lets Run open the log and initialise the engine, then calls
 * ExecuteCommand and finally PrintResults. ExecuteCommand picks the workflow from the first
 * argument and records its name and kind in m_command and m_workFlow, which PrintResults reads
 * afterwards. Results travel as integers with 0 for success, while the engine's last status is
 * kept apart and can override them when the camera is in recovery mode.
 */
#include "tools/flashtool/command_mgr.h"

#include <cstdio>
#include <cstdlib>

#include "tools/flashtool/message_display.h"
#include "tools/flashtool/setup_actions.h"
#include "tools/flashtool/tool_log.h"
#include "tools/flashtool/vendor_controls.h"

namespace {

constexpr int kInfo = 1;
constexpr int kError = 50;

bool Contains(const std::u16string& text, std::u16string_view part) {
  return text.find(part) != std::u16string::npos;
}

// "-oemId:.*" searched case-insensitively: the letters of the option in any case.
bool ContainsOemIdOption(const std::u16string& text) {
  std::u16string lower = text;
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return Contains(lower, u"-oemid:");
}

}  // namespace

// Leaves `directory` untouched when the option is absent. If it is given more than once, the last
// one counts.
bool ParseLogOption(int argc, const char16_t* const* argv, std::u16string& directory) {
  bool found = false;
  // Argument 0 is the program's path: an install folder named "-log:" must not open a log.
  for (int i = 1; i < argc; ++i) {
    const std::u16string argument = argv[i];
    if (Contains(argument, u"-log:")) {
      // Cuts the five units of "-log:", so "-log:out" gives "out" and a bare "-log:" gives an
      // empty directory.
      directory = argument.size() > 5 ? argument.substr(5) : std::u16string();
      found = true;
    }
  }
  return found;
}

// Each round takes the part before the delimiter, then drops it and the delimiter: "1,,2" gives
// "1", "" and "2". A trailing delimiter adds no empty part, because the text is used up by then.
std::vector<std::u16string> SplitString(std::u16string text, char16_t delimiter) {
  std::vector<std::u16string> parts;
  const char16_t set[] = {delimiter, u'\n', 0};
  while (!text.empty()) {
    const size_t at = text.find(delimiter);
    parts.push_back(at == std::u16string::npos ? text : text.substr(0, at));
    const size_t first = text.find_first_of(set);
    text.erase(0, first == std::u16string::npos ? text.size() : first);
    const size_t next = text.find(delimiter);
    if (next != std::u16string::npos) text.erase(0, next + 1);
  }
  return parts;
}

void PrintProgressDot(int, int) {
  // Without a line end a buffered stdout would hold the dots back, so each one is flushed.
  std::printf(".");
  std::fflush(stdout);
}

// "0x1F" and "31" both give 31; the prefix needs a small x. Digits are read up to the first other
// character, so "12ab" gives 12, and text with no leading number gives 0, which FlashtoolCommand
// tells apart from a real "0".
int64_t ParseOemId(const std::u16string& id) {
  // Non-ASCII units end the number as any other non-digit does.
  std::string text;
  for (char16_t c : id) text.push_back(c < 0x80 ? static_cast<char>(c) : '\x7f');
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
    return static_cast<int64_t>(std::strtoull(text.c_str() + 2, nullptr, 16));
  }
  return std::strtoll(text.c_str(), nullptr, 10);
}

CommandMgr::CommandMgr(int argc, const char16_t* const* argv)
    : CommandMgr(argc, argv, std::make_unique<CFlashtool>()) {}

// Takes ownership of the engine, which must not be null: Run calls through it at once.
CommandMgr::CommandMgr(int argc, const char16_t* const* argv, std::unique_ptr<CFlashtool> engine)
    : m_engine(std::move(engine)), m_argc(argc), m_argv(argv) {}

// The log is set up before Init so that it is in place when the engine starts. If the directory is
// refused, the engine is not initialised and FlashtoolMain skips the command.
int CommandMgr::Run() {
  std::u16string directory;
  if (ParseLogOption(m_argc, m_argv, directory)) {
    const int result = m_engine->SetLogDirectory(directory);
    if (result != 0) return result;
  } else {
    const int closed = 1000;
    ToolLog::Instance().Open(closed, u".");
  }
  m_engine->Init(&PrintProgressDot);
  return 0;
}

// A failed first key does not stop the second from being written. The second key's failure is
// returned in preference to the first's; otherwise the first's result is returned, even when
// standAlone is false and no message was printed for it.
int CommandMgr::RegistryStep(bool standAlone) {
  m_workFlow = WF_UPDATE_REGISTRY;
  const int hidden = RegistryActions::AddHideCamKey();
  if (hidden == 0) {
    FLASHTOOL_EMIT(kInfo, "%s", "Added HideCameraEnumeration Registry Key Successfully");
  } else if (standAlone) {
    FLASHTOOL_EMIT(kError, "%s", "Failed to HideCameraEnumeration Registry Key");
  }
  const int mft0 = RegistryActions::AddMft0Key();
  if (mft0 != 0) return mft0;
  FLASHTOOL_EMIT(kInfo, "%s", "Added MFT0 Registry Key Successfully");
  return hidden;
}

int CommandMgr::ExecuteCommand() {
  FLASHTOOL_TRACE();
  m_command = "Undefined work";
  std::u16string joined;
  std::u16string flagsText;  // arguments 1 on: the program's path sets no flag
  for (int i = 0; i < m_argc; ++i) {
    joined += std::u16string(m_argv[i]) + u" ";
    if (i > 0) flagsText += std::u16string(m_argv[i]) + u" ";
  }
  {
    const std::string line = "arguments: " + WideToUtf8(joined);
    FLASHTOOL_LOG(kInfo, line.c_str());
  }
  int result = 0;
  if (m_argc <= 1) {
    m_command = "Help";
    m_workFlow = WF_HELP;
    result = m_engine->WFHelp();
  } else {
    const std::u16string first = m_argv[1];
    auto choose = [&](const char* command, WORK_FLOW flow) {
      m_command = command;
      m_workFlow = flow;
    };
    if (first == u"-checkSetup") {
      choose("Check Setup. Check MFT0 files exist and are registered", WF_CHECK_SETUP);
      // Registration is only looked up when the files exist, so missing files get their own
      // result.
      result = FileActions::CheckMft0Exists() ? FileActions::CheckMft0Registered()
                                              : FlashtoolResult::kMft0Missing;
    } else if (first == u"-printVer") {
      choose("Print FW/HW/DLL Versions", WF_PRINT_VERSION);
      result = m_engine->WFPrintVersion();
    } else if (first == u"-isConnected") {
      choose("Camera Connection Check", WF_CONNECTION_CHECK);
      result = m_engine->WFConnectionCheck();
    } else if (first == u"-reset") {
      choose("Reset", WF_RESET);
      result = m_engine->WFReset();
    } else if (first == u"-cmpVer") {
      choose("Compare File version and FW version", WF_COMPARE_VERSIONS);
      result = m_engine->WFCompareVersions();
    } else if (first == u"-updateRegistry") {
      choose("UpdateRegistry", WF_UPDATE_REGISTRY);
      result = RegistryStep(true);
    } else if (first == u"-help" || first == u"--help" || first == u"-?" || first == u"/help" ||
               first == u"/?") {
      choose("Help", WF_HELP);
      // Comes after the exact matches because it accepts the option anywhere in the argument. An
      // argument that fails it returns at once, skipping the log line and the recovery check at
      // the end.
      result = m_engine->WFHelp();
    } else if (!ContainsOemIdOption(first)) {
      return FlashtoolResult::kInvalidParameter;
    } else {
      m_command = "Update FW";
      // The check above guarantees a colon. "-oemId:5,7" yields the ids "5" and "7".
      const size_t colon = first.find(u':');
      std::vector<std::u16string> ids = SplitString(first.substr(colon + 1), u',');
      // Flags are found as substrings of the joined arguments, so their order after the id list
      // does not matter.
      const bool force = Contains(flagsText, u"-force");
      const bool updateRegistry = Contains(flagsText, u"-updateRegistry");
      const bool confirmed = Contains(flagsText, u"-confirmed");
      result = FlashtoolCommand(ids, force, confirmed);
      // The failed update is printed here, before m_command and m_workFlow are overwritten, since
      // PrintResults will only describe the recovery. From here `result` is the recovery's.
      if (m_engine->GetLastStatus() == 1280) {
        MessageDisplay::PrintWorkFlowResult(m_workFlow, result, Zanto::TZANTO_STATUS(1280),
                                            m_cameraVersion, m_fileVersion);
        m_command = "Recovery Needed!";
        m_workFlow = WF_RECOVERY;
        result = m_engine->WFRecovery();
        FLASHTOOL_EMIT(kInfo, "%s", "\n");
        MessageDisplay::PrintWorkFlowResult(WF_RECOVERY, result,
                                            Zanto::TZANTO_STATUS(m_engine->GetLastStatus()),
                                            m_cameraVersion, m_fileVersion);
      }
      // The registry is touched only if the firmware is now in place or already was; the registry
      // step's result then replaces the update's.
      if ((result == 0 || result == FlashtoolResult::kSameVersion) && updateRegistry) {
        result = RegistryStep(false);
      }
    }
  }
  {
    char line[1024];
    std::snprintf(line, sizeof(line), "Command: %s, ret:%d", m_command.c_str(), result);
    FLASHTOOL_LOG(kInfo, line);
  }
  // Checked last so that no earlier success, a registry update included, can hide a camera that
  // still reports recovery mode.
  if (m_engine->GetLastStatus() == 1280) {
    FLASHTOOL_EMIT(kError, "%s", "In recovery mode");
    result = FlashtoolResult::kRecoveryRequired;
  }
  return result;
}

// Tries the ids in order and stops at the first that succeeds or finds the same version. With
// "5,7" and a camera whose id is 7, the first attempt reports a mismatch and the second burns.
// Other failures also move on to the next id, and the result of the last attempt is returned.
int CommandMgr::FlashtoolCommand(std::vector<std::u16string>& ids, bool force, bool confirmed) {
  int result = 0;
  for (const std::u16string& id : ids) {
    const int64_t value = ParseOemId(id);
    // Zero stands for unreadable text unless the id is exactly "0", so "abc", an empty part and
    // "0x0" are refused. Ids before it have already been tried by then.
    if (value == 0 && id != u"0") return FlashtoolResult::kInvalidParameter;
    m_command = "Burn New Version FW Image";
    MessageDisplay::PrintHeader(m_command);
    m_workFlow = WF_UPDATE_FW;
    Zanto::OEMInfo request;
    SetDefaultOEMInfo(request);
    request.OemId = static_cast<uint32_t>(value);
    result = m_engine->WFFlashtool(request, force, confirmed);
    // The id is text from the command line: it goes through "%s", never as a format.
    const std::string text = WideToUtf8(id);
    if (result == FlashtoolResult::kOemIdMismatch) {
      FLASHTOOL_EMIT(kInfo, "%s", "OEM ID mismatch: ");
      FLASHTOOL_EMIT(kInfo, "%s", text.c_str());
      FLASHTOOL_EMIT(kInfo, "%s", "\n");
      FLASHTOOL_EMIT(kInfo, "%s", "\n");
      continue;
    }
    FLASHTOOL_EMIT(kInfo, "%s", "Matched OEM ID:");
    FLASHTOOL_EMIT(kInfo, "%s", text.c_str());
    FLASHTOOL_EMIT(kInfo, "%s", "\n");
    if (result == 0 || result == FlashtoolResult::kSameVersion) {
      // A failed read has printed its own line, without a line end.
      if (m_engine->WFCompareVersions() < 0) FLASHTOOL_EMIT(kInfo, "%s", "\n");
      m_engine->get_m_FWFileInfo(m_fileVersion);
      FLASHTOOL_EMIT(kInfo, "File Version %d.%d.%d.%d\n", m_fileVersion.major, m_fileVersion.minor,
                     m_fileVersion.build, m_fileVersion.revision);
      m_engine->get_m_verInfo(m_cameraVersion);
      const Zanto::FWRevisionInfo& camera = m_cameraVersion.fwRevision;
      // The version the camera runs, or that it could not be read: never the one from before a
      // burn as if it were the camera's now.
      if (m_engine->CameraVersionRead()) {
        FLASHTOOL_EMIT(kInfo, "Camera FW Version %d.%d.%d.%d\n", camera.major, camera.minor,
                       camera.build, camera.revision);
      } else {
        FLASHTOOL_EMIT(kInfo, "%s", "Camera FW Version could not be read\n");
      }
      return result;
    }
    FLASHTOOL_EMIT(kInfo, "%s", "\n");
  }
  return result;
}

// Fetches both versions again, because workflows other than the update do not fill these members
// themselves.
void CommandMgr::PrintResults(int result) {
  FLASHTOOL_TRACE();
  m_engine->get_m_FWFileInfo(m_fileVersion);
  m_engine->get_m_verInfo(m_cameraVersion);
  MessageDisplay::PrintHeader(m_command);
  MessageDisplay::PrintWorkFlowResult(m_workFlow, result,
                                      Zanto::TZANTO_STATUS(m_engine->GetLastStatus()),
                                      m_cameraVersion, m_fileVersion);
}

int FlashtoolMain(int argc, const char16_t* const* argv) {
  try {
    CommandMgr manager(argc, argv);
    int result = manager.Run();
    // PrintResults runs even when Run failed, so a refused log directory is reported like any
    // other result.
    if (result == 0) result = manager.ExecuteCommand();
    manager.PrintResults(result);
    return result;
  } catch (const std::exception& e) {
    // An exception skips PrintResults; this message and kGeneralError are all the caller gets.
    FLASHTOOL_EMIT(kError, "An error occurred: %s", e.what());
  } catch (...) {
    FLASHTOOL_EMIT(kError, "%s", "A general error occurred");
  }
  return FlashtoolResult::kGeneralError;
}
