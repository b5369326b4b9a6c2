// Included once by a service benchmark: static initialisation builds the SDK log holder, which
// reads the registry of the system root, so a run without TESSAVIEW_ROOT gets a fresh root of its
// own, not the shared default, removed with its named objects at exit.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/win32/paths.h"

namespace {

__attribute__((constructor(101))) void OwnSystemRoot() {
  if (std::getenv("TESSAVIEW_ROOT")) return;
  static char pattern[] = "/tmp/tsbench-XXXXXX";
  if (!::mkdtemp(pattern)) return;
  ::setenv("TESSAVIEW_ROOT", pattern, 1);
  // Registered first, so it runs last, after the log holder is gone.
  std::atexit([] {
    platform::RemoveAllNamedObjects();
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
  });
}

}  // namespace
