// CFlashtool: the engine behind IFlashtool. It owns one ZANTO_DLL camera object for its whole
// life and opens the camera only for the span of one operation.
#pragma once

#include <string>

#include "tools/flashtool/flashtool.h"

class CFlashtool : public IFlashtool {
 public:
  // The vendor-control file beside the module that holds the engine.
  CFlashtool();
  // The vendor-control file at `vendorControlFile` (the tests' own copies).
  explicit CFlashtool(std::u16string vendorControlFile);
  CFlashtool(const CFlashtool&) = delete;
  CFlashtool& operator=(const CFlashtool&) = delete;
  virtual ~CFlashtool() = default;

  void Init(void (*progress)(int, int)) override;
  int SetLogDirectory(std::u16string directory) override;
  int CloseCamera() override;
  int InitCamera() override;
  int WFConnectionCheck() override;
  int WFPrintVersion() override;
  int WFHelp() override;
  int WFFlashtool(Zanto::OEMInfo request, bool force, bool confirmed) override;
  int WFRecovery() override;
  int WFReset() override;
  int validatedOEMId(Zanto::OEMInfo request) override;
  int GetLastStatus() override;
  void get_m_FWFileInfo(Zanto::FWRevisionInfo& info) override;
  void get_m_verInfo(VersionInfoPrint& info) override;
  int WFCompareVersions() override;

  int inGetVersions();
  int inGetFWFileInfo();
  int inDoFlashtoolRecover();
  bool inCheckOEMId(Zanto::OEMInfo request);
  CompareFWVersions inCompareFWRevision();
  bool inStopNoxService();
  bool inStartNoxService();
  int inDoFlashtool(Zanto::OEMInfo request, bool readDefaultOemData = true);
  std::u16string GetVendorControlFilePath();
  void SaveDefaultVendorControlSet();
  Zanto::OEMInfo LoadDefaultVendorControlSet();

  // True when the camera's versions (get_m_verInfo) were read since the last burn began: after a
  // burn whose reads afterwards all failed they are the camera's from before it.
  virtual bool CameraVersionRead() const { return m_cameraVersionRead; }

  // How often and how long the service waits poll, on the platform clock.
  static constexpr uint32_t kServicePollMs = 100;
  static constexpr uint32_t kServiceWaitMs = 30000;

 private:
  Zanto::CZANTO_DLL m_zantoDll;
  Zanto::FWRevisionInfo m_FWFileInfo{};
  VersionInfoPrint m_verInfo{};
  bool m_cameraVersionRead = false;
  bool m_serviceStopped = false;
  int m_lastStatus = 0;
  std::u16string m_logDirectory;
  void (*m_progressCallback)(int, int) = nullptr;
  std::u16string m_vendorControlFile;  // empty: beside the module
};
