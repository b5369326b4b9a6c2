// StreamsHandlerFSM: the stream state machine of one camera of the older library. It keeps one
// state value saying which camera part has a registered stream and which streams, owns the
// camera's colour stream, depth stream or synchronised pair and its face-mode controller, and
// runs every stream and property operation of the camera against the slot's in-use protocol:
// opening and closing parts, registration, frame orders and releases, camera profiles, the
// dynamic depth frame rate, and the property cache with the property operations.
//
// Threads: API threads call the operations; states are read and written under the camera mutex
// (recursive; WaitUntilNotInUse hands it over locked), and the mutex is released around every
// long hardware call (open, close, set profile), the part being marked in use meanwhile. The
// sample entries take no lock: each runs in a delivery of the gate (DeliveryGate) for its part and
// reads the stream pointers atomically. A close first turns new deliveries of its parts away and
// waits for those in progress (the importer's image callback among them) at most
// kCallbackWaitMs: still running then, the close fails with zantoTimeOut and changes nothing;
// from inside such a callback it fails at once with zantoNotSupported. A stream is deleted only
// after that wait and after its part has been closed (its reader flushed), so no sample is on its
// way into it.
//
// Made by the camera slot with its camera index, its HandlerHost and a StreamMaker, both of which
// outlive it. It owns its streams and the face-mode controller.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "hwlib/base/stream_callbacks.h"
#include "hwlib/legacy/base/zanto_types.h"
#include "hwlib/legacy/processors/face_mode_controller.h"
#include "hwlib/legacy/handler/handler_stream.h"
#include "hwlib/streams/handler/delivery_gate.h"

class HandlerHost;
class ZANTOHal;

namespace zanto_property {
template <typename Fsm>
struct PropertyChecks;
}

class StreamsHandlerFSM {
  // The property checks both generations share (hwlib/base/property_checks.h) use the queries.
  friend struct zanto_property::PropertyChecks<StreamsHandlerFSM>;

 public:
  // What is set up on the camera and what streams; 4 is never entered.
  enum State : unsigned {
    kIdle = 0,            // nothing registered
    kDepthSet = 1,        // depth profile set
    kColorSet = 2,        // colour profile set
    kBothSet = 3,         // both profiles set
    kDepthStreaming = 5,  // depth streaming
    kDepthStreamingColorSet = 6,
    kColorStreaming = 7,  // colour streaming
    kColorStreamingDepthSet = 8,
    kBothStreaming = 9,
  };

  // How long a close waits for the image callbacks in progress on its parts: the flush limit of a
  // part's reader.
  static constexpr uint64_t kCallbackWaitMs = 5000;

  StreamsHandlerFSM(int cameraIndex, HandlerHost& host, StreamMaker& maker);
  // Deletes the depth, colour and synchronised streams and the face-mode controller once no
  // delivery is in progress. A callback still running after kCallbackWaitMs keeps the streams
  // (they are left behind, not freed under it).
  ~StreamsHandlerFSM();
  StreamsHandlerFSM(const StreamsHandlerFSM&) = delete;
  StreamsHandlerFSM& operator=(const StreamsHandlerFSM&) = delete;

  // --- Parts (streams_handler_fsm.cpp) --------------------------------------------------------
  // Opens the part to check the firmware, closes it again and fills the property cache.
  TZANTO_STATUS InitCamera(TStreamType type);
  // Closes the part (the flag goes to the HAL) and deletes its streams. zantoNotSupported at once
  // from inside a delivery of a part it closes; zantoTimeOut when a callback of its parts still
  // runs after kCallbackWaitMs. Either failure leaves the part and its streams as they were.
  TZANTO_STATUS CloseCamera(TStreamType type, bool immediate);
  TZANTO_STATUS IsProperFWVersion();
  // The device manager's report that the part stopped: it is closed and no longer streams.
  void OnDepthStreamClosed();
  void OnColorStreamClosed();

  unsigned GetState();
  bool IsDepthRegistered();
  bool IsColorRegistered();
  bool IsDepthStreaming();
  bool IsColorStreaming();
  // The width of the colour (0) or depth (1) stream a video device feeds; 0 without one.
  int GetStreamWidth(int device);
  // The profile of the depth (colour) or synchronised stream, under the camera mutex;
  // zantoFailure while neither is registered.
  TZANTO_STATUS GetDepthStreamProfile(TZANTOStreamProfile& profile);
  TZANTO_STATUS GetColorStreamProfile(TZANTOStreamProfile& profile);

  // --- Registration and frames (stream_registration.cpp, stream_frames.cpp) --------------------
  TZANTO_STATUS RegisterStream(Zanto::ImageCallback imageCallback,
                               Zanto::MemoryInitCallback memoryInitCallback,
                               Zanto::GetBufferCallback getBufferCallback,
                               Zanto::FreeBufferCallback freeBufferCallback,
                               TZANTOStreamProfile profile, int& handle);
  TZANTO_STATUS UnRegisterStream(int handle);
  // With the camera mutex held: the state after closing the part, and its streams deleted.
  TZANTO_STATUS PerformUnRegisterStream(TStreamType type);
  // One more frame of the stream; the first order starts its part.
  TZANTO_STATUS GetFrame(int handle);
  TZANTO_STATUS ReleaseFrame(TZANTOStreamWrapper* wrapper);
  // A raw sample of the depth (colour) part, from the reader thread, handed to the part's stream
  // (else the synchronised stream) as it came. Takes no lock: the stream keeps its own orders.
  void OnDepthSample(const VideoSample& sample);
  void OnColorSample(const VideoSample& sample);

  TZANTO_STATUS CheckInternalUsageInRegisterStream(const TZANTOStreamProfile& profile);
  // 0 while restricted abilities are open; otherwise 1170 for the internal formats.
  TZANTO_STATUS IsDepthProfileAvailableToUser(TDepthFormat format);
  TZANTO_STATUS IsColorProfileAvailableToUser(TColorFormat format);
  void OpenRestrictedAbilities() { m_restrictedAbilitiesOpen.store(true); }
  bool RestrictedAbilitiesOpen() const { return m_restrictedAbilitiesOpen.load(); }

  // --- Camera profiles and the dynamic depth rate (camera_profiles.cpp, dynamic_fps.cpp) -------
  int GetNumberOfCameraProfiles();  // -1 on failure
  TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile* list);
  TZANTO_STATUS SetDynamicFps(int rate);
  DynamicFpsData GetCurrDynamicFpsData();
  int DynamicFps() const { return m_dynamicFps.load(); }

  // --- Properties (property_cache.cpp, property_operations.cpp, property_snapshots.cpp) --------
  TZANTO_STATUS QueryProperty(Property property, float& value);
  TZANTO_STATUS QueryPropertyAuto(Property property, bool& isAuto, float& value);
  TZANTO_STATUS SetProperty(Property property, float value);
  TZANTO_STATUS SetPropertyAuto(Property property, bool isAuto, float value);
  TZANTO_STATUS QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                  float& defaultValue, bool& autoCapable);
  TZANTO_STATUS ReadAllProperties(AllProperties& all);
  TZANTO_STATUS WriteAllProperties(AllProperties all);
  // Fills the cache once; InitCamera calls it last.
  TZANTO_STATUS InitializeAllPropertiesCache();
  bool IsPropertiesCacheInitialized();

  bool IrLem() const { return m_irLem.load(); }
  FaceModeController& FaceMode() { return *m_faceMode; }
  int CameraIndex() const { return m_cameraIndex; }

 private:
  // --- Part helpers
  void UnlockCamera();
  ZANTOHal* Hal();
  // Marks the part in use, releases the camera mutex, closes the part on the HAL (flag false)
  // and marks it not in use.
  TZANTO_STATUS ClosePartOnHal(TStreamType type);
  // With the camera mutex held; releases it. Closes depth then colour unless they stream.
  void CloseIdleParts(TZANTO_STATUS& colorClose, TZANTO_STATUS& depthClose);
  // Opens both parts with the mutex held; 1400/1410 pass when `tolerate` and the device record
  // marks the part not connected.
  TZANTO_STATUS OpenBothParts(bool tolerate);
  bool IsToleratedOpenFailure(TZANTO_STATUS status);
  Stream* FindStream(int handle);
  Stream* DepthOrSyncStream();
  TZANTO_STATUS AddStream(const StreamSetup& setup);
  TZANTO_STATUS RemoveStreams(TStreamType type);
  // The gate parts whose deliveries a close of `type` must wait for: a synchronised pair is
  // delivered on either part's thread.
  unsigned GatedParts(TStreamType type) const;

  // --- Property helpers
  // Runs `work` with the property's part open and the camera mutex held, then closes what does
  // not stream. Nested calls run inside the outer call's open part. `refuse`, asked once the
  // parts are idle and before anything opens, turns the call away with 1010.
  TZANTO_STATUS InPropertyFrame(Property property, int failureLine,
                                const std::function<TZANTO_STATUS(ZANTOHal&)>& work,
                                bool (*refuse)(StreamsHandlerFSM&) = nullptr);
  TZANTO_STATUS UploadPropertyInfo(Property property, RangeF32& range, float& step,
                                   float& defaultValue, bool& autoCapable);
  TZANTO_STATUS QueryPropertyInfoFromHal(Property property, RangeF32& range, float& step,
                                         float& defaultValue, bool& autoCapable);
  TZANTO_STATUS CheckIfPropertyIsAutoCapable(Property property, bool& autoCapable);
  TZANTO_STATUS CheckIfPropertyIsAuto(Property property, bool& isAuto);
  TZANTO_STATUS CheckIfPropertyIsManual(Property property, bool& isAuto);
  TZANTO_STATUS CheckIfPropertyInRange(Property property, float value);
  TZANTO_STATUS ReadPropertiesInfoFromCache(AllProperties& all);
  TZANTO_STATUS ReadAllPropertiesValueFromHal(AllProperties& all);
  TZANTO_STATUS CheckAllPropertiesValuesInRange(const AllProperties& all);
  TZANTO_STATUS WriteAllPropertiesFromHal(const AllProperties& all);
  TZANTO_STATUS SetPropertyInfo(const TPropertyEntry& entry);

  AllProperties m_propertiesCache;              // guarded by the camera mutex
  bool m_isPropertiesCacheInitialized = false;  // set once, never cleared
  std::atomic<bool> m_irLem{false};
  unsigned m_state = kIdle;    // guarded by the camera mutex
  int m_nextStreamHandle = 1;  // guarded by the camera mutex
  // Owned; written under the camera mutex, read by the sample threads without it.
  std::atomic<Stream*> m_colorStream{nullptr};
  std::atomic<Stream*> m_depthStream{nullptr};
  std::atomic<Stream*> m_syncStream{nullptr};
  int m_cameraIndex;
  std::atomic<bool> m_restrictedAbilitiesOpen{false};
  std::atomic<int> m_dynamicFps{0};
  std::unique_ptr<FaceModeController> m_faceMode;
  int m_propertyFrameDepth = 0;  // guarded by the camera mutex: property frames open right now
  int m_lastProfileCount = -1;   // guarded by the camera mutex: the count last handed out

  HandlerHost& m_host;
  StreamMaker& m_maker;
  // Heap-held: left behind with the streams when a callback outlives the handler's wait.
  std::unique_ptr<zanto_streams::DeliveryGate> m_gate =
      std::make_unique<zanto_streams::DeliveryGate>();
};
