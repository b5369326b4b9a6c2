// Zanto::CZANTO_DLL, the camera object importers of ZANTO1_5 create and call.
//
// A process may hold any number of these objects; they share one device manager, which the first
// object starts and the last one tears down. Each object holds only the index of the camera slot
// its calls address (0, the first camera, after construction), changed by SelectZANTODevice and
// by copying. Every operation may be called from any thread and reports a TZANTO_STATUS; no
// exception leaves the library. Wide texts are UTF-16.
#pragma once

#include <cstdint>

#include "hwlib/api/base/log_level.h"
#include "hwlib/api/base/stream_callbacks.h"
#include "hwlib/api/base/zanto_records.h"
#include "hwlib/api/base/zanto_status.h"
#include "hwlib/streams/handler/stream_records.h"  // the frame record the image callback receives

namespace Zanto {

// Receives camera events (arrival, removal, DFU device, hardware errors) on the thread that
// raised them; the subscriber's context is in the record.
using EventCallback = void (*)(TZANTOEventDetails* details);

class CZANTO_DLL {
 public:
  CZANTO_DLL();
  CZANTO_DLL(const CZANTO_DLL& other);
  CZANTO_DLL& operator=(const CZANTO_DLL& other);
  virtual ~CZANTO_DLL();

  // Opens the selected camera's part. Without a camera it tries the camera's recovery through DFU
  // mode: zantoCamInRecoveryFlashtoolRecommended when a DFU-mode camera is (or could be brought)
  // there, zantoDeviceNotConnected otherwise.
  virtual TZANTO_STATUS InitCamera(TStreamType type);
  // The number of connected cameras (0 when none).
  virtual int GetNumberOfConnectedZANTODevices();
  // Fills `list` (room for `length` records) with the connected cameras; needs the selected camera.
  virtual TZANTO_STATUS GetListOfZANTODevices(TZANTODeviceDetails* list, int length);
  // Selects the camera the record describes (by DeviceID); a camera no slot holds leaves the
  // selection at 0 and answers zantoDeviceNotConnected.
  virtual TZANTO_STATUS SelectZANTODevice(TZANTODeviceDetails* details);

  // The selected camera's record.
  TZANTO_STATUS GetSelectedZANTODevice(TZANTODeviceDetails* details);

  // --- Streams and frames of the selected camera.
  TZANTO_STATUS CloseCamera(TStreamType type);
  TZANTO_STATUS RegisterStream(ImageCallback imageCallback, MemoryInitCallback memoryInitCallback,
                               GetBufferCallback getBufferCallback,
                               FreeBufferCallback freeBufferCallback, TZANTOStreamProfile profile,
                               int& handle);
  TZANTO_STATUS RegisterStream(ImageCallback imageCallback, TZANTOStreamProfile profile,
                               int& handle);
  TZANTO_STATUS UnRegisterStream(int handle);
  TZANTO_STATUS ReleaseAllFrames(int handle);
  TZANTO_STATUS GetFrame(int handle);
  TZANTO_STATUS ReleaseFrame(int handle, TZANTOStreamWrapper* wrapper);

  // --- Camera events. zantoAlreadyExist for a pair registered already, zantoObjectNotExist when
  // removing one that is not.
  TZANTO_STATUS RegisterEventCallback(EventCallback callback);
  TZANTO_STATUS RegisterEventCallback(EventCallback callback, void* context);
  TZANTO_STATUS UnRegisterEventCallback(EventCallback callback, void* context);

  // --- The library log.
  TZANTO_STATUS SetLogLevel(TLogLevel level, const char16_t* directory);
  // The same with the log directory ".".
  TZANTO_STATUS SetLogLevel(TLogLevel level);
  TZANTO_STATUS SetLogDirectory(const char16_t* directory);
  TZANTO_STATUS StopLogging();
  void PrintLineToZantoLog(char* text);

  // --- The selected camera's firmware logs.
  TZANTO_STATUS EnableFWLogs(int intervalMs, const char16_t* folder);
  TZANTO_STATUS EnableFWLogs(int intervalMs);
  TZANTO_STATUS DisableFWLogs();
  TZANTO_STATUS GetFlashLogs(const char16_t* folder);

 protected:
  int32_t m_selectedIndex;  // key of the selected camera slot
};

}  // namespace Zanto
