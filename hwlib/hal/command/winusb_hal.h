// The camera's firmware command channel on its WinUSB hardware-monitor interface, for one camera.
//
// The interface is never kept open between commands: each command takes the camera's
// cross-process WinUSB mutex, finds and opens the interface, writes the packet, reads the answer,
// closes the interface and releases the mutex. Any thread may send commands; the named mutex is
// the only lock. UpdateDeviceId must have bound the device id and the mutex before the first
// command, and is called while no command runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hwlib/base/named_mutex_helper.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/hal/command/command_records.h"
#include "hwlib/base/device_identification.h"
#include "hwlib/hal/command/firmware_commands.h"
#include "hwlib/hal/command/vendor_control_table.h"
#include "hwlib/base/zanto_hal_base.h"
#include "platform/setupapi/setupapi.h"
#include "platform/winusb/winusb.h"
#include "platform/win32/windows.h"

class CameraContext;
class DepthFormatSource;

// Result of one device-walk action.
enum class WinUsbEnumerationAction : int {
  BreakWithSuccess = 0,
  BreakWithError = 1,
  BreakWithRetryError = 2,
  Continue = 3,
};

// Action run for each interface of a walk: (interface index, device-information set, path).
using WinUsbDeviceAction =
    std::function<WinUsbEnumerationAction(int index, HDEVINFO set, const WCHAR* path)>;
using DevicePath = std::shared_ptr<WCHAR>;

// Interface class of the cameras' hardware-monitor interfaces.
extern const GUID kHardwareMonitorInterfaceGuid;

// The packet of a command: length, magic, opcode, four parameters, data. zantoFailure (nothing
// built) when the data size lies outside 0..979 and would overrun the packet.
Zanto::TZANTO_STATUS BuildCommandDetails(const TZANTOCommandParameters& command,
                                         Zanto::TZANTOCommandDetails& details);
// Splits the `count` bytes read from the IN pipe into echo and answer data (nothing of them for a
// send-only command): zantoFailure for fewer bytes than the echo or more than one read can hold.
Zanto::TZANTO_STATUS DecodeAnswer(const unsigned char* answer, unsigned long count,
                                  Zanto::TZANTOCommandDetails& details);
// Status of an answer's echo for the opcode sent: success when it echoes the opcode's low byte,
// 4000 + k for a refusal -k (1 <= k <= 999), zantoFailure for any other value.
Zanto::TZANTO_STATUS EchoStatus(int32_t echo, int32_t opcode);

class WinUsbHal : public ZantoHalBase {
 public:
  // The camera slot's context and the stream layer's depth format, both borrowed and either null:
  // without a camera the generation is 1.0 and no last error is translated; without the depth
  // format UpdateAsicCoeficiants fails (zantoFailure).
  WinUsbHal(int cameraIndex, CameraContext* camera, DepthFormatSource* depthFormat = nullptr);
  ~WinUsbHal() override;

  virtual Zanto::TZANTO_STATUS ReopenWinUsb();
  virtual int CloseHandleIfNotNullAndAssignNull();
  virtual Zanto::TZANTO_STATUS CloseWinUsb();
  virtual Zanto::TZANTO_STATUS UpdateDeviceId(const char* deviceId);
  virtual Zanto::TZANTO_STATUS GetListOfZANTODevices(Zanto::TZANTODeviceDetails* list, int count);
  virtual int GetNumberOfConnectedZANTODevices();
  virtual Zanto::TZANTO_STATUS GetCameraLocation(std::string deviceKey, char* location);
  virtual bool GetDeviceProperty(int property, int index, HDEVINFO& set, char* text);
  virtual Zanto::TZANTO_STATUS SendHWmonitorCommand(Zanto::TZANTOCommandDetails& details);
  virtual Zanto::TZANTO_STATUS EnableTimeStamp(bool a, bool b);
  virtual Zanto::TZANTO_STATUS CameraHWReset();
  virtual Zanto::TZANTO_STATUS GetIRtemp(int& temperature);
  virtual Zanto::TZANTO_STATUS GetMEMStemp(float& temperature);
  virtual Zanto::TZANTO_STATUS ReadTemperatures(Zanto::TemperatureData& temperatures);
  virtual Zanto::TZANTO_STATUS UpdateAsicCoeficiants(AsicCoefficiants* coefficients,
                                                     Zanto::TSurfaceResolution resolution);
  virtual Zanto::TZANTO_STATUS ConvertResToFWformat(ZantoTools::DepthMode mode,
                                                    Zanto::TSurfaceResolution resolution,
                                                    ETCalibTable& index);
  virtual Zanto::TZANTO_STATUS ReadVendorControlSet(TCtrlContainerTable& table);
  virtual Zanto::TZANTO_STATUS WriteVendorControlSet(TCtrlContainerTable table, int crc);
  virtual Zanto::TZANTO_STATUS ActivateDebugFormat(bool on);
  virtual Zanto::TZANTO_STATUS GetFWLastError();
  virtual Zanto::TZANTO_STATUS CheckRGBCconnect(unsigned int stat,
                                                Zanto::ConnectivityRgbResult& result);
  virtual Zanto::TZANTO_STATUS CheckDepthCconnect(unsigned int stat,
                                                  Zanto::ConnectivityDepthResult& result);
  virtual Zanto::TZANTO_STATUS CheckConnectivityI2CResult(Zanto::ConnectivityI2CResult& result);
  virtual Zanto::TZANTO_STATUS GoToDFU();
  virtual Zanto::TZANTO_STATUS GetGVD(unsigned int size, char* buffer);
  virtual Zanto::TZANTO_STATUS GetGVD(Zanto::TGVDInfo& gvd);
  virtual Zanto::TZANTO_STATUS GetCalibrationAsRawData(unsigned char* buffer, int& size);
  virtual Zanto::TZANTO_STATUS GetExpectedCameras(TWinUsbExpectedCamType& expected);
  virtual Zanto::TZANTO_STATUS GetCurrentColorIntegrationTime(unsigned int& time);
  virtual Zanto::TZANTO_STATUS GetFWLog(FWlogsBinaryData& log);
  virtual Zanto::TZANTO_STATUS GetFwLogFromFlash(int n, FWlogsBinaryData& log);
  virtual Zanto::TZANTO_STATUS GetIRLEM(bool& on);
  virtual Zanto::TZANTO_STATUS I2cRead(I2cCommand* command);
  virtual Zanto::TZANTO_STATUS I2cWrite(const I2cCommand& command);
  virtual Zanto::TZANTO_STATUS PerfomAndSendHWmonitorCommand(TZANTOCommandParameters& command);
  virtual Zanto::TZANTO_STATUS SetCompatibilityMode(bool on);
  virtual Zanto::TZANTO_STATUS EnableSyncMode(bool on);
  virtual Zanto::TZANTO_STATUS GetCompatibilityMode(bool& on);

  Zanto::TZANTO_STATUS ReadDepthDelay(long& delay);

  // Walks the present interfaces of each class in order, running the action on each.
  Zanto::TZANTO_STATUS ForeachWinUsbDevice(const std::vector<GUID>& classes,
                                           const WinUsbDeviceAction& action);
  Zanto::TZANTO_STATUS ForeachWinUsbDevice(const GUID& classGuid, const WinUsbDeviceAction& action);
  bool GetDeviceData(int index, const GUID& classGuid, HDEVINFO& set, DevicePath& path);

  int CameraIndex() const { return m_cameraIndex; }
  const char* DeviceId() const { return m_deviceId; }

 protected:
  int InitWinUsbPipe(bool setPolicies);
  BOOL SetPipeTimeOutPolicy(UCHAR pipeId);
  int QueryDeviceEndpoints();
  Zanto::TZANTO_STATUS WriteToPipe(const unsigned char* packet, int size, unsigned char* answer,
                                   unsigned long& answerBytes, unsigned long timeoutMs,
                                   bool sendOnly);
  Zanto::TZANTO_STATUS ReadPipeSync(unsigned char* buffer, int size, unsigned long& bytesRead,
                                    unsigned long timeoutMs);
  Zanto::TZANTO_STATUS WaitForAsyncOperation(OVERLAPPED& overlapped, unsigned long& transferred,
                                             unsigned long timeoutMs, UCHAR pipeId);

  // Sends one typed command with the common settings (time-out 5000 ms, no data), logging a
  // failure. The answer is in command.answerData / answerSize.
  Zanto::TZANTO_STATUS SendSimple(TZANTOCommandParameters& command, int32_t opcode,
                                  int32_t param1 = 0, int32_t param2 = 0, int32_t param3 = 0);
  // Sends a command the camera does not answer (it resets or leaves for DFU mode).
  Zanto::TZANTO_STATUS SendOnly(int32_t opcode);
  // Reads a setting the camera answers as one byte, on when not 0.
  Zanto::TZANTO_STATUS ReadFlag(int32_t opcode, bool& on);
  // Runs the connectivity check of a sensor's link (both sensors answer alike).
  Zanto::TZANTO_STATUS CheckLink(int32_t opcode, unsigned int stat,
                                 Zanto::ConnectivityRgbResult& result);
  // Camera generation from the camera object's device details; 0 when there is none.
  int CameraGeneration();

 private:
  int m_cameraIndex;
  CameraContext* m_camera;
  DepthFormatSource* m_depthFormat;
  char m_deviceId[256] = {};
  HANDLE m_deviceHandle = nullptr;
  WINUSB_INTERFACE_HANDLE m_interfaceHandle = nullptr;
  UCHAR m_bulkInPipe = 0;
  UCHAR m_bulkOutPipe = 0;
  ULONG m_pipeTimeoutMs = 1000;
  NamedMutexHelper m_mutex;
  bool m_firstOpen = true;
};
