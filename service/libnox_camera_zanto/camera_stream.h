// One stream registered with the older camera library: frames arrive on the library's threads in
// memory the stream pin hands out, are stamped on the system clock, handed to the pin and given
// back; the stream also carries its power state.
//
// The library's frames keep the memory they were given when the stream was registered, and it
// writes into a frame's memory again as soon as it has it back (the infrared plane of a fast
// depth stream even goes into the frame reserved next). So a frame whose buffer a client still
// holds is kept from the library until the client lets go; kept frames are looked at again at
// every frame and every frame request.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "hwlib/legacy/api/zanto_dll.h"
#include "hwlib/streams/handler/stream_records.h"
#include "service/common/stream_wrapper.h"
#include "service/libnox_camera_zanto/camera_wrapper.h"

namespace zanto {

class CameraWrapperStream : public nox::IStreamWrapper {
 public:
  // Follows the power state: a depth-side stream changes the camera's depth rate, a colour-only
  // stream drops frames in any state but 0.
  class PowerManager {
   public:
    PowerManager(Zanto::CZANTO_DLL& library, QVRPowerState::State state, const std::string& name,
                 int fullRate, int lowPowerRate, bool depth);
    void SetPowerState(QVRPowerState::State state);
    // The camera's depth rate for the current state; a refusal is a warning.
    void Apply();
    // Once, at the stream's first good frame.
    void ReapplyPowerState();
    QVRPowerState::State State() const { return state_.load(); }

   private:
    void ApplyLocked();
    Zanto::CZANTO_DLL& library_;
    // Orders state changes against each other and against the first frame's re-application.
    std::mutex lock_;
    std::atomic<QVRPowerState::State> state_;
    std::string name_;
    int32_t fullRate_;
    int32_t lowPowerRate_;
    bool depth_;
    bool pending_ = true;
  };

  // Registered with the library on return. Throws std::out_of_range for an empty set,
  // std::invalid_argument for a set the camera has no stream of, and the registration's failure.
  CameraWrapperStream(Zanto::CZANTO_DLL& library, const nox::ProfileSet& profileSet,
                      const nox::StreamCallbacks& callbacks, QVRPowerState::State state,
                      TimeBase& timeBase);
  // Unregisters; never throws.
  ~CameraWrapperStream() override;

  bool ReadStreamAsync() override;
  void SetPowerState(QVRPowerState::State state) override;
  QVRPowerState::State QueryPowerState() override { return power_.State(); }
  void PrepareRelease() override {}
  virtual void NotifyCalibrationUpdated();

  const std::string& Name() const { return name_; }
  bool NeedToDropFrameForPowerManagementSimulation();

  // The library's entries, on its threads.
  static void ImageCallback(Zanto::TZANTOStreamWrapper* frame);
  static void ExternalMemoryInitCallback(void* context, int bytes, int count);
  static void ExternalMemoryGetBufferCallback(void* context, unsigned char** buffer);
  static void ExternalMemoryFreeBufferCallback(void* frame, unsigned char* buffer);

 private:
  void RegisterStream();
  void UnregisterStream();
  void Deliver(Zanto::TZANTOStreamWrapper* frame, bool& givenBack);
  // Gives the library back every kept frame no client holds any more; under frameLock_.
  void GiveBackUnheldLocked(const nox::StreamCallbacks& callbacks);

  struct KeptFrame {
    Zanto::TZANTOStreamWrapper* frame;
    unsigned char* buffer;  // the frame's memory as handed out by the pin
  };

  Zanto::CZANTO_DLL& library_;
  TimeBase& timeBase_;
  int handle_ = -1;
  std::mutex frameLock_;
  std::vector<KeptFrame> kept_;  // guarded by frameLock_; dropped, not given back, at the end
  int32_t dropCounter_ = 1;      // frame thread only
  std::string name_;
  PowerManager power_;
  std::atomic<bool> firstFrame_{true};
};

}  // namespace zanto
