// MediaFoundationHal: the video side of one camera. It finds the cameras among the Media
// Foundation video devices, opens and closes the colour and depth parts (each an MFDevice with its
// extension unit and its hardware error handler), configures, starts and stops their streams,
// lists their profiles and routes property requests to the video controls, the extension units
// or the camera's projection. Closing a part hands it to a power saver that releases its media
// objects 3 s later unless the part is opened again first.
//
// One per camera slot, owned by the camera's composite HAL. Callers: API threads, the stream
// layer, the two power-saver threads and the reader threads inside the devices. Lock order: the
// camera's mutex before a part lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "hwlib/api/base/hal_types.h"
#include "hwlib/api/base/stream_formats.h"
#include "hwlib/api/base/zanto_records.h"
#include "hwlib/api/base/zanto_status.h"
#include "hwlib/hal/video/mf_capture_device.h"
#include "hwlib/api/base/zanto_hal_base.h"

class Manager;
class CameraObject;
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

  // Services of the stream layer reached through the camera slot. Unset hooks count as "no
  // projection set up" and "no delay reader".
  using ProjectionQuery = bool (*)(CameraObject* camera, Zanto::Property property, float& value,
                                   Zanto::TZANTO_STATUS* status);
  using DepthDelayUpdate = Zanto::TZANTO_STATUS (*)(CameraObject* camera, int* delay);
  static void SetProjectionQuery(ProjectionQuery query);
  static void SetDepthDelayUpdate(DepthDelayUpdate update);

  MediaFoundationHal(Manager* manager, int cameraIndex);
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
  virtual Zanto::TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile* list);
  virtual Zanto::TZANTO_STATUS EnableTimeStamp(bool enable, bool unused);
  virtual bool IsPropertySupported(Zanto::Property property);

  // Writes at most `capacity` entries; 1190 when the profiles did not all fit (those that did
  // stay).
  Zanto::TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile* list, int capacity);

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
  Manager* GetManager() const;
  CameraObject* GetCamera() const;  // the camera slot of this index, or null
  const GUID* SubtypeOf(TCameraOutputType type) const;
  HWProfile* ColorProfile() { return m_colorProfile.get(); }
  HWProfile* DepthProfile() { return m_depthProfile.get(); }
  int CameraGeneration() const;  // from the slot's device details; 0 without

  // State, for tests and the stream layer.
  bool IsColorOpen();
  bool IsDepthOpen();
  MFDevice* ColorDevice() { return m_colorDevice.get(); }
  MFDevice* DepthDevice() { return m_depthDevice.get(); }
  MFExtension* ColorExtension() { return m_colorExtension.get(); }
  MFExtension* DepthExtension() { return m_depthExtension.get(); }

 private:
  // Walks one device's profiles; `visit` gets each profile the client may see.
  template <class Visit>
  void WalkProfiles(MFDevice* device, bool color, Visit visit);
  void MarkBusy(TCamType part);
  Zanto::TZANTO_STATUS OpenPart(bool color);
  Zanto::TZANTO_STATUS RegisterPartErrorEvents(bool color);
  void ClosePart(bool color, bool immediate);
  void ReleasePart(bool color, bool immediate);

  int m_cameraIndex;
  Manager* m_manager;  // borrowed
  std::map<TCameraOutputType, GUID> m_subtypes;
  std::unique_ptr<HWProfile> m_colorProfile;
  std::unique_ptr<HWProfile> m_depthProfile;
  std::unique_ptr<CamPowerSaver> m_depthPowerSaver;
  std::unique_ptr<CamPowerSaver> m_colorPowerSaver;
  std::unique_ptr<MFDevice> m_colorDevice;  // present exactly while the part is open
  std::unique_ptr<MFDevice> m_depthDevice;
  std::recursive_mutex m_colorLock;  // guards closing and releasing the colour part
  std::recursive_mutex m_depthLock;  // the same for the depth part
  std::unique_ptr<MFExtension> m_depthExtension;
  std::unique_ptr<MFExtension> m_colorExtension;
  std::unique_ptr<HWErrorHandler> m_depthErrorHandler;
  std::unique_ptr<HWErrorHandler> m_colorErrorHandler;
};
