// Attribute stores, media types, memory buffers and samples of the Media Foundation stand-in.
#include <algorithm>

#include "platform/mf/mf_internal.h"
#include "platform/video/video_wire.h"

namespace platform::mf {
namespace {

// Adds nothing; it exists because the base's constructor is protected.
class Attributes final : public AttributesObject<IMFAttributes> {};

class MediaType final : public AttributesObject<IMFMediaType> {
 public:
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override {
    return GetGUID(MF_MT_MAJOR_TYPE, major);
  }
};

// One contiguous block; a 2-D view when made with a pitch.
class MemoryBuffer final : public ComObject<MemoryBuffer, IMFMediaBuffer, IMF2DBuffer> {
 public:
  // The block starts zeroed with a current length of 0: the caller fills it and then calls
  // SetCurrentLength.
  MemoryBuffer(DWORD maxLength, LONG pitch) : data_(maxLength), length_(maxLength), pitch_(pitch) {}
  // The initializers depend on the members' declaration order: data_ takes the vector first, then
  // length_ is read from data_, then current_ from length_. The buffer counts as full from the
  // start.
  MemoryBuffer(std::vector<uint8_t>&& data, LONG pitch)
      : data_(std::move(data)),
        length_(static_cast<DWORD>(data_.size())),
        current_(length_),
        pitch_(pitch) {}
  // A view of `length` bytes from `offset` of a block it keeps.
  MemoryBuffer(std::vector<uint8_t>&& block, size_t offset, DWORD length, LONG pitch)
      : data_(std::move(block)),
        offset_(offset),
        length_(length),
        current_(length),
        pitch_(pitch) {}

  // Locking counts but does not exclude: several holders may have the pointer at once. The pointer
  // stays valid for the buffer's life, since data_ is never resized.
  HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override {
    if (!buffer) return E_POINTER;
    *buffer = data_.data() + offset_;
    if (maxLength) *maxLength = length_;
    if (currentLength) *currentLength = current_;
    locks_.fetch_add(1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override {
    int before = locks_.load();
    // Lowers the count without letting it pass below 0. A failed exchange reloads `before`, so the
    // loop retries with the current value. With one lock, `before` is 1, the count becomes 0 and
    // S_OK is returned; a second Unlock reads 0, skips the loop and fails.
    while (before > 0 && !locks_.compare_exchange_weak(before, before - 1)) {
    }
    return before > 0 ? S_OK : HRESULT_FROM_WIN32(158);  // ERROR_NOT_LOCKED
  }
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = current_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override {
    // The limit is the length of the view, not of the block behind it.
    if (length > length_) return E_INVALIDARG;
    current_ = length;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maxLength) override {
    if (!maxLength) return E_POINTER;
    *maxLength = length_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) override {
    if (!scanline0 || !pitch) return E_POINTER;
    // Buffers made with pitch 0 still answer for IMF2DBuffer, but refuse here.
    if (pitch_ <= 0) return E_NOTIMPL;
    *scanline0 = data_.data() + offset_;
    *pitch = pitch_;
    locks_.fetch_add(1);
    return S_OK;
  }
  // Lock and Lock2D share one count, so either unlock call balances either lock.
  HRESULT STDMETHODCALLTYPE Unlock2D() override { return Unlock(); }
  HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) override {
    if (!scanline0 || !pitch) return E_POINTER;
    // The pointer is given only while some lock is held, whichever of the two kinds it is.
    if (locks_.load() == 0) return HRESULT_FROM_WIN32(158);
    *scanline0 = data_.data() + offset_;
    *pitch = pitch_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) override {
    if (!contiguous) return E_POINTER;
    *contiguous = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) override {
    return GetCurrentLength(length);
  }

 private:
  std::vector<uint8_t> data_;
  size_t offset_ = 0;
  DWORD length_ = 0;
  DWORD current_ = 0;
  LONG pitch_;
  std::atomic<int> locks_{0};
};

// Holds a time and an ordered list of buffers, each with a reference of its own. One mutex covers
// both, apart from the attribute store, which locks itself.
class Sample final : public AttributesObject<IMFSample> {
 public:
  HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) override {
    if (!time) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *time = time_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) override {
    std::lock_guard<std::mutex> lock(mutex_);
    time_ = time;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *count = static_cast<DWORD>(buffers_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
    if (!buffer) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // The temporary ComPtr below adds a reference and Detach hands it to the caller, so the sample
    // keeps its own.
    if (index >= buffers_.size()) return E_INVALIDARG;
    *buffer = ComPtr<IMFMediaBuffer>(buffers_[index]).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
    if (!buffer) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (buffers_.empty()) return E_UNEXPECTED;
    // A single buffer is returned as it is, with its pitch and any spare capacity.
    if (buffers_.size() == 1) {
      *buffer = ComPtr<IMFMediaBuffer>(buffers_[0]).Detach();
      return S_OK;
    }
    std::vector<uint8_t> joined;
    for (auto& b : buffers_) {
      BYTE* data = nullptr;
      DWORD current = 0;
      // A failure here leaves the sample's list as it was, because the buffers are replaced only
      // after all of them have been copied.
      if (FAILED(b->Lock(&data, nullptr, &current))) return E_FAIL;
      // Only the current bytes are taken, not the capacity: buffers filled to 100 and 50 bytes
      // join into 150.
      joined.insert(joined.end(), data, data + current);
      b->Unlock();
    }
    // Pitch 0: the merged buffer has no 2-D view, even if its parts had one.
    auto merged = ComPtr<IMFMediaBuffer>::Attach(new MemoryBuffer(std::move(joined), 0));
    buffers_.clear();
    // The copy in the list is the sample's reference; the Detach below gives the other to the
    // caller.
    buffers_.push_back(merged);
    *buffer = merged.Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) override {
    if (!buffer) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    buffers_.emplace_back(buffer);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) override {
    if (!length) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    DWORD total = 0;
    for (auto& b : buffers_) {
      // Preset to 0, so a buffer that fails without writing a length adds nothing to the total.
      DWORD current = 0;
      b->GetCurrentLength(&current);
      total += current;
    }
    *length = total;
    return S_OK;
  }

 private:
  std::mutex mutex_;  // guards time_ and buffers_
  LONGLONG time_ = 0;
  std::vector<ComPtr<IMFMediaBuffer>> buffers_;
};

// MFStartup calls not yet matched by MFShutdown.
std::atomic<int> g_startups{0};

}  // namespace

// Turns one listed type into a video media type whose nominal frame rate is the top of its range:
// with a range from 5/1 to 30/1, MF_MT_FRAME_RATE is 30/1.
HRESULT CreateMediaTypeFor(const MediaTypeInfo& info, IMFMediaType** type) {
  if (!type) return E_POINTER;
  auto t = ComPtr<IMFMediaType>::Attach(new MediaType);
  t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  t->SetGUID(MF_MT_SUBTYPE, info.subtype);
  MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, info.width, info.height);
  MFSetAttributeRatio(t.Get(), MF_MT_FRAME_RATE_RANGE_MIN, info.rateMinNum, info.rateMinDen);
  MFSetAttributeRatio(t.Get(), MF_MT_FRAME_RATE_RANGE_MAX, info.rateMaxNum, info.rateMaxDen);
  MFSetAttributeRatio(t.Get(), MF_MT_FRAME_RATE, info.rateMaxNum, info.rateMaxDen);
  t->SetUINT32(MF_MT_SAMPLE_SIZE, info.frameBytes);
  // Set only when the camera reported it, so a reader can tell a missing attribute from one with
  // value 0.
  if (info.hasTypeAttribute) t->SetUINT32(kTypeAttribute, info.typeAttribute);
  *type = t.Detach();
  return S_OK;
}

// The reads below follow the reply's layout field by field, so their order is the protocol. The
// result is built in a local, and *info is untouched unless the whole reply parses.
HRESULT OpenFunction(device::Connection& connection, const std::string& path, FunctionInfo* info) {
  device::WireWriter w;
  w.Str(path);
  device::Reply reply =
      connection.CallFeature(video_wire::kVideoService, video_wire::kOpenFunction, w.data());
  if (reply.status != 0) return ReplyHresult(reply);
  device::WireReader r(reply.body);
  FunctionInfo f;
  f.path = path;
  f.interfaceNumber = r.U32();
  f.generation = r.U32();
  f.friendlyName = Utf8ToUtf16(r.Str());
  f.hasUvcControls = r.U8() != 0;
  f.hasPassThroughTransform = r.U8() != 0;
  uint32_t n = r.U32();
  // The r.ok() test ends the loop at the first read past the body, so a count larger than the data
  // cannot keep it running.
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    MediaTypeInfo t;
    // A block of another size leaves the subtype all zero, and the entry is still kept.
    auto guid = r.Block();
    // The GUID travels as a 16-byte block in memory order.
    if (guid.size() == sizeof(GUID)) std::memcpy(&t.subtype, guid.data(), sizeof(GUID));
    t.width = r.U32();
    t.height = r.U32();
    t.rateMinNum = r.U32();
    t.rateMinDen = r.U32();
    t.rateMaxNum = r.U32();
    t.rateMaxDen = r.U32();
    t.hasTypeAttribute = r.U8() != 0;
    // Present on the wire even when the flag before it is 0; skipping it would shift every later
    // field.
    t.typeAttribute = r.U32();
    t.frameBytes = r.U32();
    f.types.push_back(t);
  }
  if (!r.ok()) return E_UNEXPECTED;
  *info = std::move(f);
  return S_OK;
}

}  // namespace platform::mf

using platform::ComPtr;

HRESULT MFStartup(ULONG version, DWORD) {
  // Only the high word, the SDK version, must match: 0x00020070 gives 2. The low word and the
  // flags are ignored.
  if ((version >> 16) != MF_SDK_VERSION) return E_INVALIDARG;
  platform::mf::g_startups.fetch_add(1);
  return S_OK;
}

HRESULT MFShutdown() {
  int before = platform::mf::g_startups.load();
  // The same guarded decrement as in MemoryBuffer::Unlock, except that a surplus MFShutdown still
  // returns S_OK.
  while (before > 0 && !platform::mf::g_startups.compare_exchange_weak(before, before - 1)) {
  }
  return S_OK;
}

// The initial size is ignored, since the store is a map that grows as needed.
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32) {
  if (!attributes) return E_POINTER;
  *attributes = new platform::mf::Attributes;
  return S_OK;
}

HRESULT MFCreateMediaType(IMFMediaType** type) {
  if (!type) return E_POINTER;
  *type = new platform::mf::MediaType;
  return S_OK;
}

HRESULT MFCreateSample(IMFSample** sample) {
  if (!sample) return E_POINTER;
  *sample = new platform::mf::Sample;
  return S_OK;
}

HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = new platform::mf::MemoryBuffer(maxLength, 0);
  return S_OK;
}

HRESULT MFCreate2DMemoryBuffer(DWORD pitch, DWORD height, IMFMediaBuffer** buffer) {
  if (!buffer) return E_POINTER;
  auto* b = new platform::mf::MemoryBuffer(pitch * height, static_cast<LONG>(pitch));
  // Unlike a plain memory buffer, this one starts with its full size as current length: pitch 3840
  // and height 1080 give 4147200 bytes.
  b->SetCurrentLength(pitch * height);
  *buffer = b;
  return S_OK;
}

HRESULT platform::mf::CreateFrameSample(std::vector<uint8_t>&& block, size_t offset, DWORD length,
                                        LONG pitch, LONGLONG time, IMFSample** sample) {
  if (!sample) return E_POINTER;
  // Written as a subtraction so that offset + length cannot wrap; the first test keeps the
  // subtraction from going below 0. For a block of 100 bytes and offset 40, length 60 passes and
  // 61 is refused. A refused block has not been moved from and is still the caller's.
  if (offset > block.size() || length > block.size() - offset) return E_INVALIDARG;
  auto s = ComPtr<IMFSample>::Attach(new Sample);
  auto buffer =
      ComPtr<IMFMediaBuffer>::Attach(new MemoryBuffer(std::move(block), offset, length, pitch));
  // The sample takes its own reference; the local one goes at return, leaving the sample as the
  // buffer's only owner.
  s->AddBuffer(buffer.Get());
  s->SetSampleTime(time);
  *sample = s.Detach();
  return S_OK;
}
