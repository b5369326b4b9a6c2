// camsim as a process of its own, driven by its command line as the scripts drive it: its server
// started and waited for (bounded, real time), and its control commands. The camsim executable is
// the caller's (tests get it as CAMSIM_EXECUTABLE).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/device/client.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

namespace tstest {

// Whether a camsim server answers for this process's system root.
inline bool CamsimServes() { return platform::device::Connection::Open() != nullptr; }

// Runs "<executable> serve <args>" and waits, `realMs` of real time at the most, until `ready()`
// holds (a server that serves; with "--cameras N" a test may want its cameras listed too).
// Throws std::runtime_error when it does not come; destroying the process kills the server.
template <class Ready>
ChildProcess StartCamsimServer(const std::string& executable, const std::vector<std::string>& args,
                               Ready ready, uint64_t realMs = 5000) {
  std::vector<std::string> serve{"serve"};
  serve.insert(serve.end(), args.begin(), args.end());
  ChildProcess server = ChildProcess::Exec(executable, serve);
  if (!Eventually(ready, realMs, 10)) throw std::runtime_error("camsim did not start");
  return server;
}
inline ChildProcess StartCamsimServer(const std::string& executable,
                                      const std::vector<std::string>& args = {}) {
  return StartCamsimServer(executable, args, &CamsimServes);
}

// Runs "<executable> <args>"; what it printed and how it ended.
inline CommandResult RunCamsim(const std::string& executable, const std::string& args) {
  return RunCommand(executable + " " + args);
}

// Runs "<executable> <args>" and hands back what it printed; throws std::runtime_error with its
// output when it fails.
inline std::string CamsimOrThrow(const std::string& executable, const std::string& args) {
  const CommandResult r = RunCamsim(executable, args);
  if (r.code != 0) throw std::runtime_error("camsim " + args + ": " + r.output);
  return r.output;
}

// "camsim add <product id>" (four hex digits, as the command line takes it): the new camera's id.
inline std::string AddCamsimCamera(const std::string& executable, const std::string& productId) {
  std::string id = CamsimOrThrow(executable, "add " + productId);
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

}  // namespace tstest
