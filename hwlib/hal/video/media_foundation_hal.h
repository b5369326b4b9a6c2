// MediaFoundationHal: the video side of one camera. It finds the cameras among the Media
// Foundation video devices, opens and closes the colour and depth parts (each an MFDevice with its
// extension unit and its hardware error handler), configures, starts and stops their streams,
// lists their profiles and routes property requests to the video controls, the extension units
// or the camera's projection. Closing a part hands it to a power saver that releases its media
// objects 3 s later unless the part is opened again first.
//
// One per camera slot, owned by the camera's composite HAL; the slot's CameraContext and
// VideoContext (handed in when it is made) outlive it. Callers: API threads, the stream layer, the
// two power-saver threads and the reader threads inside the devices. Lock order: the camera's
// mutex before a part lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "hwlib/base/hal_types.h"
#include "hwlib/base/stream_formats.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/hal/video/mf_capture_device.h"
#include "hwlib/base/zanto_hal_base.h"

class CameraContext;
class VideoContext;
class StreamSink;
class CamPowerSaver;
class MFExtension;
class HWErrorHandler;
struct IMft0;

class MediaFoundationHal : public ZantoHalBase {
 public:
  // The two friendly names written for a camera's devices.
  static constexpr const char16_t* kColorName =
      u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) RGB";
  static constexpr const char16_t* kDepthName =
      u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) Depth";
  static constexpr int kMaxCameras = 100;

  // Either context may be null: without a camera the HAL answers as for a camera that is not
  // connected; without a video context no frame is handed on, no projection is set up and the
  // depth sync delay cannot be read (zantoFailure).
  MediaFoundationHal(CameraContext* camera, VideoContext* video, int cameraIndex);
  ~MediaFoundationHal() override;
  MediaFoundationHal(const MediaFoundationHal&) = delete;
  MediaFoundationHal& operator=(const MediaFoundationHal&) = delete;

  virtual Zanto::TZANTO_STATUS InitCamera(Zanto::TStreamType type);
  virtual Zanto::TZANTO_STATUS InitCamera();
  virtual Zanto::TZANTO_STATUS CloseCamera(Zanto::TStreamType type, bool immediate);
  virtual Zanto::TZANTO_STATUS CloseCamera(bool immediate);
  virtual Zanto::TZANTO_STATUS FlushAndWait(TCamType part);
  virtual int GetNumberOfConnectedZANTODevices();
  virtual Zanto::TZANTO_STATUS GetListOfZANTODevices(Zanto::TZANTODeviceDetails* list, int count);
  virtual Zanto::TZANTO_STATUS SetColorStream(TCameraOutputType type,
                                              Zanto::TSurfaceResolution resolution, int fps);
  virtual Zanto::TZANTO_STATUS SetDepthStream(TCameraOutputType type,
                                              Zanto::TSurfaceResolution resolution, int fps);
  virtual Zanto::TZANTO_STATUS ActivateCurrentHwColorConfiguration();
  virtual Zanto::TZANTO_STATUS ActivateCurrentHwDepthConfiguration();
  virtual Zanto::TZANTO_STATUS StartDepthStream();
  virtual Zanto::TZANTO_STATUS StopDepthStream();
  virtual Zanto::TZANTO_STATUS StartColorStream();
  virtual Zanto::TZANTO_STATUS StopColorStream();
  virtual Zanto::TZANTO_STATUS ReservedOperation1(int a, int b);
  virtual Zanto::TZANTO_STATUS ReservedOperation2(int a, int b);
  virtual Zanto::TZANTO_STATUS QueryProperty(Zanto::Property property, float& value);
  virtual Zanto::TZANTO_STATUS QueryPropertyAuto(Zanto::Property property, bool& isAuto,
                                                 float& value);
  virtual Zanto::TZANTO_STATUS QueryPropertyInfo(Zanto::Property property, Zanto::RangeF32& range,
                                                 float& step, float& defaultValue,
                                                 bool& autoCapable);
  virtual Zanto::TZANTO_STATUS SetProperty(Zanto::Property property, float value);
  virtual Zanto::TZANTO_STATUS SetPropertyAuto(Zanto::Property property, bool isAuto, float value);
  virtual Zanto::TZANTO_STATUS IsPassThroughMftConnected(IMft0** mft);
  virtual int GetNumberOfCameraProfiles();
  // The list must hold GetNumberOfCameraProfiles() entries; this form writes at most that many.
  virtual Zanto::TZANTO_STATUS GetListOfCameraProfiles(Zanto::TZANTOCameraProfile* list);
  virtual Zanto::TZANTO_STATUS EnableTimeStamp(bool enable, bool unused);
  virtual bool IsPropertySupported(Zanto::Property property);

  // Writes at most `capacity` entries; 1190 when the profiles did not all fit (those that did
  // stay).
  Zanto::TZANTO_STATUS GetListOfCameraProfiles(Zanto::TZANTOCameraProfile* list, int capacity);

  Zanto::TZANTO_STATUS CheckCameraObjectsOK();
  Zanto::TZANTO_STATUS OpenColorDevice();
  Zanto::TZANTO_STATUS OpenDepthDevice();
  void CloseColorCamera(bool immediate);
  void CloseDepthCamera(bool immediate);
  // Run by the power savers: release a part's media objects.
  void CloseColorMFObjects(bool immediate);
  void CloseDepthMFObjects(bool immediate);
  Zanto::TZANTO_STATUS UpdateSyncDelay(Zanto::Property property);

  int GetCameraIndex() const { return m_cameraIndex; }
  CameraContext* Camera() const { return m_camera; }
  // The stream sink a device binds when its stream starts; null without one.
  StreamSink* GetStreamSink() const;
  const GUID* SubtypeOf(TCameraOutputType type) const;
  HWProfile* ColorProfile() { return &m_parts[CamType_Color].profile; }
  HWProfile* DepthProfile() { return &m_parts[CamType_Depth].profile; }
  int CameraGeneration() const;  // from the slot's device details; 0 without

  // State, for tests and the stream layer.
  bool IsColorOpen();
  bool IsDepthOpen();
  MFDevice* ColorDevice() { return m_parts[CamType_Color].device.get(); }
  MFDevice* DepthDevice() { return m_parts[CamType_Depth].device.get(); }
  MFExtension* ColorExtension() { return m_parts[CamType_Color].extension.get(); }
  MFExtension* DepthExtension() { return m_parts[CamType_Depth].extension.get(); }

 private:
  // Everything the HAL keeps for one camera part, indexed by the part (CamType_Color,
  // CamType_Depth).
  struct Part {
    HWProfile profile{};
    std::unique_ptr<CamPowerSaver> powerSaver;
    std::unique_ptr<MFDevice> device;  // present exactly while the part is open
    std::recursive_mutex lock;         // guards closing and releasing the part
    std::unique_ptr<MFExtension> extension;
    std::unique_ptr<HWErrorHandler> errorHandler;
  };
  Part& PartOf(bool color) { return m_parts[color ? CamType_Color : CamType_Depth]; }

  // Walks one device's profiles; `visit` gets each profile the client may see.
  template <class Visit>
  void WalkProfiles(MFDevice* device, bool color, Visit visit);
  void MarkBusy(TCamType part);
  Zanto::TZANTO_STATUS OpenPart(bool color);
  Zanto::TZANTO_STATUS RegisterPartErrorEvents(bool color);
  void ClosePart(bool color, bool immediate);
  void ReleasePart(bool color, bool immediate);

  int m_cameraIndex;
  CameraContext* m_camera;  // borrowed; may be null
  VideoContext* m_video;    // borrowed; may be null
  std::map<TCameraOutputType, GUID> m_subtypes;
  Part m_parts[2];
};
