// Included once by a benchmark that weighs named objects and sections against a root that is not
// empty: RootHeldElsewhere(n) gives a fresh system root in which another live process holds n
// named objects (mutexes, events and small sections in turn), as a running service's root holds
// 20 to 30. The holder is this program again, started with TS_BENCH_HOLD_OBJECTS set: a static
// constructor makes the objects, says so on its standard output and holds them until its
// standard input ends. Roots and holders go at exit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/win32/paths.h"
#include "platform/win32/windows.h"

extern char** environ;

namespace benchsupport {
namespace held_elsewhere {

constexpr const char* kCountVariable = "TS_BENCH_HOLD_OBJECTS";

struct Holder {
  std::string root;
  pid_t pid = -1;
  int input = -1;  // our end of the holder's standard input: closing it lets the holder go
};

inline std::vector<Holder>& Holders() {
  static std::vector<Holder>* holders = new std::vector<Holder>;
  return *holders;
}

// In the holder: makes the objects, reports, holds them until standard input ends.
__attribute__((constructor(102))) inline void HoldIfAsked() {
  const char* count = std::getenv(kCountVariable);
  if (!count) return;
  const int n = std::atoi(count);
  std::vector<HANDLE> handles;
  for (int i = 0; i < n; ++i) {
    const std::u16string name = u"Global\\TsBenchHeld" + platform::Utf8ToUtf16(std::to_string(i));
    HANDLE h = nullptr;
    switch (i % 3) {
      case 0:
        h = CreateMutexW(nullptr, FALSE, name.c_str());
        break;
      case 1:
        h = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        break;
      default:
        h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536,
                               name.c_str());
        break;
    }
    if (h) handles.push_back(h);
  }
  const char ready = handles.size() == static_cast<size_t>(n) ? 'r' : 'f';
  if (::write(1, &ready, 1) != 1) ::_exit(1);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  for (HANDLE h : handles) CloseHandle(h);
  ::_exit(0);
}

inline void ReleaseAll() {
  const char* current = std::getenv("TESSAVIEW_ROOT");
  const std::string before = current ? current : "";
  for (Holder& holder : Holders()) {
    ::close(holder.input);
    ::waitpid(holder.pid, nullptr, 0);
    ::setenv("TESSAVIEW_ROOT", holder.root.c_str(), 1);
    platform::RemoveAllNamedObjects();
    std::error_code ignored;
    std::filesystem::remove_all(holder.root, ignored);
  }
  Holders().clear();
  if (before.empty()) {
    ::unsetenv("TESSAVIEW_ROOT");
  } else {
    ::setenv("TESSAVIEW_ROOT", before.c_str(), 1);
  }
}

}  // namespace held_elsewhere

// A fresh system root whose objects folder holds `count` objects of another live process; empty
// on failure. The caller sets TESSAVIEW_ROOT to it for as long as it works there.
inline std::string RootHeldElsewhere(int count) {
  using namespace held_elsewhere;
  char pattern[] = "/tmp/tsbench-held-XXXXXX";
  if (!::mkdtemp(pattern)) return {};
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return {};
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("TESSAVIEW_ROOT=", 0) != 0 && entry.rfind(kCountVariable, 0) != 0) {
      env.push_back(entry);
    }
  }
  env.push_back(std::string("TESSAVIEW_ROOT=") + pattern);
  env.push_back(std::string(kCountVariable) + "=" + std::to_string(count));
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  char ready = 0;
  const bool ok = spawned == 0 && ::read(out[0], &ready, 1) == 1 && ready == 'r';
  ::close(out[0]);
  if (spawned == 0) {
    if (Holders().empty()) std::atexit(ReleaseAll);
    Holders().push_back({pattern, pid, in[1]});
  } else {
    ::close(in[1]);
  }
  return ok ? std::string(pattern) : std::string();
}

}  // namespace benchsupport
