// The simulated virtual camera driver ("vcam"), in-process: a root-enumerated video-input device
// whose filter takes the service's event and five methods, queues the messages a test or person
// gives it, and keeps the replies, the panel and the frames it copied.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ks/virtual_driver.h"

namespace camsim {

// The driver's 532-byte message: type, access, id, data size, status, 512 payload bytes.
struct VcamMessage {
  uint32_t type = 0;
  uint32_t accessType = 0;
  uint32_t msgId = 0;
  uint32_t dataSize = 0;
  int32_t status = 0;
  uint8_t data[512] = {};
};
static_assert(sizeof(VcamMessage) == 532);

class VirtualCameraDriver : public platform::ks::VirtualDriverEndpoint,
                            public std::enable_shared_from_this<VirtualCameraDriver> {
 public:
  static constexpr const char16_t* kFriendlyName =
      u"Kolva(R) Tessaview(TM) 3D Camera Virtual Driver";
  static constexpr const char* kDevicePath = "\\\\?\\ROOT#IMAGE#0000#{vcam}";

  // Lists the driver (while present) among the video-input devices of this process; the caller
  // needs a COM apartment. Remove() takes the listing away.
  HRESULT Install();
  static void Remove();

  // --- scripting ---
  // True when the driver came or went (it was not so already).
  bool SetPresent(bool present);
  void SetFriendlyName(std::u16string name);
  // The next GET answers this many bytes (0: the driver has no buffer).
  void SetGetBytes(uint32_t bytes);
  // Every later call of the method (0-4) fails with `hr`; S_OK serves again.
  void FailMethod(uint32_t id, HRESULT hr);
  void FailEvent(HRESULT hr);
  // A lost device fails every call.
  void SetLost(bool lost);

  uint32_t QueuePinRequest(uint32_t fromState, uint32_t toState, uint32_t width = 0,
                           uint32_t height = 0, int64_t avgTimePerFrame = 0);
  // Acquire at 30 or 60 frames per second by name.
  uint32_t QueueAcquire(uint32_t width, uint32_t height, uint32_t fps);
  uint32_t QueuePropertyRead(uint32_t propSet, uint32_t propId);
  uint32_t QueuePropertyWrite(uint32_t propSet, uint32_t propId, int32_t value, bool automatic);
  uint32_t QueueDisable();
  uint32_t QueueMessage(VcamMessage message);

  // --- records ---
  bool Present();
  std::u16string FriendlyName();
  bool EventRegistered();
  std::vector<VcamMessage> Replies();
  std::vector<VcamMessage> Panels();
  uint64_t FramesReceived();
  std::vector<uint8_t> LastFrame();
  uint32_t LastAnnouncedSize();
  // The median step between the time stamps of frames copied one after the other, over the last
  // 64 steps since the last pin request (0: fewer than two frames), in the frames' stamp units.
  // A frame not taken, or the first frames a service stamps afresh, move it no further.
  int64_t MedianFrameInterval();
  // The last frame copied, as an RGB picture of the size of the last pin request that gave one
  // (YUY2, two bytes a pixel). False without such a frame or when the file cannot be written.
  bool SaveLastFramePng(const std::string& path);
  // From now on every n-th frame copied is also written as "<dir>/frame_<count>.png" (n 0: none).
  void SaveEvery(std::string dir, uint32_t n);

  // The driver that camsim's process serves over its socket (feature "vcam").
  static std::shared_ptr<VirtualCameraDriver> Served();

  // An event of another process: `signal` runs, outside the driver's lock, whenever a message
  // waits; `key` names the registration for DisableSignal.
  HRESULT EnableSignal(const GUID& set, ULONG id, uint64_t key, std::function<void()> signal);
  void DisableSignal(uint64_t key);

  // --- platform::ks::VirtualDriverEndpoint ---
  HRESULT EnableEvent(const GUID& set, ULONG id, HANDLE event) override;
  HRESULT DisableEvent(HANDLE event) override;
  HRESULT Method(const GUID& set, ULONG id, void* data, ULONG length,
                 ULONG* bytesReturned) override;

 private:
  // Sets the event, or signals, when a message waits; with mutex_ held. Returns the signal to
  // run once the lock is released.
  std::function<void()> WakeLocked();
  HRESULT MethodLocked(const GUID& set, ULONG id, void* data, ULONG length, ULONG* bytesReturned,
                       std::function<void()>* wake, std::string* savePath);

  std::mutex mutex_;  // guards everything below
  bool present_ = true;
  bool lost_ = false;
  std::u16string name_ = kFriendlyName;
  uint32_t getBytes_ = sizeof(VcamMessage);
  HRESULT methodResult_[5] = {S_OK, S_OK, S_OK, S_OK, S_OK};
  HRESULT eventResult_ = S_OK;
  HANDLE event_ = nullptr;
  uint64_t signalKey_ = 0;
  std::function<void()> signal_;
  std::string saveDir_;
  uint32_t saveEvery_ = 0;
  uint32_t nextId_ = 1;
  std::deque<VcamMessage> queue_;
  std::vector<VcamMessage> replies_, panels_;
  uint32_t announcedSize_ = 0;
  int64_t announcedStamp_ = 0;
  bool frameAnnounced_ = false;
  bool stamped_ = false;  // lastStamp_ holds the time stamp of the frame copied last
  int64_t lastStamp_ = 0;
  std::deque<int64_t> intervals_;  // the last steps, oldest first
  uint64_t frames_ = 0;
  uint32_t width_ = 0, height_ = 0;  // of the last pin request with a size
  std::vector<uint8_t> lastFrame_;
};

namespace vcam {
// `camsim vcam ...`: scripts the driver camsim serves and shows what it got; nullopt for another
// command.
std::optional<int> RunCommand(int argc, char** argv);
const char* UsageText();
}  // namespace vcam

}  // namespace camsim
