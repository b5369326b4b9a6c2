// The operator's console: help, header, version reports, result and status texts, and the verdict
// of each work flow. Every text is logged at level 1 (cut to 1023 characters) before it is printed.
#pragma once

#include <string>

#include "tools/flashtool/flashtool_types.h"

namespace MessageDisplay {
void PrintHelp();
void PrintHeader(const std::string& title);
void PrintValidate(VersionInfoPrint camera, Zanto::FWRevisionInfo file);
void PrintVersion(VersionInfoPrint camera);
void PrintRetError(int result, Zanto::TZANTO_STATUS status);
void PrintWorkFlowResult(CommandMgrBase::WORK_FLOW workFlow, int result,
                         Zanto::TZANTO_STATUS status, VersionInfoPrint camera,
                         Zanto::FWRevisionInfo file);
// The name printed for a hardware type ("QS" .. "PRQ15C", else "HWType_None").
std::string HardwareTypeName(int32_t hwType);
}  // namespace MessageDisplay

void printZantoStatus(Zanto::TZANTO_STATUS status);
// The product version of the module that holds the tool's code ("0.0.0" when it has none).
std::string FlashtoolProductVersion();
