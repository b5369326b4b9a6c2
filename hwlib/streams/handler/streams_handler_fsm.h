// StreamsHandlerFSM: the stream state machine of one camera. It owns the camera's colour stream,
// depth stream or synchronised pair, keeps one state value saying which of the two camera parts
// has a registered stream and which of them streams, and runs every stream operation of the
// camera against the slot's in-use protocol: opening and closing parts, registration, frame
// orders and releases. The reader threads of the hardware layer push every sample into it.
//
// Threads: API threads call the operations; each reads and writes the state under the camera
// mutex (recursive; WaitUntilNotInUse hands it over locked), and the mutex is released before
// every hardware close (which flushes a reader and can block). The sample entry points take no
// lock: each runs in a delivery of the gate (DeliveryGate) for its part, reads the stream
// pointers atomically, and the streams order their own work. A close first turns new deliveries
// of its parts away and waits for those in progress (the importer's image callback among them)
// at most kCallbackWaitMs: still running then, the close fails with zantoTimeOut and changes
// nothing; from inside such a callback it fails at once with zantoNotSupported. A stream is
// deleted only after that wait and after its part's reader has been flushed, so no sample is then
// on its way in.
//
// The handler is made by the camera slot with the slot's camera index and its StreamHost, which
// outlives it. It owns its streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "hwlib/base/hal_types.h"
#include "hwlib/base/property_records.h"
#include "hwlib/base/stream_formats.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/hal/video/video_sample.h"
#include "hwlib/streams/handler/delivery_gate.h"
#include "hwlib/streams/handler/stream_records.h"

class CompositeZANTOHal;
class Stream;
class StreamHost;

namespace zanto_property {
template <typename Fsm>
struct PropertyChecks;
}

class StreamsHandlerFSM {
  // The property checks both generations share (hwlib/base/property_checks.h) use the queries.
  friend struct zanto_property::PropertyChecks<StreamsHandlerFSM>;

 public:
  // States of the colour and depth parts: nothing registered, registered, streaming.
  enum State : int {
    kNone = 0,                    // colour none, depth none
    kDepthRegistered = 1,         // colour none, depth registered
    kColorRegistered = 2,         // colour registered, depth none
    kBothRegistered = 3,          // both registered (two streams or one pair)
    kDepthStreaming = 5,          // colour none, depth streaming
    kColorRegDepthStreaming = 6,  // colour registered, depth streaming
    kColorStreaming = 7,          // colour streaming, depth none
    kColorStreamingDepthReg = 8,  // colour streaming, depth registered
    kBothStreaming = 9,           // both streaming
  };

  // How long a close waits for the image callbacks in progress on its parts: the flush limit of a
  // part's reader.
  static constexpr uint64_t kCallbackWaitMs = 5000;

  StreamsHandlerFSM(int cameraIndex, StreamHost& host);
  // Deletes the depth stream, the colour stream and the synchronised stream, in this order, once
  // no delivery is in progress. A callback still running after kCallbackWaitMs keeps the streams
  // (they are left behind, not freed under it).
  ~StreamsHandlerFSM();
  StreamsHandlerFSM(const StreamsHandlerFSM&) = delete;
  StreamsHandlerFSM& operator=(const StreamsHandlerFSM&) = delete;

  // --- Opening and closing camera parts -------------------------------------------------------
  Zanto::TZANTO_STATUS InitCamera(Zanto::TStreamType type);
  // Closes the part and unregisters its streams; the exported close starts the part's idle power
  // timer, an unregistration does not. zantoNotSupported at once from inside a delivery of a part
  // it closes; zantoTimeOut when a callback of its parts still runs after kCallbackWaitMs. Either
  // failure leaves the part and its streams as they were.
  Zanto::TZANTO_STATUS CloseCamera(Zanto::TStreamType type, bool startPowerTimer);
  Zanto::TZANTO_STATUS IsProperFWVersion();

  // --- Samples from the reader threads ----------------------------------------------------------
  void OnColorSample(const VideoSample& sample);
  void OnDepthSample(const VideoSample& sample);
  // A frame the device layer dropped before it reached a stream: the part's frame counter shows
  // the gap. Any thread.
  void CountDroppedFrame(TCamType part);

  // --- State queries ----------------------------------------------------------------------------
  int GetState();
  bool IsDepthActive();
  bool IsColorActive();
  bool IsDepthStreaming();
  bool IsColorStreaming();
  bool IsToleratedPartFailure(Zanto::TZANTO_STATUS status);
  // The whole profile of the depth (colour) stream, else of the synchronised stream; 1010 when
  // neither exists. No lock.
  Zanto::TZANTO_STATUS GetDepthStreamProfile(Zanto::TZANTOStreamProfile& profile);
  Zanto::TZANTO_STATUS GetColorStreamProfile(Zanto::TZANTOStreamProfile& profile);
  Zanto::TZANTO_STATUS OpenCameraStreamTimeStamp(Zanto::TStreamType type, int cameraIndex);
  Zanto::TZANTO_STATUS CloseCameraStreamTimeStamp(Zanto::TStreamType type, int cameraIndex);

  // --- Registration and frames ------------------------------------------------------------------
  Zanto::TZANTO_STATUS RegisterStream(Zanto::ImageCallback imageCallback,
                                      Zanto::MemoryInitCallback memoryInitCallback,
                                      Zanto::GetBufferCallback getBufferCallback,
                                      Zanto::FreeBufferCallback freeBufferCallback,
                                      Zanto::TZANTOStreamProfile profile, int& handle);
  Zanto::TZANTO_STATUS AddStream(Zanto::ImageCallback imageCallback,
                                 Zanto::TZANTOStreamProfile profile, int handle,
                                 Zanto::GetBufferCallback getBufferCallback,
                                 Zanto::FreeBufferCallback freeBufferCallback,
                                 Zanto::MemoryInitCallback memoryInitCallback,
                                 Zanto::TZANTOGeneration generation);
  Zanto::TZANTO_STATUS UnRegisterStream(int handle);
  // With the camera mutex held.
  Zanto::TZANTO_STATUS PerformUnRegisterStream(Zanto::TStreamType type);
  Zanto::TZANTO_STATUS RemoveStreams(Zanto::TStreamType type);
  Stream* FindStreamByHandle(int handle);
  // One more frame of the stream; the first order starts its part.
  Zanto::TZANTO_STATUS GetFrame(int handle, bool enableTimeStamps);
  // Hands a delivered wrapper back to the live stream whose pool holds it. A wrapper that no live
  // pool holds (its stream was deleted, or it never was one) is not touched.
  Zanto::TZANTO_STATUS ReleaseFrame(Zanto::TZANTOStreamWrapper* wrapper);

  Zanto::TZANTO_STATUS CheckInternalUsageInRegisterStream(const Zanto::TZANTOStreamProfile& p);
  static Zanto::TZANTO_STATUS IsDepthProfileAvailableToUser(Zanto::TDepthFormat format);
  static Zanto::TZANTO_STATUS IsColorProfileAvailableToUser(Zanto::TColorFormat format);
  Zanto::TZANTO_STATUS CheckProfileForGeneration(const Zanto::TZANTOStreamProfile& profile);
  // With the camera mutex held; returns with it released.
  void ClosePartAfterFailure(Zanto::TStreamType type);

  // --- Camera profiles (camera_profiles.cpp) --------------------------------------------------
  // The number of modes the camera offers importers; -1 on failure.
  int GetNumberOfCameraProfiles();
  // Fills a list of GetNumberOfCameraProfiles() entries: never more entries than the count last
  // returned, so a list sized by it is not overrun when the modes grew since (1190).
  Zanto::TZANTO_STATUS GetListOfCameraProfiles(Zanto::TZANTOCameraProfile* list);

  // --- Properties (stream_properties.cpp, property_cache.cpp) ---------------------------------
  // Each opens the part the property needs and afterwards closes every part that does not stream.
  // Values and auto flags come from the camera; descriptions from the cache, else the camera.
  Zanto::TZANTO_STATUS QueryProperty(Zanto::Property property, float& value);
  Zanto::TZANTO_STATUS QueryPropertyAuto(Zanto::Property property, bool& isAuto, float& value);
  Zanto::TZANTO_STATUS SetProperty(Zanto::Property property, float value);
  Zanto::TZANTO_STATUS SetPropertyAuto(Zanto::Property property, bool isAuto, float value);
  Zanto::TZANTO_STATUS QueryPropertyInfo(Zanto::Property property, Zanto::RangeF32& range,
                                         float& step, float& defaultValue, bool& isAutoCapable);
  // Fills the description cache once; InitCamera calls it last.
  Zanto::TZANTO_STATUS InitializeAllPropertiesCache();
  bool IsPropertySupported(Zanto::Property property);

  // --- Property snapshots (property_snapshots.cpp) --------------------------------------------
  Zanto::TZANTO_STATUS ReadAllProperties(Zanto::AllProperties& all);
  Zanto::TZANTO_STATUS WriteAllProperties(Zanto::AllProperties all);

  // --- Dynamic depth frame rate (dynamic_fps.cpp) ---------------------------------------------
  Zanto::DynamicFpsData GetCurrDynamicFpsData();
  Zanto::TZANTO_STATUS SetDynamicFps(int fps);

  // --- Internal interface
  // -------------------------------------------------------------------------
  void OpenRestrictedAbilities() { m_restrictedAbilitiesOpen = true; }
  bool RestrictedAbilitiesOpened() const { return m_restrictedAbilitiesOpen; }
  bool IrLem() const { return m_irLem; }
  int DynamicFps() const { return m_dynamicFps.load(); }
  int cameraIndex() const { return m_cameraIndex; }

 private:
  // The property half.
  // Runs `work` with the part the property needs open and the camera mutex held, then closes
  // the idle parts; the camera-access frame of every single-property operation.
  Zanto::TZANTO_STATUS InCameraFrame(
      Zanto::Property property,
      const std::function<Zanto::TZANTO_STATUS(CompositeZANTOHal&)>& work);
  // With the camera mutex held; releases it. Marks and closes every part that does not stream;
  // `own` (the operation's status) wins over a failed close.
  Zanto::TZANTO_STATUS ReleaseIdleParts(Zanto::TZANTO_STATUS own);
  // Opens both parts for a camera-wide operation; a part the camera lacks is tolerated when
  // `tolerate`. Returns holding the camera mutex on success only.
  Zanto::TZANTO_STATUS OpenWholeCamera(bool tolerate, const char* failurePrefix);
  Zanto::TZANTO_STATUS ReadPropertyFromHal(Zanto::PropertyInfoStruct& row);
  Zanto::TZANTO_STATUS ReadAllPropertiesFromHal(Zanto::AllProperties& all);
  Zanto::TZANTO_STATUS UploadPropertyInfo(Zanto::Property property, Zanto::RangeF32& range,
                                          float& step, float& defaultValue, bool& isAutoCapable);
  Zanto::TZANTO_STATUS QueryPropertyInfoFromHal(Zanto::Property property, Zanto::RangeF32& range,
                                                float& step, float& defaultValue,
                                                bool& isAutoCapable);
  Zanto::TZANTO_STATUS CheckIfPropertyIsAutoCapable(Zanto::Property property, bool& isAutoCapable);
  Zanto::TZANTO_STATUS CheckIfPropertyIsAuto(Zanto::Property property, bool& isAuto);
  Zanto::TZANTO_STATUS CheckIfPropertyIsManual(Zanto::Property property, bool& isAuto);
  Zanto::TZANTO_STATUS CheckIfPropertyInRange(Zanto::Property property, float value);
  bool RowApplies(const Zanto::PropertyInfoStruct& row);
  Zanto::TZANTO_STATUS ReadPropertiesInfoFromCache(Zanto::AllProperties& all);
  Zanto::TZANTO_STATUS ReadAllPropertiesValueFromHal(Zanto::AllProperties& all);
  Zanto::TZANTO_STATUS CheckAllPropertiesValuesInRange(Zanto::AllProperties all);
  Zanto::TZANTO_STATUS WriteAllPropertiesFromHal(Zanto::AllProperties all);
  Zanto::TZANTO_STATUS SetPropertyInfo(Zanto::PropertyInfoStruct row);

  Zanto::TZANTO_STATUS ReleaseColorPartIfIdle();
  Zanto::TZANTO_STATUS ReleaseDepthPartIfIdle();
  // Marks the part in use, releases the camera mutex, closes the part without its power timer and
  // marks it not in use.
  void ReleasePart(Zanto::TStreamType type);
  Zanto::TZANTO_STATUS RefuseRegistration(Zanto::TStreamType release);
  // The gate parts whose deliveries a close of `type` must wait for: a synchronised pair is
  // delivered on either part's thread.
  unsigned GatedParts(Zanto::TStreamType type) const;
  void UnlockCamera();
  CompositeZANTOHal* Hal();

  Zanto::AllProperties m_propertiesInfoCache;       // guarded by the camera mutex
  bool m_isPropertiesInfoCacheInitialized = false;  // set once, never cleared
  bool m_irLem = false;
  int m_state = kNone;  // guarded by the camera mutex
  int m_nextStreamHandle = 1;
  // Owned; written under the camera mutex, read by the sample threads without it.
  std::atomic<Stream*> m_colorStream{nullptr};
  std::atomic<Stream*> m_depthStream{nullptr};
  std::atomic<Stream*> m_syncStream{nullptr};
  int m_cameraIndex;
  std::atomic<bool> m_restrictedAbilitiesOpen{false};
  std::atomic<int> m_dynamicFps{0};
  std::atomic<int> m_lastProfileCount{-1};  // the last count GetNumberOfCameraProfiles returned

  StreamHost& m_host;
  // Heap-held: left behind with the streams when a callback outlives the handler's wait.
  std::unique_ptr<zanto_streams::DeliveryGate> m_gate =
      std::make_unique<zanto_streams::DeliveryGate>();
};
