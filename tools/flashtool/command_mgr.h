// The command manager: reads the command line, runs one work flow on the engine and prints its
// result. The work flow's result code is the process's result.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/flashtool/flashtool_engine.h"
#include "tools/flashtool/flashtool_types.h"

class CommandMgr : public CommandMgrBase {
 public:
  // Keeps the arguments (not copied) and makes the engine.
  CommandMgr(int argc, const char16_t* const* argv);
  // The same with an engine of the caller's making (the tests' engines).
  CommandMgr(int argc, const char16_t* const* argv, std::unique_ptr<CFlashtool> engine);

  // 0, or the engine's log-directory failure (-19 or -20).
  int Run();
  int ExecuteCommand();
  int FlashtoolCommand(std::vector<std::u16string>& ids, bool force, bool confirmed);
  void PrintResults(int result);

  const std::string& Command() const { return m_command; }
  WORK_FLOW WorkFlow() const { return m_workFlow; }

 private:
  int RegistryStep(bool standAlone);

  std::unique_ptr<CFlashtool> m_engine;
  int m_argc;
  const char16_t* const* m_argv;
  std::string m_command;
  WORK_FLOW m_workFlow = WF_NONE;
  Zanto::FWRevisionInfo m_fileVersion{};
  VersionInfoPrint m_cameraVersion{};
};

// The directory of the last argument holding "-log:" (its text from the sixth character on).
bool ParseLogOption(int argc, const char16_t* const* argv, std::u16string& directory);
std::vector<std::u16string> SplitString(std::u16string text, char16_t delimiter);
// One dot per download block.
void PrintProgressDot(int sent, int total);
// The OEM id as the command line gives it: "0x" and hexadecimal, else decimal (clamped to 64
// bits); 0 when nothing can be read.
int64_t ParseOemId(const std::u16string& id);

// The program entry: the work flow's result, -10000 for an escaped exception.
int FlashtoolMain(int argc, const char16_t* const* argv);
