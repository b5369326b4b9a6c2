// MediaFoundationHal: the media layer of a camera's composite HAL: the camera's colour and depth
// video devices (each an MFDevice with its extension unit), their streams, the UVC and extension
// unit properties, the native profiles and the device list's video fields. Closing a part only
// flushes it: the part's power saver releases the device 3000 ms later, or at once on an
// immediate close. Per part it owns an error-events handler, registered with the part's
// extension unit whenever the part opens. What it does not serve it declines with 1080.
//
// One per camera slot (camera index 0 or more), made by MakeCameraHal with the slot's
// MediaContext, which outlives it; a layer of camera index -1 only lists devices and has no
// handlers and no power savers. Callers: API threads, the stream layer, the two power-saver
// threads and the error-events threads. Lock order: the camera mutex before a part lock;
// InitCamera, the stream and the property operations take no lock of their own (the device
// manager's in-use protocol serialises them).
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "hwlib/legacy/hal/media_layer.h"
#include "hwlib/hal/video/mf_capture_device.h"
#include "platform/win32/windows.h"

class CamPowerSaver;
class ErrorEventsHandler;
class MediaContext;
class MFDevice;
class MFExtension;
class StreamSink;
struct IMft0;

class MediaFoundationHal : public MediaLayer {
 public:
  static constexpr int kMaxCameras = 100;
  // A flush of a closing part is waited for in steps of this length.
  static constexpr DWORD kFlushStepMs = 1000;

  // `context` may be null: the layer then answers as for a camera that is not connected.
  MediaFoundationHal(int cameraIndex, MediaContext* context);
  // Stops the error-events handlers and the power savers, then releases every device still
  // present (a part whose idle timer was still running included).
  ~MediaFoundationHal() override;
  MediaFoundationHal(const MediaFoundationHal&) = delete;
  MediaFoundationHal& operator=(const MediaFoundationHal&) = delete;

  bool IsPropertySupported(Property property) override;
  TZANTO_STATUS InitCamera(TStreamType type) override;
  TZANTO_STATUS InitCamera() override;
  TZANTO_STATUS CloseCamera(TStreamType type, bool immediate) override;
  TZANTO_STATUS CloseCamera(bool immediate) override;
  TZANTO_STATUS GetListOfZANTODevices(TZANTODeviceDetails* list) override;
  int GetNumberOfConnectedZANTODevices() override;
  TZANTO_STATUS SetColorStream(TCameraOutputType type, TSurfaceResolution resolution,
                               int fps) override;
  TZANTO_STATUS SetDepthStream(TCameraOutputType type, TSurfaceResolution resolution,
                               int fps) override;
  TZANTO_STATUS ActivateCurrentHwColorConfiguration() override;
  TZANTO_STATUS ActivateCurrentHwDepthConfiguration() override;
  TZANTO_STATUS StartDepthStream() override;
  TZANTO_STATUS StopDepthStream() override;
  TZANTO_STATUS StartColorStream() override;
  TZANTO_STATUS StopColorStream() override;
  TZANTO_STATUS Reserved1(void* argument) override;
  TZANTO_STATUS Reserved2(void* argument) override;
  TZANTO_STATUS QueryProperty(Property property, float& value) override;
  TZANTO_STATUS QueryPropertyAuto(Property property, bool& isAuto, float& value) override;
  TZANTO_STATUS SetProperty(Property property, float value) override;
  TZANTO_STATUS QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                  float& defaultValue, bool& autoCapable) override;
  TZANTO_STATUS SetPropertyAuto(Property property, bool isAuto, float value) override;
  int GetNumberOfCameraProfiles() override;
  TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile* profiles) override;
  TZANTO_STATUS EnableTimeStamp(bool color, bool depth) override;

  // Own operations.
  TZANTO_STATUS CheckCameraObjectsOK();
  TZANTO_STATUS OpenColorDevice();
  TZANTO_STATUS OpenDepthDevice();
  void CloseColorCamera(bool immediate);
  void CloseDepthCamera(bool immediate);
  // The power-down sequences, run by the power savers (`forced`: an immediate close).
  void CloseColorMFObjects(bool forced);
  void CloseDepthMFObjects(bool forced);
  TZANTO_STATUS IsPassThroughMftConnected(IMft0** mft);

  // What the shared device code asks of its HAL.
  int GetCameraIndex() const { return m_cameraIndex; }
  MediaContext* Camera() const { return m_context; }
  StreamSink* GetStreamSink() const;
  const GUID* SubtypeOf(TCameraOutputType type) const;
  HWProfile* ColorProfile() { return &m_color.profile; }
  HWProfile* DepthProfile() { return &m_depth.profile; }
  int CameraGeneration() const { return Generation_1_0; }

  // State, for tests.
  MFDevice* ColorDevice();
  MFDevice* DepthDevice();
  MFExtension* ColorExtension();
  MFExtension* DepthExtension();
  ErrorEventsHandler* ErrorHandler(TCamType part);
  // The flush wait of a system older than Windows 8.
  void SetWindows7ForTesting(bool windows7) { m_windows7 = windows7; }

 private:
  // Everything the layer keeps for one camera part.
  struct Part {
    HWProfile profile{};
    std::recursive_mutex lock;         // the part lock: closing and power-down of the part
    std::unique_ptr<MFDevice> device;  // null while the part is powered down
    std::unique_ptr<MFExtension> extension;
    std::unique_ptr<ErrorEventsHandler> errorHandler;
    std::unique_ptr<CamPowerSaver> powerSaver;
  };
  Part& PartOf(bool color) { return color ? m_color : m_depth; }

  TZANTO_STATUS OpenDevice(bool color);
  TZANTO_STATUS RegisterErrorEvents(bool color);
  void ClosePart(bool color, bool immediate);
  void PowerDown(bool color, bool forced);
  // Releases the part's device and extension (under the part lock).
  void ReleaseDevice(Part& part);
  bool PartListedConnected(bool color);
  template <class Visit>
  void WalkProfiles(bool color, Visit visit);

  MediaContext* m_context;  // borrowed; may be null
  std::map<TCameraOutputType, GUID> m_subtypes;
  bool m_windows7;
  Part m_color;
  Part m_depth;
};
