// The application's view of one of the service's frame pools: the named section it maps once,
// and where each buffer of the pool starts. One thread uses a proxy.
#pragma once

#include <cstdint>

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
