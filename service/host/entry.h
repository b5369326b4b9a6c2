// The camera service's entry: makes the process's camera factory, logs the command line and
// runs the single- or the multi-camera module, whose result is the exit code.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/win32/types.h"
#include "service/common/camera_interface.h"

namespace noxhost {

// The text that selects the multi-camera module, anywhere in the command line, by case.
extern const std::string kMultiExperimental;

bool SelectsMultiCamera(const std::u16string& commandLine);

// `makeCamera` stands for the camera binding's factory (tests give their own).
int RunEntry(const std::u16string& commandLine, int showCommand,
             const std::function<std::shared_ptr<nox::ICamera>()>& makeCamera);

// The process's exit status for the entry's result: zero only for success (a result whose low
// byte is zero, such as some HRESULTs, still reads as failure).
int ExitStatus(int result);

}  // namespace noxhost
