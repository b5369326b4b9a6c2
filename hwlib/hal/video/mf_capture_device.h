// MFDevice: one Media Foundation video capture device of a camera (its colour or its depth
// function) as the hardware library uses it: the media source with an asynchronous source reader
// whose samples arrive in MFDevice::SourceReaderCallback, the native media types as camera
// profiles, the media type chosen for a profile, start, stop and flush of reading, and the
// standard video controls of the colour device.
//
// Owned by the Media Foundation HAL, which serialises the closing of a part; the device takes no
// lock itself. Samples and the flush completion arrive on the reader's own threads. The device
// holds one reference to each of its media objects and releases them in destroyDevice (or when it
// goes); a creatDevice that fails releases what it made.
#pragma once

#include <cstdint>
#include <map>

// Both generations compile this device.
#include "hwlib/base/generation_types.h"
#include "hwlib/hal/video/windows_version.h"
#include "platform/mf/mfreadwrite.h"
#include "platform/mf/strmif.h"
#include "platform/com/unknwn.h"
#include "platform/ks/ksmedia.h"

class MediaFoundationHal;

// The selected profile of one camera part.
struct HWProfile {
  TCameraOutputType outputType;
  Zanto::TSurfaceResolution resolution;
  int frameRate;
};

// The native media subtype of each output type the hardware streams (sixteen entries).
std::map<TCameraOutputType, GUID> MakeMediaSubtypeTable();

class MFDevice {
 public:
  class SourceReaderCallback;

  // Tries of the value operations on the video controls (about 0.6 s) and of the range queries
  // (about 2 s).
  static constexpr int kValueTries = 61;
  static constexpr unsigned kValueRetryMs = 10;
  static constexpr int kRangeTries = 20;
  static constexpr unsigned kRangeRetryMs = 100;
  // A flush that the reader never completes (the device went away) is given up after this long.
  static constexpr unsigned kFlushLimitMs = 5000;

  explicit MFDevice(MediaFoundationHal* hal);
  virtual ~MFDevice();
  MFDevice(const MFDevice&) = delete;
  MFDevice& operator=(const MFDevice&) = delete;

  Zanto::TZANTO_STATUS creatDevice(Zanto::DeviceInfo info);
  void destroyDevice();

  Zanto::TZANTO_STATUS GetNextCameraProfile(int& index, Zanto::TZANTOCameraProfile* profile);
  Zanto::TZANTO_STATUS setStream(TCameraOutputType type, Zanto::TSurfaceResolution resolution,
                                 int fps);
  // The matching native type with a reference for the caller, or null.
  IMFMediaType* GetMediaTypeFromHWProfile(HWProfile* profile);
  Zanto::TZANTO_STATUS ActivateCurrentHwConfiguration();
  void PrintMediaTypeToLog();
  Zanto::TZANTO_STATUS startStream();
  Zanto::TZANTO_STATUS stopStream();
  Zanto::TZANTO_STATUS FlushAndWait();

  Zanto::TZANTO_STATUS QueryProperty(Zanto::Property property, float& value);
  Zanto::TZANTO_STATUS QueryPropertyAuto(Zanto::Property property, bool& isAuto, float& value);
  Zanto::TZANTO_STATUS SetProperty(Zanto::Property property, float value);
  Zanto::TZANTO_STATUS SetPropertyAuto(Zanto::Property property, bool isAuto, float value);
  Zanto::TZANTO_STATUS QueryPropertyInfo(Zanto::Property property, Zanto::RangeF32& range,
                                         float& step, float& defaultValue, bool& autoCapable);
  Zanto::TZANTO_STATUS QueryPropertyInfoCamCtrl(tagCameraControlProperty property,
                                                Zanto::RangeF32& range, float& step,
                                                float& defaultValue, bool& autoCapable);
  Zanto::TZANTO_STATUS QueryPropertyInfoProcAmp(tagVideoProcAmpProperty property,
                                                Zanto::RangeF32& range, float& step,
                                                float& defaultValue, bool& autoCapable);
  Zanto::TZANTO_STATUS QueryPropertyInfoProcAmp(KSPROPERTY_VIDCAP_VIDEOPROCAMP property,
                                                Zanto::RangeF32& range, float& step,
                                                float& defaultValue, bool& autoCapable);

  // Frame rate of a rate range: the larger end in single precision, numerator / denominator in
  // unsigned division; 0 when a denominator is 0.
  static unsigned ChooseFrameRate(UINT32 minNum, UINT32 minDen, UINT32 maxNum, UINT32 maxDen);
  static void MediaSubtypeToDepthFormat(const GUID& subtype, Zanto::TDepthFormat& format,
                                        Zanto::TIntensityAdditionType& intensity);

  bool IsColorDevice() const;
  bool IsDepthDevice() const;  // "Cam DPT" or the depth-device name test

  const Zanto::DeviceInfo& deviceInfo() const { return m_deviceInfo; }
  void SetDeviceInfo(const Zanto::DeviceInfo& info) { m_deviceInfo = info; }
  MediaFoundationHal* hal() const { return m_hal; }
  IMFSourceReader* reader() const { return m_reader.Get(); }
  IMFMediaSource* mediaSource() const { return m_mediaSource.Get(); }
  void* flushEvent() const { return m_flushEvent; }
  SourceReaderCallback* callback() const { return m_callback.Get(); }
  // The part the friendly name names: CamType_Color, CamType_Depth or CamType_NoneOrError.
  TCamType part() const;

  // Puts `reader` (a reference is taken) and a new callback in place of creatDevice's objects.
  void AttachReaderForTesting(IMFSourceReader* reader);
  // The flush wait of a Windows 7 system, for tests of its disconnected-device case.
  void SetWindows7ForTesting(bool windows7) { m_isWindows7 = windows7; }

 private:
  // The native type of stream 0 matching (key subtype, size, rate), with a reference; the last
  // GetNativeMediaType result in *lastResult.
  IMFMediaType* FindNativeType(TCameraOutputType type, Zanto::TSurfaceResolution resolution,
                               int fps, HRESULT* lastResult);
  HWProfile* PartProfile();  // the HAL's profile record of this device's part, or null
  int CameraGeneration();    // 0 = 1.0, 1 = 1.5 (from the camera's device details)

  // Releases the media objects in the order destroyDevice gives.
  void ReleaseMediaObjects();

  MediaFoundationHal* m_hal;  // borrowed
  Zanto::DeviceInfo m_deviceInfo{};
  platform::ComPtr<SourceReaderCallback> m_callback;
  platform::ComPtr<IMFSourceReader> m_reader;
  platform::ComPtr<IAMCameraControl> m_camCtrl;  // colour device only
  platform::ComPtr<IAMVideoProcAmp> m_procAmp;   // colour device only
  platform::ComPtr<IMFMediaSource> m_mediaSource;
  platform::ComPtr<IMFActivate> m_activate;
  platform::ComPtr<IMFAttributes> m_readerAttributes;
  void* m_flushEvent = nullptr;  // manual-reset; set by the callback's OnFlush
  bool m_isWindows7 = false;
};
