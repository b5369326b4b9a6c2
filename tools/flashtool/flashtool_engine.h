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
  virtual ~CFlashtool();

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
  // CameraHWReset, then the wait (kCameraReturnMs at most) until the camera is back: a reset
  // makes it leave and come back, and whoever asked for it meanwhile (the service started again,
  // the next work flow) would not find it. The reset's status; 1130 (the camera is not connected)
  // when it did not come back.
  int ResetCameraAndWaitForIt();

  // True when the camera's versions (get_m_verInfo) were read since the last burn began: after a
  // burn whose reads afterwards all failed they are the camera's from before it.
  virtual bool CameraVersionRead() const { return m_cameraVersionRead; }

  // How often and how long the service waits poll, on the platform clock.
  static constexpr uint32_t kServicePollMs = 100;
  static constexpr uint32_t kServiceWaitMs = 30000;
  // How long the engine waits, on the platform clock, for the camera to come back after its
  // reset: as long as the library waits for it after a download.
  static constexpr uint32_t kCameraReturnMs = 10000;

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
  // Set by the library's device-connected event while a reset waits; open for the engine's
  // life, since the library may deliver an event it took before the wait ended.
  void* m_cameraBack = nullptr;
};
