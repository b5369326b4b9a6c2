// The application's view of one of the service's frame pools: the named section it maps once,
// and where each buffer of the pool starts. One thread uses a proxy.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "idl/JvServiceQvr.h"
#include "platform/win32/windows.h"

class BufferProxy {
 public:
  BufferProxy() = default;
  BufferProxy(const BufferProxy&) = delete;
  BufferProxy& operator=(const BufferProxy&) = delete;
  ~BufferProxy() { Unmap(); }

  // Maps the buffer's pool once: the failed HRESULT of GetContext, E_FAIL for a section that
  // cannot be opened or mapped, E_UNEXPECTED for a pool the service describes as empty or too
  // large to map (count × size past 32 bits); else GetContext's own success code.
  HRESULT Map(IJv3dBuffer* buffer);
  // Maps the pool as described (Map's steps after GetContext): S_OK, E_UNEXPECTED or E_FAIL.
  HRESULT MapPool(const char16_t* name, int32_t context, uint32_t size, uint32_t count);
  // The start of buffer `id`; null while unmapped or for an id outside the pool.
  unsigned char* GetData(int32_t id) const;
  void Unmap();

  int32_t ContextId() const { return m_contextId; }
  uint32_t BufferSize() const { return m_bufferSize; }
  uint32_t BufferCount() const { return m_bufferCount; }

 private:
  int32_t m_contextId = -1;
  HANDLE m_section = nullptr;
  unsigned char* m_view = nullptr;
  uint32_t m_bufferSize = 0;
  uint32_t m_bufferCount = 0;
};

// The pools one client's frames arrive in, each mapped at its first frame and kept mapped for
// the frames after it: a proxy mapped afresh per frame pays a mapping and its page faults every
// frame. A pool is known by its section name (each pool has its own) and the layout it was
// described with. A frame of a stream scope from a new pool retires the pool that scope came
// from before (the service rebuilt the pin), at most kMaxPools stay mapped, and destroying this
// object (with the client's streams) unmaps the rest. Safe for concurrent frames.
class PoolViews {
 public:
  static constexpr size_t kMaxPools = 8;

  struct Frame {
    std::shared_ptr<const BufferProxy> pool;  // keeps the view mapped while the frame is read
    const unsigned char* buffer = nullptr;    // start of the frame's buffer (header included)
    uint32_t size = 0;                        // of the buffer
    std::u16string section;                   // the pool's name
  };

  // The frame's buffer; no buffer when the pool cannot be mapped, the metadata names another
  // pool than the buffer or a buffer id outside it. Describes the buffer (GetContext) each time.
  Frame Find(IJv3dBuffer* buffer, const _JvSampleMetaData& meta);
  size_t Mapped();

 private:
  struct Pool {
    std::u16string name;
    int32_t contextId;
    uint32_t size, count;
    uint32_t scope;
    std::shared_ptr<BufferProxy> proxy;
  };
  std::mutex m_mutex;
  std::vector<Pool> m_pools;  // oldest first
};
