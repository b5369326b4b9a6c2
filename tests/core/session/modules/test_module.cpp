// SDK modules for the session's tests, one source built in several kinds (TM_KIND):
//   1 a 'ZNJV' capture at ordinal 1 only, its iuid set while the library starts (TM_MAJOR.TM_MINOR)
//   2 a chain of two records with merits 100 and 301
//   3 a named record with a wrong signature and a valid one at ordinal 1
//   4 wrong signatures under the name and at ordinal 1
//   5 a 'KR7C' record
// With TM_SCRIPT, kind 1's capture and device follow the TestModuleScript that the module exports
// as TestScript (test_script.h): listed camera, profiles, frames with pixels, device-list calls.
// Every kind exports QVRModuleInit and QVRModuleCleanup, which append "init <name>" and
// "cleanup <name>" to the file named by QVRTEST_EVENTS, and TestLastCreated, the last object made.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/qvr_capture.h"
#include "core/qvr_ids.h"
#include "core/qvr_image.h"
#include "core/qvr_scheduler.h"
#include "core/qvr_session_service.h"
#include "platform/win32/modules.h"
#ifdef TM_SCRIPT
#include "core/qvr_scheduler.h"
#include "tests/core/session/modules/test_script.h"
#endif

#ifdef TM_SCRIPT
#include "sdkmodule/qvrcamera_nox_m410/client_priority.h"
#endif

namespace {

using DLLExportTable = QVRSessionService::DLLExportTable;

// Set by Create on each call and handed out by TestLastCreated. It holds no reference of its own,
// so it is good only while somebody else keeps the object alive.
QVRBase* g_lastCreated = nullptr;

#ifndef TM_MAJOR
// TM_MINOR gets its default only together with TM_MAJOR, so a build that sets TM_MAJOR has to set
// TM_MINOR too.
#define TM_MAJOR 1
#define TM_MINOR 0
#endif

// A frame as the device writes it: size, format, stream and time stamp, no pixels.
class TestImage : public QVRAddRefImpl<QVRBaseImpl<QVRImage>> {
 public:
  TestImage(ImageInfo info, int32_t stream, int64_t timeStamp)
      : info_(info), stream_(stream), timeStamp_(timeStamp) {}
  ImageInfo QueryInfo() override { return info_; }
  int64_t QueryTimeStamp() override { return timeStamp_; }
  int32_t QueryStreamType() override { return stream_; }
  int32_t QueryOptions() override { return 0; }
  void SetTimeStamp(int64_t timeStamp) override { timeStamp_ = timeStamp; }
  void SetStreamType(int32_t stream) override { stream_ = stream; }
  void SetOptions(int32_t) override {}
  // With no pixels behind the frame, every call that would copy, move or map them answers -1.
  qvrStatus CopyImage(QVRImage*) override { return -1; }
  qvrStatus ExportData(ImageData*, int32_t) override { return -1; }
  qvrStatus ImportData(ImageData*, int32_t) override { return -1; }
  qvrStatus AcquireAccess(Access, PixelFormat, int, ImageData*) override { return -1; }
  qvrStatus ReleaseAccess(ImageData*) override { return -1; }

 private:
  ImageInfo info_;
  int32_t stream_;
  int64_t timeStamp_;
};

// One M410 device with colour and depth: properties kept in memory (defaults 10 + id % 5,
// automatic-capable below 5), and stream reads completed through the session's scheduler.
class TestDevice : public QVRAddRefImpl<QVRBaseImpl<QVRCapture::Device>> {
 public:
  explicit TestDevice(QVRSchedulerService* scheduler) : scheduler_(scheduler) {}
  qvrStatus QueryDeviceInfo(QVRCapture::DeviceInfo* info) override {
    *info = {};
    info->model = QVRCapture::DEVICE_MODEL_M410;
    info->streams = QVRCapture::STREAM_TYPE_COLOR | QVRCapture::STREAM_TYPE_DEPTH;
    return 0;
  }
  QVRProjection* CreateProjection() override { return nullptr; }
  int QueryStreamProfileSetNum(QVRCapture::StreamType) override { return 0; }
  qvrStatus QueryStreamProfileSet(QVRCapture::StreamType, int, StreamProfileSet*) override {
    return -3;
  }
  int IsStreamProfileSetValid(StreamProfileSet*) override { return 0; }
  qvrStatus SetStreamProfileSet(StreamProfileSet*) override { return -1; }
  // Colour 64x48 RGB32 and depth 32x24 frames, one every 1/30 s in 100-ns units; the sample's
  // images are the outputs and the frames are there at once.
  qvrStatus ReadStreamsAsync(QVRCapture::StreamType streams, QVRCapture::Sample* sample,
                             QVRSyncPoint** sp) override {
    // Checked before anything is written, so a refused call leaves the sample as it was.
    if (!scheduler_ || !sp || !sample) return -101;
    // Has to come before the mask check below, which accepts colour and depth bits only.
    if (streams == QVRCapture::STREAM_TYPE_ANY) {
      streams = static_cast<QVRCapture::StreamType>(QVRCapture::STREAM_TYPE_COLOR |
                                                    QVRCapture::STREAM_TYPE_DEPTH);
    }
    if (streams & ~(QVRCapture::STREAM_TYPE_COLOR | QVRCapture::STREAM_TYPE_DEPTH)) return -2;
    *sample = {};
    // The count goes up first, so the first read is stamped 333333 and the second 666666. Both
    // images of one read carry the same stamp.
    const int64_t timeStamp = ++frames_ * 333333;
    void* outputs[2] = {};
    int n = 0;
    // The outputs are packed while the sample's places are fixed: a read of depth alone has its
    // image in images[1] but in outputs[0], with n at 1.
    if (streams & QVRCapture::STREAM_TYPE_COLOR) {
      sample->images[0] = new (std::nothrow) TestImage({64, 48, QVRImage::PIXEL_FORMAT_RGB32, 0},
                                                       QVRCapture::STREAM_TYPE_COLOR, timeStamp);
      outputs[n++] = sample->images[0];
    }
    if (streams & QVRCapture::STREAM_TYPE_DEPTH) {
      sample->images[1] = new (std::nothrow) TestImage({32, 24, QVRImage::PIXEL_FORMAT_DEPTH, 0},
                                                       QVRCapture::STREAM_TYPE_DEPTH, timeStamp);
      outputs[n++] = sample->images[1];
    }
    // The images carry -302 while the read is under way. Both ways out from here set them back to
    // 0.
    scheduler_->MarkOutputs(n, outputs, -302);
    if (scheduler_->CreateSyncPoint(n, outputs, sp) < 0) {
      scheduler_->MarkOutputs(n, outputs, 0);
      // The caller gets an error and no sync point, so the images are released here, and their
      // pointers cleared so that the sample does not keep released images.
      for (QVRImage*& image : sample->images) {
        if (image) image->Release();
        image = nullptr;
      }
      return -102;
    }
    auto* signal =
        static_cast<QVRSyncPointService*>((*sp)->QueryInstance(QVRSyncPointService::CUID));
    // Signalled before the return, so the caller receives a sync point that is already complete.
    // The outputs are set to 0 only after it.
    signal->SignalSyncPoint(0);
    scheduler_->MarkOutputs(n, outputs, 0);
    return 0;
  }
  qvrStatus QueryProperty(Property p, float* value) override {
    // A slot may exist only because SetPropertyAuto made it. Its valueSet is then false and the
    // default is still the answer, for example 12 for property 7 (10 + 7 % 5).
    Slot* slot = Find(p);
    *value = slot && slot->valueSet ? slot->value : Default(p);
    return 0;
  }
  qvrStatus SetPropertyAuto(Property p, int ifauto) override {
    // Adds the slot when the property is new, so this fails only once 64 other properties are
    // stored. The stored value is left alone.
    Slot* slot = Find(p, true);
    if (!slot) return -102;
    slot->automatic = ifauto;
    return 0;
  }
  qvrStatus SetProperty(Property p, float value) override {
    Slot* slot = Find(p, true);
    if (!slot) return -102;
    slot->value = value;
    // Marks the value as given, so that a stored 0 is not taken for a missing one.
    slot->valueSet = true;
    return 0;
  }
  qvrStatus QueryPropertyInfo(Property p, PropertyInfo* info) override {
    *info = {};
    info->defaultValue = Default(p);
    info->isAutoCapable = p < 5;
    return 0;
  }
  qvrStatus QueryPropertyAuto(Property p, int* ifauto) override {
    // Looks up without adding, so a query never uses up a slot. A property that was never set
    // reads as not automatic.
    Slot* slot = Find(p);
    *ifauto = slot ? slot->automatic : 0;
    return 0;
  }
  // Modules before 1.3 have no reset of their own.
  void ResetProperties(QVRCapture::StreamType) override { ++resets; }
  void RestorePropertiesUponFocus() override { ++restores; }

  // Calls of ResetProperties and RestorePropertiesUponFocus. Neither call changes a stored
  // property, so the counts are their only trace.
  int resets = 0;
  int restores = 0;

 private:
  // Plain storage: library-unique symbols (as std::map brings) would keep the module loaded.
  struct Slot {
    Property property;
    float value;
    bool valueSet;
    int automatic;
  };
  // Searches the used slots in order, and with `add` appends a cleared one. Null means not found,
  // or no room left to add. Slots are never moved or removed, so a returned pointer stays good for
  // the life of the device.
  Slot* Find(Property p, bool add = false) {
    for (int i = 0; i < used_; ++i) {
      if (slots_[i].property == p) return &slots_[i];
    }
    if (!add || used_ == kSlots) return nullptr;
    slots_[used_] = {p, 0, false, 0};
    return &slots_[used_++];
  }
  static float Default(Property p) { return 10.0f + static_cast<float>(p % 5); }
  static constexpr int kSlots = 64;
  QVRSchedulerService* scheduler_;
  int64_t frames_ = 0;
  Slot slots_[kSlots] = {};
  int used_ = 0;
};

// Lists one device at index 0. Each CreateDevice makes a separate TestDevice, so properties set on
// one are not seen on another.
class TestCapture : public QVRAddRefImpl<QVRBaseImpl<QVRCapture>> {
 public:
  explicit TestCapture(QVRSchedulerService* scheduler) : scheduler_(scheduler) {}
  int QueryDeviceNum() override { return 1; }
  qvrStatus QueryDeviceInfo(int index, DeviceInfo* info) override {
    if (index != 0 || !info) return -2;
    // A temporary device gives the answer, so the listing and a created device cannot disagree.
    return TestDevice(scheduler_).QueryDeviceInfo(info);
  }
  Device* CreateDevice(int index) override {
    return index == 0 ? new (std::nothrow) TestDevice(scheduler_) : nullptr;
  }
  // Only modules of 1.4 and later tell about device-list changes.
  qvrStatus SubscribeHandler(Handler*) override { return TM_MINOR >= 4 ? 0 : -1; }
  // Neither call stores the handler, so an accepted subscription brings no callback. Only TM_MINOR
  // is compared: a 2.0 module would refuse as 1.3 does.
  qvrStatus UnsubscribeHandler(Handler*) override { return TM_MINOR >= 4 ? 0 : -1; }

 private:
  QVRSchedulerService* scheduler_;
};

#ifdef TM_SCRIPT
// The one record that the images, devices and captures of this module all read and write. Only its
// atomic fields may change while another thread is calling in; the plain ones have to be set
// beforehand.
TestModuleScript g_script;

// A scripted frame: its own plane of pitch x height bytes, filled with TestModulePixel.
class ScriptImage : public QVRAddRefImpl<QVRBaseImpl2<QVRImage, QVRImageService>> {
 public:
  ScriptImage(int32_t stream, int64_t timeStamp) : stream_(stream), timeStamp_(timeStamp) {
    // The format is copied when the frame is made, so a later change to the script affects later
    // frames only.
    info_ = {g_script.frameWidth, g_script.frameHeight,
             static_cast<PixelFormat>(g_script.frameFormat), 0};
    bpp_ = g_script.bytesPerPixel;
    pitch_ = g_script.pitch;
    // Multiplied in 64 bits so that large script values do not overflow an int. A negative height
    // counts as 0, and a size of 0 or less leaves the plane null.
    const int64_t bytes = static_cast<int64_t>(pitch_) * (info_.height > 0 ? info_.height : 0);
    size_ = bytes > 0 ? static_cast<size_t>(bytes) : 0;
    plane_ = size_ ? new (std::nothrow) uint8_t[size_] : nullptr;
    for (int y = 0; plane_ && y < info_.height; ++y) {
      // Runs over the whole pitch, so padding after the last pixel is filled too. Dividing by bpp_
      // gives all bytes of a pixel one value: with 4 bytes per pixel, bytes 4 to 7 are x = 1, and
      // at y = 0 and stamp 1000 each holds 1003 mod 256 = 235.
      for (int x = 0; x < pitch_; ++x) {
        plane_[static_cast<size_t>(y) * pitch_ + x] =
            TestModulePixel(bpp_ > 0 ? x / bpp_ : x, y, timeStamp_);
      }
    }
    // Paired with the destructor, and counted even when the plane could not be allocated, so a
    // test sees 0 again once every frame has been released.
    ++g_script.imagesAlive;
  }
  ~ScriptImage() override {
    delete[] plane_;
    --g_script.imagesAlive;
  }
  QVRBase* QueryInstance(int cuid) override {
    // Hides just the service interface; the object still works as a plain image.
    if (cuid == QVRImageService::CUID && g_script.noImageService) return nullptr;
    return QVRAddRefImpl::QueryInstance(cuid);
  }
  ImageInfo QueryInfo() override { return info_; }
  int64_t QueryTimeStamp() override { return timeStamp_; }
  int32_t QueryStreamType() override { return stream_; }
  int32_t QueryOptions() override { return 0; }
  void SetTimeStamp(int64_t timeStamp) override { timeStamp_ = timeStamp; }
  void SetStreamType(int32_t stream) override { stream_ = stream; }
  void SetOptions(int32_t) override {}
  qvrStatus CopyImage(QVRImage*) override { return -1; }
  qvrStatus ExportData(ImageData*, int32_t) override { return -1; }
  qvrStatus ImportData(ImageData*, int32_t) override { return -1; }
  qvrStatus AcquireAccess(Access, PixelFormat, int, ImageData* data) override {
    // A scripted failure returns before the caller's data is touched.
    if (g_script.accessStatus < 0) return g_script.accessStatus;
    *data = {};
    // The format asked for is not looked at: the caller gets the frame's own format and a pointer
    // straight into its plane, which lasts only as long as the image does.
    data->format = info_.format;
    data->pitches[0] = pitch_;
    data->planes[0] = plane_;
    ++accesses_;
    return 0;
  }
  qvrStatus ReleaseAccess(ImageData*) override {
    --accesses_;
    return 0;
  }
  qvrStatus ReInit(int32_t, ImageInfo*, ImageData*, int32_t) override { return -1; }
  qvrStatus InvalidateData() override { return -1; }
  qvrStatus Reserved4() override { return 0; }
  qvrStatus DetachMemory(void*) override { return -1; }
  int32_t QueryPlaneInfo(PlaneInfo* planes) override {
    // The planes may be null when the caller wants only the count.
    if (planes) {
      *planes = {};
      planes->planes[0] = {info_.width, info_.height, bpp_};
    }
    return 1;
  }
  int32_t QueryRefCount() override { return RefCount(); }

 private:
  ImageInfo info_;
  int32_t stream_;
  int64_t timeStamp_;
  int32_t bpp_;
  int32_t pitch_;
  size_t size_;
  uint8_t* plane_;
  int accesses_ = 0;
};

// Equality is exact, both ends of the rate included, so a profile asking for 30 does not match one
// offering 29.97. Other fields are not compared.
bool SameProfile(const QVRCapture::Device::StreamProfile& a,
                 const QVRCapture::Device::StreamProfile& b) {
  return a.imageInfo.width == b.imageInfo.width && a.imageInfo.height == b.imageInfo.height &&
         a.imageInfo.format == b.imageInfo.format && a.frameRate.max == b.frameRate.max &&
         a.frameRate.min == b.frameRate.min;
}

void FillInfo(QVRCapture::DeviceInfo* info) {
  *info = {};
  // Each 16-bit unit is stored low byte first, the name in bytes 0 to 511 and the identifier in
  // bytes 512 to 1023. 'C' becomes 0x43, 0x00. A field with all 256 units in use ends without a
  // terminator.
  for (int i = 0; i < 256; ++i) {
    info->description[2 * i] = static_cast<uint8_t>(g_script.name[i] & 0xFF);
    info->description[2 * i + 1] = static_cast<uint8_t>(g_script.name[i] >> 8);
    info->description[512 + 2 * i] = static_cast<uint8_t>(g_script.identifier[i] & 0xFF);
    info->description[512 + 2 * i + 1] = static_cast<uint8_t>(g_script.identifier[i] >> 8);
  }
  info->model = g_script.model;
  info->streams = g_script.streams;
  const int32_t index = g_script.deviceIndex;
  // Written by byte offset, so it depends on the layout of DeviceInfo and must change along with
  // it. It has to follow the clearing above, which would wipe it.
  std::memcpy(reinterpret_cast<uint8_t*>(info) + 1060, &index, sizeof(index));
}

// Lives as a member of its device and is not counted by itself. The priority is kept in the
// script, so all devices of the module share one value.
class ScriptPriority : public QVRBaseImpl<nox::IClientPriority> {
 public:
  int QueryPriority() override { return g_script.priority; }
  qvrStatus SetPriority(int priority) override {
    g_script.priority = priority;
    return 0;
  }
};

// Follows the script at each call and writes back what it was asked, so a test can change the
// answers while the device is in use. Only the frame count belongs to the device itself.
class ScriptDevice : public QVRAddRefImpl<QVRBaseImpl<QVRCapture::Device>> {
 public:
  explicit ScriptDevice(QVRSchedulerService* scheduler) : scheduler_(scheduler) {
    ++g_script.devicesCreated;
    ++g_script.devicesAlive;
  }
  ~ScriptDevice() override { --g_script.devicesAlive; }
  QVRBase* QueryInstance(int cuid) override {
    // Points into this device, so it must not be used after the device is gone.
    if (cuid == nox::IClientPriority::CUID) return &priority_;
    return QVRAddRefImpl::QueryInstance(cuid);
  }
  qvrStatus QueryDeviceInfo(QVRCapture::DeviceInfo* info) override {
    FillInfo(info);
    return 0;
  }
  QVRProjection* CreateProjection() override { return nullptr; }
  int QueryStreamProfileSetNum(QVRCapture::StreamType) override { return g_script.setCount; }
  qvrStatus QueryStreamProfileSet(QVRCapture::StreamType, int index,
                                  StreamProfileSet* profiles) override {
    // The last test guards the array: with setCount at 6, index 3 is still served and index 4
    // gives -3.
    if (index < 0 || index >= g_script.setCount || index >= 4) return -3;
    *profiles = g_script.sets[index];
    return 0;
  }
  int IsStreamProfileSetValid(StreamProfileSet* profiles) override {
    if (g_script.acceptAll) return 1;
    for (int p = 0; p < 8; ++p) {
      const auto& asked = profiles->profiles[p];
      // A profile with both rates 0 asks for nothing, so a set made only of such profiles is
      // valid.
      if (asked.frameRate.min == 0 && asked.frameRate.max == 0) continue;
      bool found = false;
      // Each stream is matched by itself, so a request may take stream 0 from sets[0] and stream 1
      // from sets[2] and still pass.
      for (int i = 0; i < g_script.setCount && i < 4 && !found; ++i) {
        found = SameProfile(asked, g_script.sets[i].profiles[p]);
      }
      if (!found) return 0;
    }
    return 1;
  }
  qvrStatus SetStreamProfileSet(StreamProfileSet* profiles) override {
    // The call and its profiles are recorded even when applyStatus makes it fail.
    ++g_script.applies;
    g_script.applied = *profiles;
    return g_script.applyStatus;
  }
  qvrStatus ReadStreamsAsync(QVRCapture::StreamType streams, QVRCapture::Sample* sample,
                             QVRSyncPoint** sp) override {
    // Counted before any check, so failed reads count as well.
    ++g_script.reads;
    if (g_script.readStatus < 0) return g_script.readStatus;
    if (!scheduler_ || !sp || !sample) return -101;
    *sample = {};
    void* outputs[8] = {};
    int n = 0;
    // Stamps rise by one per read from the script's value: 1000, 1001 and so on. The count is the
    // device's own, so a new device starts again at the script's value.
    const int64_t stamp = g_script.timeStamp + frames_++;
    // The bit number is the place in the sample. A mask of 5 fills images[0] and images[2], which
    // become outputs[0] and outputs[1].
    for (int bit = 0; bit < 8; ++bit) {
      static constexpr int kTypes[8] = {1, 2, 4, 8, 16, 32, 64, 128};
      if (!(streams & kTypes[bit])) continue;
      sample->images[bit] = new (std::nothrow) ScriptImage(kTypes[bit], stamp);
      outputs[n++] = sample->images[bit];
    }
    if (scheduler_->CreateSyncPoint(n, outputs, sp) < 0) {
      for (QVRImage*& image : sample->images) {
        if (image) image->Release();
        image = nullptr;
      }
      return -102;
    }
    // When stalled, the caller still gets 0 and a sync point, but it stays unsignalled. Otherwise
    // syncStatus can report a failure through the sync point although the read itself succeeded.
    if (!g_script.stall) {
      auto* signal =
          static_cast<QVRSyncPointService*>((*sp)->QueryInstance(QVRSyncPointService::CUID));
      signal->SignalSyncPoint(g_script.syncStatus);
    }
    return 0;
  }
  qvrStatus QueryProperty(Property p, float* value) override {
    *value = 0;
    // Goes backwards so that the latest write of a property wins. The count can pass the 256 kept
    // entries: at 300 calls the search starts at 299 and skips down to 255. A property without an
    // entry reads as 0.
    for (int i = g_script.propertyCalls - 1; i >= 0; --i) {
      if (i < 256 && g_script.properties[i] == p) {
        *value = g_script.values[i];
        break;
      }
    }
    return 0;
  }
  qvrStatus SetPropertyAuto(Property, int) override { return 0; }
  qvrStatus SetProperty(Property p, float value) override {
    // The atomic increment gives each call its own entry. Calls past 256 are counted but not kept.
    const int at = g_script.propertyCalls++;
    if (at < 256) {
      g_script.properties[at] = p;
      g_script.values[at] = value;
    }
    return 0;
  }
  qvrStatus QueryPropertyInfo(Property, PropertyInfo* info) override {
    *info = {};
    return 0;
  }
  qvrStatus QueryPropertyAuto(Property, int* ifauto) override {
    *ifauto = 0;
    return 0;
  }
  void ResetProperties(QVRCapture::StreamType) override {}
  void RestorePropertiesUponFocus() override {}

 private:
  QVRSchedulerService* scheduler_;
  ScriptPriority priority_;
  int64_t frames_ = 0;
};

// Shared by every capture of the module, so one TestFireDeviceListChanged reaches all subscribers.
// No reference is held: a handler has to unsubscribe before it is destroyed.
QVRCapture::Handler* g_handlers[8] = {};

class ScriptCapture : public QVRAddRefImpl<QVRBaseImpl<QVRCapture>> {
 public:
  explicit ScriptCapture(QVRSchedulerService* scheduler) : scheduler_(scheduler) {}
  // Read anew at each call, so a test can take the camera away and bring it back while the capture
  // lives. Devices already created are not affected.
  int QueryDeviceNum() override { return g_script.present ? 1 : 0; }
  qvrStatus QueryDeviceInfo(int index, DeviceInfo* info) override {
    if (!info) return -2;
    if (index != 0 || !g_script.present) return -3;
    FillInfo(info);
    return 0;
  }
  Device* CreateDevice(int index) override {
    return index == 0 && g_script.present ? new (std::nothrow) ScriptDevice(scheduler_) : nullptr;
  }
  qvrStatus SubscribeHandler(Handler* handler) override {
    // Takes the first free place. A handler subscribed twice holds two places, is called twice and
    // has to unsubscribe twice. With all eight in use the answer is -1.
    for (QVRCapture::Handler*& slot : g_handlers) {
      if (!slot) {
        slot = handler;
        ++g_script.handlers;
        return 0;
      }
    }
    return -1;
  }
  qvrStatus UnsubscribeHandler(Handler* handler) override {
    for (QVRCapture::Handler*& slot : g_handlers) {
      if (slot == handler) {
        slot = nullptr;
        --g_script.handlers;
        return 0;
      }
    }
    return -3;
  }

 private:
  QVRSchedulerService* scheduler_;
};
#endif

// Opens and closes the file for every line, so the line is written out before the module can be
// unloaded, and several modules can append to one file. Without the variable, or if the file does
// not open, nothing is recorded.
void Event(const char* what) {
  if (const char* path = std::getenv("QVRTEST_EVENTS")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s %s\n", what, TM_NAME);
      std::fclose(f);
    }
  }
}

// Every record in this source points here, so both records of kind 2 and the one of kind 5 make
// the same capture class. Which class that is depends on TM_SCRIPT alone.
qvrStatus Create(QVRSession*, QVRSchedulerService* scheduler, QVRAccelerator*, DLLExportTable*, int,
                 QVRBase** instance) {
  if (!instance) return -101;
#ifdef TM_SCRIPT
  *instance = g_lastCreated = new (std::nothrow) ScriptCapture(scheduler);
#else
  *instance = g_lastCreated = new (std::nothrow) TestCapture(scheduler);
#endif
  return 0;
}

// Starts from a zeroed record, which supplies the null next link and the terminator of the name;
// the name therefore has to be shorter than its field. Kinds 3 and 4 pass their own suid to get a
// wrong signature.
DLLExportTable Record(uint32_t iuid, int16_t major, int16_t minor, int32_t merit,
                      const char16_t* name, int32_t suid = QVRSessionService::kSuid) {
  DLLExportTable r{};
  r.createFunc = &Create;
  r.suid = suid;
  r.desc.group = 4;
  r.desc.subgroup = 2;
  r.desc.iuid = iuid;
  r.desc.version = {major, minor};
  r.desc.merit = merit;
  r.desc.vendor = 0x7A3C;
  r.desc.cuids[0] = static_cast<uint32_t>(QVRCapture::CUID);
  for (int i = 0; name[i]; ++i) r.desc.friendlyName[i] = name[i];
  return r;
}

#if TM_KIND == 2
// Not exported, so it is reached only through the first record's next link. That record stores
// just its address.
DLLExportTable g_second =
    Record(qvr::FourCharacterCode('C', 'H', 'N', '2'), 1, 0, 301, u"Chain 301");
#endif

}  // namespace

extern "C" {
// C linkage and default visibility keep the plain name findable in the loaded library.
__attribute__((visibility("default"))) void QVRModuleInit() { Event("init"); }
__attribute__((visibility("default"))) void QVRModuleCleanup() { Event("cleanup"); }
// Adds no reference, so the caller must not release what it gets.
__attribute__((visibility("default"))) QVRBase* TestLastCreated() { return g_lastCreated; }
#ifdef TM_SCRIPT
__attribute__((visibility("default"))) TestModuleScript* TestScript() { return &g_script; }
// Calls the handlers one after another on the caller's thread and returns when the last is done.
// No lock guards the list, so no other thread may subscribe or unsubscribe meanwhile.
__attribute__((visibility("default"))) void TestFireDeviceListChanged() {
  for (QVRCapture::Handler* handler : g_handlers) {
    if (handler) handler->OnDeviceListChanged();
  }
}
#endif

#if TM_KIND == 1
// Ordinal 1 only, as the camera module exports its record; the id is set while the library
// starts.
DLLExportTable g_record = Record(0, TM_MAJOR, TM_MINOR, 100, u"Test capture");
// After the record's own initialisation (same unit, in order).
static const bool g_iuidSet = (g_record.desc.iuid = kZantoImplementationId, true);
#elif TM_KIND == 2
// The higher merit sits second in the chain, so picking by merit and picking by chain order give
// different records.
__attribute__((visibility("default"))) DLLExportTable QVRDLLExportTable = [] {
  DLLExportTable r = Record(qvr::FourCharacterCode('C', 'H', 'N', '1'), 1, 0, 100, u"Chain 100");
  r.next = &g_second;
  return r;
}();
// Lets the ordinal table at the end name g_record in every kind; here the name and ordinal 1 lead
// to the same record.
#define g_record QVRDLLExportTable
#elif TM_KIND == 3
// The iuid shows which record was taken: BAD1 for the one under the name, ORD1 for the one at
// ordinal 1.
__attribute__((visibility("default"))) DLLExportTable QVRDLLExportTable =
    Record(qvr::FourCharacterCode('B', 'A', 'D', '1'), 1, 0, 50, u"Named", 0);
DLLExportTable g_record =
    Record(qvr::FourCharacterCode('O', 'R', 'D', '1'), 1, 0, 50, u"By ordinal");
#elif TM_KIND == 4
__attribute__((visibility("default"))) DLLExportTable QVRDLLExportTable =
    Record(qvr::FourCharacterCode('B', 'A', 'D', '1'), 1, 0, 50, u"Named", 0);
// A different wrong signature from the named record's 0, so two distinct bad values are covered.
DLLExportTable g_record =
    Record(qvr::FourCharacterCode('B', 'A', 'D', '2'), 1, 0, 50, u"Bad", 0x1234);
#elif TM_KIND == 5
__attribute__((visibility("default"))) DLLExportTable QVRDLLExportTable =
    Record(kKr7ImplementationId, 1, 0, 60, u"KR7 camera");
#define g_record QVRDLLExportTable
#endif
}

// Stays after the kinds above, since each of them defines g_record. The table holds the record's
// address and not a copy, so the iuid that kind 1 sets during start-up is seen through it.
TS_EXPORT_ORDINALS({1, "Record", reinterpret_cast<void*>(&g_record)});
