// One camera stream as the stream pipeline sees it, and the callbacks through which the camera
// side reaches the stream pin that owns it.
#pragma once

#include <functional>
#include <mutex>

#include "core/qvr_power_state.h"
#include "idl/JvServiceQvr.h"
#include "service/common/image_wrapper.h"
#include "service/common/profile.h"

namespace nox {

struct StreamCallbacks {
  std::function<void(IImageWrapper&)> onImage;           // each good frame
  std::function<void(long)> onFrameFailure;              // an HRESULT per failed frame
  std::function<void(int, int)> onBufferPoolInit;        // bytes of one buffer, buffer count
  std::function<void(unsigned char**)> onBufferNeeded;   // stores a free buffer's address
  std::function<void(unsigned char*)> onFreeBuffer;      // a buffer given back
  std::function<void(_Jv3dBufferFlag)> onCameraMessage;  // a service message for the clients
  // Whether a client still holds the buffer at this frame address (beyond the camera side's own
  // lock). A camera whose frame memory stays with its frames for their life gives a frame back
  // for reuse only once this is false, so a held frame is never written over. Empty: never held.
  std::function<bool(unsigned char*)> isBufferHeld;
};

class IStreamWrapper {
 public:
  IStreamWrapper(const StreamCallbacks& callbacks, const ProfileSet& profileSet)
      : callbacks_(callbacks), profileSet_(profileSet) {}
  virtual ~IStreamWrapper() = default;
  IStreamWrapper(const IStreamWrapper&) = delete;
  IStreamWrapper& operator=(const IStreamWrapper&) = delete;

  // Asks for the next frame; it arrives later through the image callback.
  virtual bool ReadStreamAsync() = 0;
  virtual void SetPowerState(QVRPowerState::State state) = 0;
  virtual QVRPowerState::State QueryPowerState() = 0;
  // Replaces the image callback; an empty function leaves it empty. Safe against frames being
  // delivered at the same time: each delivery works on a copy of the bundle.
  virtual void SetImageCallback(std::function<void(IImageWrapper&)> callback) {
    std::lock_guard<std::mutex> lock(callbacksMutex_);
    callbacks_.onImage = std::move(callback);
  }
  // Called right before the pin drops its last reference to the stream.
  virtual void PrepareRelease() = 0;

 protected:
  // The bundle as it is now, for one call.
  StreamCallbacks Callbacks() const {
    std::lock_guard<std::mutex> lock(callbacksMutex_);
    return callbacks_;
  }
  const ProfileSet& Profiles() const { return profileSet_; }

 private:
  mutable std::mutex callbacksMutex_;
  StreamCallbacks callbacks_;
  ProfileSet profileSet_;
};

}  // namespace nox
