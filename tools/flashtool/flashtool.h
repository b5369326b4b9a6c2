// The firmware update engine as another program uses it: the abstract engine, its factory and its
// destroy function (C linkage both). The engine talks to the first camera through ZANTO_DLL and
// stops and restarts the camera service around a burn. One thread uses an engine.
#pragma once

#include <string>

#include "tools/flashtool/flashtool_types.h"

#define FLASHTOOL_EXPORT __attribute__((visibility("default")))

class FLASHTOOL_EXPORT IFlashtool {
 public:
  IFlashtool() = default;
  IFlashtool(const IFlashtool&) = default;
  IFlashtool& operator=(const IFlashtool&) = default;

  virtual void Init(void (*progress)(int, int)) = 0;
  virtual int SetLogDirectory(std::u16string directory) = 0;
  virtual int CloseCamera() = 0;
  virtual int InitCamera() = 0;
  virtual int WFConnectionCheck() = 0;
  virtual int WFPrintVersion() = 0;
  virtual int WFHelp() = 0;
  virtual int WFFlashtool(Zanto::OEMInfo request, bool force, bool confirmed) = 0;
  virtual int WFRecovery() = 0;
  virtual int WFReset() = 0;
  virtual int validatedOEMId(Zanto::OEMInfo request) = 0;
  virtual int GetLastStatus() = 0;
  virtual void get_m_FWFileInfo(Zanto::FWRevisionInfo& info) = 0;
  virtual void get_m_verInfo(VersionInfoPrint& info) = 0;
  virtual int WFCompareVersions() = 0;

 protected:
  ~IFlashtool() = default;  // an owner frees the engine with destroyFlashtoolClassInstance
};

extern "C" {
// A new engine that the caller owns.
FLASHTOOL_EXPORT IFlashtool* createFlashtoolClassInstance();
// Frees an engine of createFlashtoolClassInstance (null: nothing).
FLASHTOOL_EXPORT void destroyFlashtoolClassInstance(IFlashtool* engine);
}
