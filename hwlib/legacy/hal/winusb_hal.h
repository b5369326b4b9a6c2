// WinUsbHal: the layer that talks to the camera's firmware over its WinUSB command channel (one
// bulk OUT and one bulk IN pipe), and lists the command-channel interfaces that are present.
//
// Each exchange takes the device's named mutex (shared with the current generation and with
// every process of either generation), opens the interface, writes the packet, reads the answer,
// closes the interface and releases the mutex; so handles, pipe ids and the opened flag are
// touched only under the mutex, and processes take turns on the one interface. UpdateDeviceId
// binds the HAL to its device before the first command, while no command runs. Counting,
// listing and the look-ups take no lock and work on a HAL that was never bound.
#pragma once

#include <functional>
#include <string>

#include "hwlib/base/named_mutex_helper.h"
#include "hwlib/legacy/base/zanto_tools.h"
#include "hwlib/legacy/hal/declining_hal.h"
#include "platform/setupapi/setupapi.h"
#include "platform/winusb/winusb.h"

// The command-channel interface class of our cameras.
extern const GUID kCommandChannelInterfaceGuid;

inline constexpr int kBuiltInCommandTimeoutMs = 5000;

class WinUsbHal : public DecliningHal {
 public:
  explicit WinUsbHal(int cameraIndex);
  ~WinUsbHal() override;  // closes the mutex handle; every exchange has closed the device

  bool IsPropertySupported(Property) override { return false; }
  TZANTO_STATUS InitCamera(TStreamType type) override;
  TZANTO_STATUS InitCamera() override { return InitCamera(StreamType_ColorAndDepth); }
  TZANTO_STATUS CloseCamera(TStreamType type, bool immediate) override;
  TZANTO_STATUS CloseCamera(bool immediate) override {
    return CloseCamera(StreamType_ColorAndDepth, immediate);
  }
  // Ids of 256 characters or more are refused (1010): cut short they would name another mutex.
  TZANTO_STATUS UpdateDeviceId(const char* deviceId) override;
  TZANTO_STATUS GetListOfZANTODevices(TZANTODeviceDetails* list) override;
  int GetNumberOfConnectedZANTODevices() override;
  int GetNumberOfCameraProfiles() override { return -1; }
  // The location (at most 1023 bytes and the terminator) of the first interface of the id.
  TZANTO_STATUS GetCameraLocation(std::string deviceId, char* location) override;
  // Friendly name into the first 256 wide characters, path into the next 256, each cut to 255
  // and terminated; the last interface of the id wins; unchanged without one.
  TZANTO_STATUS GetDeviceFriendlyNameAndPath(std::string deviceId, WCHAR* nameAndPath) override;
  TZANTO_STATUS ReadTemperatures(TemperatureData& temperatures) override;
  // One raw exchange. A packet size outside 24..1003 is refused (1010) before anything is sent.
  TZANTO_STATUS SendHWmonitorCommand(TZANTOCommandDetails& details) override;
  TZANTO_STATUS CameraHWReset() override;
  TZANTO_STATUS ActivateDebugFormat(bool on) override;
  TZANTO_STATUS GetFWLastError() override;
  TZANTO_STATUS EnableTimeStamp(bool color, bool depth) override;
  TZANTO_STATUS CheckRGBCconnect(unsigned value, ConnectivityRgbResult& result) override;
  TZANTO_STATUS CheckDepthCconnect(unsigned value, ConnectivityDepthResult& result) override;
  TZANTO_STATUS CheckConnectivityI2CResult(ConnectivityI2CResult& result) override;
  TZANTO_STATUS GoToDFU() override;
  // The 224-byte report, only from an answer that long (else 1010, the record untouched).
  TZANTO_STATUS GetGVD(TGVDInfo& gvd) override;
  TZANTO_STATUS GetExpectedCameras(int& expected) override;
  // 800 bytes into `raw`, only from an answer that long; `size` is the answer's size.
  TZANTO_STATUS GetCalibrationAsRawData(unsigned char* raw, int& size) override;
  // One command by its parts; data beyond 979 bytes is refused (1010) before anything is sent.
  TZANTO_STATUS PerfomAndSendHWmonitorCommand(TZANTOCommandParameters& command) override;
  TZANTO_STATUS UpdateAsicCoeficiants(AsicCoefficiants* coefficients, int resolution) override;
  TZANTO_STATUS GetIRtemp(int& temperature) override;
  TZANTO_STATUS GetIRLEM(bool& on) override;
  TZANTO_STATUS GetMEMStemp(float& temperature) override;
  TZANTO_STATUS ReadVendorControlSet(TCtrlContainerTable& table) override;
  TZANTO_STATUS WriteVendorControlSet(TCtrlContainerTable table, unsigned crc) override;
  TZANTO_STATUS GetCurrentColorIntegrationTime(int& time) override;

  // The firmware's calibration table for a depth mode and resolution (640x240, 640x480, 640x360).
  TZANTO_STATUS ConvertResToFWformat(ZantoTools::DepthMode mode, TSurfaceResolution resolution,
                                     ETCalibTable& table);

  // Status of an answer opcode for the opcode sent: 0 for the echo of its low byte; 4000 + n for
  // a firmware error -n (n 1..999); 1010 for any other answer, so no mismatch reads as success.
  static TZANTO_STATUS EchoStatus(int32_t answerOpcode, int32_t opcode);

  // Visits each accepted command-channel interface (member indexes 0 to 255): its index, the
  // set, its path and device id; the visit returns true to stop. False when the device set could
  // not be made (GetLastError tells why).
  using InterfaceVisit =
      std::function<bool(DWORD index, HDEVINFO set, const WCHAR* path, const std::string& id)>;
  static bool WalkCommandInterfaces(const InterfaceVisit& visit);

  // Where the running depth profile comes from: the camera's stream layer, handed in by whoever
  // makes the camera's layers. Without one there is no profile, and the coefficient update fails.
  using DepthProfileSource = std::function<bool(TZANTOStreamProfile& profile)>;
  void SetDepthProfileSource(DepthProfileSource source) {
    m_depthProfileSource = std::move(source);
  }

 protected:
  // The current profile of this camera's depth stream, or of its synchronised stream.
  virtual bool CurrentDepthProfile(TZANTOStreamProfile& profile);

 private:
  DepthProfileSource m_depthProfileSource;
  bool InitWinUsbPipe(bool setUp);
  bool QueryDeviceEndpoints();
  BOOL SetPipeTimeOutPolicy(UCHAR pipeId);
  void ReleaseHandles();
  TZANTO_STATUS WriteToPipe(const unsigned char* packet, int size, unsigned char* answer,
                            unsigned long& answerSize, unsigned long timeoutMs, bool sendOnly);
  TZANTO_STATUS ReadPipeSync(unsigned char* buffer, unsigned long& transferred,
                             unsigned long waitMs);
  TZANTO_STATUS WaitForAsyncOperation(OVERLAPPED& overlapped, unsigned long& transferred,
                                      unsigned long waitMs, UCHAR pipeId);
  // A built-in command: opcode, parameters, time-out 5000 ms, no data unless given.
  TZANTO_STATUS Send(TZANTOCommandParameters& command, int32_t opcode, int32_t param1 = 0,
                     int32_t param2 = 0);
  // " [ZaC <camera index>] <text>" at debug level.
  void CameraLine(const std::string& text) const;

  HANDLE m_device = nullptr;
  WINUSB_INTERFACE_HANDLE m_winUsb = nullptr;
  UCHAR m_inPipe = 0;
  UCHAR m_outPipe = 0;
  bool m_opened = false;
  ULONG m_pipeTimeoutMs = 1000;
  NamedMutexHelper m_mutex;  // empty until UpdateDeviceId
  bool m_firstOpen = true;
};
