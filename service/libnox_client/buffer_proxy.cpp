/*
 * Maps the service's shared frame sections into this process and finds a frame's bytes in them.
 * BufferProxy holds one mapping; PoolViews keeps several and picks or creates the right one per
 * frame from the buffer's own description. A Frame shares ownership of its proxy, so a pool
 * dropped from the list stays mapped until the last frame reading it is gone.
 */
#include "service/libnox_client/buffer_proxy.h"

#include <algorithm>
#include <limits>

#include "platform/com/oleauto.h"
#include "platform/win32/sections.h"

// Once a view exists the argument is not looked at, so a proxy stays with its first pool until
// Unmap.
HRESULT BufferProxy::Map(IJv3dBuffer* buffer) {
  if (m_view) return S_OK;
  if (!buffer) return E_POINTER;
  LONG id = -1, context = -1;
  BSTR name = nullptr;
  ULONG size = 0, count = 0;
  const HRESULT hr = buffer->GetContext(&id, &context, &name, &size, &count);
  if (FAILED(hr)) {
    // The name is the caller's to free, on the failing path as well.
    SysFreeString(name);
    return hr;
  }
  const HRESULT mapped = MapPool(name, context, size, count);
  SysFreeString(name);
  return FAILED(mapped) ? mapped : hr;
}

HRESULT BufferProxy::MapPool(const char16_t* name, int32_t context, uint32_t size, uint32_t count) {
  if (m_view) return S_OK;
  // The service's description is outside input: an empty pool or one whose length does not
  // fit 32 bits would map a view shorter than the buffers it names.
  const uint64_t length = static_cast<uint64_t>(size) * count;
  if (size == 0 || count == 0 || length > std::numeric_limits<uint32_t>::max() || !name) {
    return E_UNEXPECTED;
  }
  m_section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
  if (!m_section) return E_FAIL;
  m_view = static_cast<unsigned char*>(
      MapViewOfFile(m_section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(length)));
  if (!m_view) return E_FAIL;
  m_contextId = context;
  m_bufferSize = size;
  m_bufferCount = count;
  return S_OK;
}

unsigned char* BufferProxy::GetData(int32_t id) const {
  if (!m_view || id < 0 || static_cast<uint32_t>(id) >= m_bufferCount) return nullptr;
  // Buffers lie end to end: with a size of 4096, buffer 3 starts at byte 12288. The product is
  // taken in size_t.
  return m_view + static_cast<size_t>(m_bufferSize) * static_cast<uint32_t>(id);
}

// Clearing both members makes a second call do nothing and makes GetData return null, although the
// size and count keep their old values.
void BufferProxy::Unmap() {
  if (m_view) UnmapViewOfFile(m_view);
  if (m_section) CloseHandle(m_section);
  m_view = nullptr;
  m_section = nullptr;
}

PoolViews::Frame PoolViews::Find(IJv3dBuffer* buffer, const _JvSampleMetaData& meta) {
  if (!buffer) return {};
  LONG id = -1, context = -1;
  BSTR text = nullptr;
  ULONG size = 0, count = 0;
  const HRESULT hr = buffer->GetContext(&id, &context, &text, &size, &count);
  const std::u16string name = text ? std::u16string(text) : std::u16string();
  SysFreeString(text);
  if (FAILED(hr) || name.empty() || context != meta.ctxId) return {};
  // Held across the mapping too, so two threads bringing the first frames of one pool map it once.
  std::lock_guard<std::mutex> lock(m_mutex);
  auto same = std::find_if(m_pools.begin(), m_pools.end(), [&](const Pool& pool) {
    return pool.name == name && pool.contextId == context && pool.size == size &&
           pool.count == count;
  });
  if (same == m_pools.end()) {
    auto proxy = std::make_shared<BufferProxy>();
    // Mapping comes before any removal, so a pool that cannot be mapped leaves the existing ones
    // in place.
    if (FAILED(proxy->MapPool(name.c_str(), context, size, count))) return {};
    std::erase_if(m_pools, [&](const Pool& pool) { return pool.scope == meta.streamTypeScope; });
    // The front entry is the one added longest ago, not the one least recently used.
    if (m_pools.size() >= kMaxPools) m_pools.erase(m_pools.begin());
    m_pools.push_back({name, context, size, count, meta.streamTypeScope, std::move(proxy)});
    same = m_pools.end() - 1;
  }
  const unsigned char* start = same->proxy->GetData(meta.bufId);
  if (!start) return {};
  return {same->proxy, start, size, name};
}

size_t PoolViews::Mapped() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pools.size();
}
