/*
 * Plays the driver side of a virtual camera: requests are queued here, and the client fetches
 * them, replies and sends frames through Method. A queued request wakes the client by an event
 * handle, a callback or both. A frame takes two calls, an announcement with size and timestamp and
 * then the bytes, from which the last picture, the frame intervals and optional PNG files come.
 * Install lists the driver as a video input device. State sits behind mutex_, and callbacks and
 * file writing run after it is released.
 */
#include "camsim/vcam.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/dshow/dshow.h"

namespace camsim {
namespace {

constexpr GUID kEventSet = platform::GuidFromText("142C1AC0-072A-11D0-A5D6-28DB04C10001");
constexpr GUID kMethodSet = platform::GuidFromText("142C1AC0-072A-11D0-A5D6-28DB04C10002");
constexpr uint32_t kPinInfo = 2, kProperty = 3, kDisable = 7;
// Returned by calls while the driver is marked lost, and by a device entry whose driver no longer
// exists.
constexpr HRESULT kDeviceGone = HRESULT_FROM_WIN32(1167);  // ERROR_DEVICE_NOT_CONNECTED

// Copies bytes because fields lie at unaligned offsets such as 33. The type of v sets how many
// bytes are written, and the caller must keep offset plus that size within the message.
template <typename T>
void Put(VcamMessage& m, size_t offset, T v) {
  std::memcpy(reinterpret_cast<uint8_t*>(&m) + offset, &v, sizeof(T));
}

// Expects rgb to hold width * height * 3 bytes. The file stays open on success and failure alike;
// closing it is the caller's job.
bool WriteRgbPng(std::FILE* file, uint32_t width, uint32_t height,
                 const std::vector<uint8_t>& rgb) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this setjmp, so a failure in any later png call ends
  // up in this cleanup.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t r = 0; r < height; ++r)
    png_write_row(png, const_cast<png_bytep>(rgb.data() + size_t{r} * width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::mutex g_installedMutex;
// Weak, so being installed does not keep a driver alive; a later Install replaces the earlier
// driver.
std::weak_ptr<VirtualCameraDriver> g_installed;

}  // namespace

// The driver must already be owned by a shared_ptr; without one weak_from_this is empty and the
// source lists no device.
HRESULT VirtualCameraDriver::Install() {
  {
    std::lock_guard<std::mutex> lock(g_installedMutex);
    g_installed = weak_from_this();
  }
  // The source looks up the installed driver each time it runs, so changes of presence and name
  // show in the next enumeration. The two mutexes are taken one after the other, not nested, which
  // leaves no lock order to get wrong.
  return platform::dshow::SetVideoInputSource([] {
    std::shared_ptr<VirtualCameraDriver> driver;
    {
      std::lock_guard<std::mutex> lock(g_installedMutex);
      driver = g_installed.lock();
    }
    std::vector<platform::dshow::VideoInputDevice> devices;
    if (!driver) return devices;
    std::u16string name;
    {
      std::lock_guard<std::mutex> lock(driver->mutex_);
      if (!driver->present_) return devices;
      name = driver->name_;
    }
    // The device entry may outlive the driver, so it holds a weak reference and answers
    // kDeviceGone when asked for a filter too late.
    std::weak_ptr<VirtualCameraDriver> weak = driver;
    devices.push_back({name, [weak](IBaseFilter** filter) -> HRESULT {
                         auto endpoint = weak.lock();
                         if (!endpoint) return kDeviceGone;
                         *filter = platform::ks::CreateVirtualDriverFilter(endpoint);
                         return S_OK;
                       }});
    return devices;
  });
}

void VirtualCameraDriver::Remove() {
  {
    // Cleared before the source is removed, so an enumeration that runs in between finds no driver
    // and returns an empty list.
    std::lock_guard<std::mutex> lock(g_installedMutex);
    g_installed.reset();
  }
  platform::dshow::SetVideoInputSource(nullptr);
}

// True when the value changed; setting the same presence twice returns false the second time.
bool VirtualCameraDriver::SetPresent(bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(present_, present) != present;
}
void VirtualCameraDriver::SetFriendlyName(std::u16string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = std::move(name);
}
void VirtualCameraDriver::SetGetBytes(uint32_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  getBytes_ = bytes;
}
// The result stays in force until replaced; a success code such as S_OK lets the method work
// again. Ids above 4 are ignored.
void VirtualCameraDriver::FailMethod(uint32_t id, HRESULT hr) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (id < 5) methodResult_[id] = hr;
}
void VirtualCameraDriver::FailEvent(HRESULT hr) {
  std::lock_guard<std::mutex> lock(mutex_);
  eventResult_ = hr;
}
// Queue and registrations are kept, and DisableEvent and DisableSignal still work while lost.
void VirtualCameraDriver::SetLost(bool lost) {
  std::lock_guard<std::mutex> lock(mutex_);
  lost_ = lost;
}

uint32_t VirtualCameraDriver::QueuePinRequest(uint32_t fromState, uint32_t toState, uint32_t width,
                                              uint32_t height, int64_t avgTimePerFrame) {
  VcamMessage m;
  m.type = kPinInfo;
  // The fields are packed from byte 33: four of 4 bytes each, then the 8-byte frame time at 49,
  // which ends before byte 57.
  Put(m, 33, fromState);
  Put(m, 37, toState);
  Put(m, 41, width);
  Put(m, 45, height);
  Put(m, 49, avgTimePerFrame);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The size is remembered for decoding frames into a PNG; a request with a zero dimension keeps
    // the previous one.
    if (width && height) {
      width_ = width;
      height_ = height;
    }
    // Without this reset, the first frame of the new stream would record the pause since the last
    // frame of the old one as an interval. It happens before queueing, so the client cannot see
    // the request first.
    stamped_ = false;
    intervals_.clear();
  }
  return QueueMessage(m);
}

uint32_t VirtualCameraDriver::QueueAcquire(uint32_t width, uint32_t height, uint32_t fps) {
  // Frame times are in 100 ns units: 10,000,000 / 60 is cut to 166666. Any rate other than 60 gets
  // the 30 fps value, 333333.
  return QueuePinRequest(4, 1, width, height, fps == 60 ? 166666 : 333333);
}

uint32_t VirtualCameraDriver::QueuePropertyRead(uint32_t propSet, uint32_t propId) {
  VcamMessage m;
  m.type = kProperty;
  m.accessType = 0;
  Put(m, 20, propSet);
  Put(m, 28, propId);
  return QueueMessage(m);
}

// Differs from a read in accessType 1 and two more fields: the mode at byte 24, 1 for automatic
// and 2 otherwise, and the value at byte 32.
uint32_t VirtualCameraDriver::QueuePropertyWrite(uint32_t propSet, uint32_t propId, int32_t value,
                                                 bool automatic) {
  VcamMessage m;
  m.type = kProperty;
  m.accessType = 1;
  Put(m, 20, propSet);
  Put<uint32_t>(m, 24, automatic ? 1 : 2);
  Put(m, 28, propId);
  Put(m, 32, value);
  return QueueMessage(m);
}

uint32_t VirtualCameraDriver::QueueDisable() {
  VcamMessage m;
  m.type = kDisable;
  return QueueMessage(m);
}

uint32_t VirtualCameraDriver::QueueMessage(VcamMessage message) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken under the same lock as the push, so ids follow queue order. The returned id identifies
    // the request.
    message.msgId = nextId_++;
    queue_.push_back(message);
    wake = WakeLocked();
  }
  // Called without the lock: a callback that came straight back into Method would otherwise
  // deadlock on mutex_.
  if (wake) wake();
  return message.msgId;
}

// The caller must hold mutex_. The event is set right here, but the callback is returned as a copy
// to be run after unlocking; it is empty when nothing is queued or no callback is registered.
std::function<void()> VirtualCameraDriver::WakeLocked() {
  if (queue_.empty()) return nullptr;
  if (event_) SetEvent(event_);
  return signal_;
}

// With n = 30, frames 30, 60 and so on are saved; 0 turns saving off. The directory must exist,
// since fopen does not create it.
void VirtualCameraDriver::SaveEvery(std::string dir, uint32_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  saveDir_ = std::move(dir);
  saveEvery_ = n;
}

// One driver for the whole process, created on the first call and kept by the static pointer.
std::shared_ptr<VirtualCameraDriver> VirtualCameraDriver::Served() {
  static const auto driver = std::make_shared<VirtualCameraDriver>();
  return driver;
}

HRESULT VirtualCameraDriver::EnableSignal(const GUID& set, ULONG id, uint64_t key,
                                          std::function<void()> signal) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lost_) return kDeviceGone;
    if (!IsEqualGUID(set, kEventSet) || id != 0) return KS_E_NOT_FOUND;
    if (FAILED(eventResult_)) return eventResult_;
    signalKey_ = key;
    signal_ = std::move(signal);
    // Requests queued before the registration would otherwise go unnoticed until the next one
    // arrived.
    wake = WakeLocked();
  }
  if (wake) wake();
  return S_OK;
}

void VirtualCameraDriver::DisableSignal(uint64_t key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Registering again replaces the callback and its key, so a disable with the older key must not
  // remove the newer callback.
  if (signalKey_ != key) return;
  signalKey_ = 0;
  signal_ = nullptr;
}

bool VirtualCameraDriver::Present() {
  std::lock_guard<std::mutex> lock(mutex_);
  return present_;
}
std::u16string VirtualCameraDriver::FriendlyName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

// Reports the event handle only; a callback set through EnableSignal does not count.
bool VirtualCameraDriver::EventRegistered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return event_ != nullptr;
}
std::vector<VcamMessage> VirtualCameraDriver::Replies() {
  std::lock_guard<std::mutex> lock(mutex_);
  return replies_;
}
std::vector<VcamMessage> VirtualCameraDriver::Panels() {
  std::lock_guard<std::mutex> lock(mutex_);
  return panels_;
}
uint64_t VirtualCameraDriver::FramesReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}
std::vector<uint8_t> VirtualCameraDriver::LastFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastFrame_;
}
uint32_t VirtualCameraDriver::LastAnnouncedSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return announcedSize_;
}
// Takes the lower middle for an even count: 10, 20, 30, 40 gives 20. The values are copied first
// so the selection, which reorders them, runs on a private list outside the lock. Without
// intervals the result is 0.
int64_t VirtualCameraDriver::MedianFrameInterval() {
  std::vector<int64_t> steps;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    steps.assign(intervals_.begin(), intervals_.end());
  }
  if (steps.empty()) return 0;
  const auto middle = steps.begin() + static_cast<std::ptrdiff_t>((steps.size() - 1) / 2);
  std::nth_element(steps.begin(), middle, steps.end());
  return *middle;
}

bool VirtualCameraDriver::SaveLastFramePng(const std::string& path) {
  std::vector<uint8_t> frame;
  uint32_t width = 0, height = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frame = lastFrame_;
    width = width_;
    height = height_;
  }
  // The frame must be exactly two bytes per pixel, so 640 x 480 needs 614400. An odd width is
  // refused because two neighbouring pixels share one pair of colour values.
  if (width == 0 || height == 0 || width % 2 || frame.size() != size_t{width} * height * 2)
    return false;
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  // Four bytes Y0 U Y1 V make two pixels, six bytes of RGB.
  for (size_t i = 0, o = 0; i + 3 < frame.size(); i += 4) {
    const int u = frame[i + 1] - 128, v = frame[i + 3] - 128;
    for (int y : {frame[i] - 16, frame[i + 2] - 16}) {
      // Fixed-point conversion from limited-range YUV, scaled by 256, with 128 added to round.
      // White, Y = 235, gives 298 * 219 + 128 = 65390, and shifting by 8 gives 255; Y = 16 gives
      // 0. Strong colours can leave 0 to 255, hence the clamp.
      const int c = 298 * y;
      rgb[o++] = clamp((c + 409 * v + 128) >> 8);
      rgb[o++] = clamp((c - 100 * u - 208 * v + 128) >> 8);
      rgb[o++] = clamp((c + 516 * u + 128) >> 8);
    }
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = WriteRgbPng(file, width, height, rgb);
  // fclose comes first so the file is closed even when writing failed, and buffered data that
  // cannot be flushed counts as a failure too.
  return std::fclose(file) == 0 && written;
}

// The handle is stored as given, so it must stay open until DisableEvent. A second call replaces
// the first handle.
HRESULT VirtualCameraDriver::EnableEvent(const GUID& set, ULONG id, HANDLE event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lost_) return kDeviceGone;
  if (!IsEqualGUID(set, kEventSet) || id != 0) return KS_E_NOT_FOUND;
  if (FAILED(eventResult_)) return eventResult_;
  event_ = event;
  // Signals at once for requests that were already waiting.
  if (!queue_.empty()) SetEvent(event_);
  return S_OK;
}

HRESULT VirtualCameraDriver::DisableEvent(HANDLE event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (event_ != event) return KS_E_NOT_FOUND;
  event_ = nullptr;
  return S_OK;
}

// Does the work under the lock in MethodLocked, then the follow-up without it: SaveLastFramePng
// locks mutex_ itself and would deadlock inside. A failed save is printed and leaves the method's
// result unchanged.
HRESULT VirtualCameraDriver::Method(const GUID& set, ULONG id, void* data, ULONG length,
                                    ULONG* bytesReturned) {
  std::function<void()> wake;
  std::string savePath;
  const HRESULT hr = MethodLocked(set, id, data, length, bytesReturned, &wake, &savePath);
  if (wake) wake();
  if (!savePath.empty() && !SaveLastFramePng(savePath))
    std::fprintf(stderr, "camsim vcam: could not write %s\n", savePath.c_str());
  return hr;
}

HRESULT VirtualCameraDriver::MethodLocked(const GUID& set, ULONG id, void* data, ULONG length,
                                          ULONG* bytesReturned, std::function<void()>* wake,
                                          std::string* savePath) {
  std::lock_guard<std::mutex> lock(mutex_);
  *bytesReturned = 0;
  if (lost_) return kDeviceGone;
  if (!IsEqualGUID(set, kMethodSet) || id > 4) return KS_E_NOT_FOUND;
  // The id was limited to 4 just above, which keeps this index in range.
  if (FAILED(methodResult_[id])) return methodResult_[id];
  // All but a frame's bytes are one message.
  if (id != 3 && length != sizeof(VcamMessage)) return E_INVALIDARG;
  switch (id) {
    case 0:
      // An empty queue is still a success; the client recognises it by zero bytes returned.
      if (queue_.empty()) return S_OK;
      std::memcpy(data, &queue_.front(), sizeof(VcamMessage));
      // Removed before WakeLocked looks at the queue, so the client is woken again only if more
      // requests remain.
      queue_.pop_front();
      *bytesReturned = sizeof(VcamMessage);
      *wake = WakeLocked();
      return S_OK;
    case 1:
      replies_.push_back(*static_cast<const VcamMessage*>(data));
      return S_OK;
    case 2: {
      // The announcement carries the frame size at byte 24 and the timestamp at byte 32; the data
      // call is checked against this size.
      std::memcpy(&announcedSize_, static_cast<const uint8_t*>(data) + 24, 4);
      std::memcpy(&announcedStamp_, static_cast<const uint8_t*>(data) + 32, 8);
      // A getBytes_ of 0 still answers S_OK, but the frame data that follows is refused.
      frameAnnounced_ = getBytes_ != 0;
      *bytesReturned = getBytes_;
      return S_OK;
    }
    case 3: {
      // Only an announced frame of the announced size is taken; the bytes are copied now.
      if (!frameAnnounced_ || length != announcedSize_) return E_INVALIDARG;
      // One announcement admits one frame; sending the bytes again fails until the next
      // announcement.
      frameAnnounced_ = false;
      const auto* bytes = static_cast<const uint8_t*>(data);
      lastFrame_.assign(bytes, bytes + length);
      ++frames_;
      // A repeated or earlier timestamp adds no interval, yet it becomes the base for the next
      // one. The list keeps the latest 64.
      if (stamped_ && announcedStamp_ > lastStamp_) {
        intervals_.push_back(announcedStamp_ - lastStamp_);
        if (intervals_.size() > 64) intervals_.pop_front();
      }
      stamped_ = true;
      lastStamp_ = announcedStamp_;
      if (saveEvery_ && frames_ % saveEvery_ == 0) {
        char name[32];
        // The name fits for any count: 7 characters, up to 20 digits, 4 for the extension and the
        // terminator make 32.
        std::snprintf(name, sizeof(name), "/frame_%06llu.png",
                      static_cast<unsigned long long>(frames_));
        *savePath = saveDir_ + name;
      }
      return S_OK;
    }
    case 4:
      panels_.push_back(*static_cast<const VcamMessage*>(data));
      return S_OK;
  }
  return KS_E_NOT_FOUND;
}

}  // namespace camsim
