#include "service/libnox_client/buffer_proxy.h"

#include <limits>

#include "platform/com/oleauto.h"
#include "platform/win32/sections.h"

HRESULT BufferProxy::Map(IJv3dBuffer* buffer) {
  if (m_view) return S_OK;
  if (!buffer) return E_POINTER;
  LONG id = -1, context = -1;
  BSTR name = nullptr;
  ULONG size = 0, count = 0;
  const HRESULT hr = buffer->GetContext(&id, &context, &name, &size, &count);
  if (FAILED(hr)) {
    SysFreeString(name);
    return hr;
  }
  // The service's description is outside input: an empty pool or one whose length does not
  // fit 32 bits would map a view shorter than the buffers it names.
  const uint64_t length = static_cast<uint64_t>(size) * count;
  if (size == 0 || count == 0 || length > std::numeric_limits<uint32_t>::max() || !name) {
    SysFreeString(name);
    return E_UNEXPECTED;
  }
  m_section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
  SysFreeString(name);
  if (!m_section) return E_FAIL;
  m_view = static_cast<unsigned char*>(
      MapViewOfFile(m_section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(length)));
  if (!m_view) return E_FAIL;
  m_contextId = context;
  m_bufferSize = size;
  m_bufferCount = count;
  return hr;
}

unsigned char* BufferProxy::GetData(int32_t id) const {
  if (!m_view || id < 0 || static_cast<uint32_t>(id) >= m_bufferCount) return nullptr;
  return m_view + static_cast<size_t>(m_bufferSize) * static_cast<uint32_t>(id);
}

void BufferProxy::Unmap() {
  if (m_view) UnmapViewOfFile(m_view);
  if (m_section) CloseHandle(m_section);
  m_view = nullptr;
  m_section = nullptr;
}
