/*
 * Cuts frame buffers as equal slices out of one block, a named shared section or heap memory, and
 * grows by cloning whole pools. GetFreeBuffer looks through the pools for an unlocked buffer and
 * clones the last pool when all are held, up to a limit; FindBuffer leads back from a frame
 * address to its buffer. Locks nest in one order: the outer class, then a pool, then a buffer.
 */
#include "service/libnox/frame_buffer_pool.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "platform/com/rpcdce.h"
#include "platform/win32/security.h"
#include "platform/win32/windows.h"
#include "core/logging/log_utils.h"
#include "service/common/scope_log.h"

namespace {

// Local System, Administrators and interactive users: every camera user maps the section.
constexpr char16_t kPoolSecurity[] = u"D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GA;;;IU)";
// Puts the name in the global kernel namespace, so processes of other sessions can open the
// section.
constexpr char16_t kSectionPrefix[] = u"Global\\";
constexpr char16_t kHeapPoolName[] = u"malloc";

constexpr ULONG kSignedMax = static_cast<ULONG>(std::numeric_limits<int32_t>::max());

// The pin computes sizes from a signed frame size: a frame of 0 bytes or less leaves no frame
// area behind the header, a negative count or size arrives here past the signed range, and a
// section past 32 bits would hold less than the camera writes.
bool ValidLayout(ULONG bufferSize, ULONG count) {
  if (bufferSize <= nox::kFrameHeaderSize || bufferSize > kSignedMax) return false;
  if (count == 0 || count > kSignedMax) return false;
  // Widened before multiplying, or the product could wrap: 2147483647 * 3 is 6442450941 and is
  // refused, while in 32 bits it would become 2147483645 and pass.
  return static_cast<uint64_t>(bufferSize) * count <= std::numeric_limits<uint32_t>::max();
}

// "Global\" + the text of a new UUID; empty on failure.
std::u16string NewSectionName() {
  UUID uuid{};
  if (UuidCreate(&uuid) != RPC_S_OK) return {};
  RPC_WSTR text = nullptr;
  if (UuidToStringW(&uuid, &text) != RPC_S_OK) return {};
  std::u16string name = std::u16string(kSectionPrefix) + text;
  RpcStringFreeW(&text);
  return name;
}

// A new page-file section of `size` bytes under `name`; null on failure, also when the name is
// already taken (its size and owner would be someone else's).
HANDLE CreatePoolSection(const std::u16string& name, ULONG size) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPoolSecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return nullptr;
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  // CreateFileMappingW also succeeds for a name that exists and tells so through the last error
  // alone, so a stale value is cleared first.
  SetLastError(ERROR_SUCCESS);
  HANDLE section =
      CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, size, name.c_str());
  // Read before LocalFree, which may change the last error.
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (section && error == ERROR_ALREADY_EXISTS) {
    CloseHandle(section);
    return nullptr;
  }
  return section;
}

void LogPoolFailure(const char* what, HRESULT hr) {
  TSSDK_LOG(qvrlog::kError, "%s, hr = 0x%x\n", what, static_cast<unsigned>(hr));
}

}  // namespace

CJvBufferPoolQvr::CJvBufferPoolQvr() = default;

CJvBufferPoolQvr::~CJvBufferPoolQvr() { UnInitialize(); }

HRESULT CJvBufferPoolQvr::Initialize(LONG ctxId, ULONG bufferSize, ULONG count, BOOL shared) {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> guard(lock_);
  // A live pool keeps its layout: a second call succeeds without looking at its arguments, until
  // UnInitialize clears base_.
  if (base_) return S_OK;
  if (!ValidLayout(bufferSize, count)) return E_INVALIDARG;
  const ULONG size = bufferSize * count;

  std::u16string name;
  if (shared) {
    name = NewSectionName();
    if (name.empty()) return E_FAIL;
    section_ = CreatePoolSection(name, size);
    if (!section_) return E_FAIL;
    base_ = static_cast<unsigned char*>(MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, size));
    if (!base_) {
      // base_ is still null here, so this just closes the section and leaves the pool ready for
      // another attempt.
      ReleaseLocked();
      return E_FAIL;
    }
    // A fresh section (an existing name is refused above) is all zeros already.
  } else {
    base_ = static_cast<unsigned char*>(std::calloc(size, 1));
    if (!base_) return E_OUTOFMEMORY;
    name = kHeapPoolName;
  }
  name_ = name;

  auto facts = std::make_shared<const nox::FramePoolFacts>(
      nox::FramePoolFacts{ctxId, bufferSize, count, name_});
  buffers_.reserve(count);
  for (ULONG i = 0; i < count; ++i) {
    // Each buffer starts with the one reference that ReleaseLocked gives back. With a bufferSize
    // of 4096, buffer 2 starts at base_ + 8192 and its frame area at base_ + 10304.
    buffers_.push_back(new CJvBufferQvr(static_cast<LONG>(i), facts, base_ + i * bufferSize));
  }
  contextId_ = ctxId;
  count_ = count;
  bufferSize_ = bufferSize;
  return S_OK;
}

HRESULT CJvBufferPoolQvr::UnInitialize() {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> guard(lock_);
  ReleaseLocked();
  return S_OK;
}

void CJvBufferPoolQvr::ReleaseLocked() {
  // Detached first: a buffer a client still holds must not point at memory that goes.
  for (CJvBufferQvr* buffer : buffers_) {
    buffer->Detach();
    buffer->Release();
  }
  buffers_.clear();
  // section_ tells the two kinds of memory apart. The heap branch also takes an uninitialized
  // pool, where freeing null does nothing, so a repeated call changes nothing.
  if (section_) {
    if (base_) UnmapViewOfFile(base_);
    base_ = nullptr;
    CloseHandle(section_);
    section_ = nullptr;
  } else {
    std::free(base_);
    base_ = nullptr;
  }
}

HRESULT CJvBufferPoolQvr::Clone(LONG ctxId, std::unique_ptr<CJvBufferPoolQvr>* out) {
  NOX_SCOPE_LOG();
  if (!out) {
    TSSDK_LOG(qvrlog::kError, "NULL pointer");
    return E_POINTER;
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (!base_) return E_FAIL;
  std::unique_ptr<CJvBufferPoolQvr> clone(new (std::nothrow) CJvBufferPoolQvr);
  if (!clone) {
    LogPoolFailure("Out of memory\n", E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
  }
  // The clone takes over the layout and the kind of memory, but gets its own block and, when
  // shared, its own section name. *out is written after success only.
  const HRESULT hr = clone->Initialize(ctxId, bufferSize_, count_, section_ != nullptr);
  if (FAILED(hr)) {
    LogPoolFailure("Failed to initialize pool\n", hr);
    return hr;
  }
  *out = std::move(clone);
  return S_OK;
}

bool CJvBufferPoolQvr::IsInitialized() {
  std::lock_guard<std::mutex> guard(lock_);
  return base_ != nullptr;
}

LONG CJvBufferPoolQvr::ContextId() {
  std::lock_guard<std::mutex> guard(lock_);
  return contextId_;
}

std::u16string CJvBufferPoolQvr::Name() {
  std::lock_guard<std::mutex> guard(lock_);
  return name_;
}

CJvBufferQvr* CJvBufferPoolQvr::ClaimFreeBuffer() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!base_) return nullptr;
  for (CJvBufferQvr* buffer : buffers_) {
    // The pool's reference, which TryClaim relies on, cannot be released meanwhile, because
    // ReleaseLocked needs lock_ too.
    if (buffer->TryClaim()) return buffer;
  }
  return nullptr;
}

platform::ComPtr<CJvBufferQvr> CJvBufferPoolQvr::BufferOfFrame(const unsigned char* frame) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!base_) return nullptr;
  // In integers: an address of another pool is no pointer into this one.
  const uintptr_t at = reinterpret_cast<uintptr_t>(frame);
  const uintptr_t first = reinterpret_cast<uintptr_t>(base_) + nox::kFrameHeaderSize;
  if (at < first) return nullptr;
  const uintptr_t offset = at - first;
  // With base_ at 100000, a bufferSize of 4096 and a count of 3, first is 102112. Frame 106208
  // gives offset 4096, buffer 1; 106209 leaves a remainder and 114400 gives index 3, so both are
  // refused.
  if (offset % bufferSize_ != 0 || offset / bufferSize_ >= count_) return nullptr;
  return platform::ComPtr<CJvBufferQvr>(buffers_[offset / bufferSize_]);
}

CJvBufferPoolQvrEx::CJvBufferPoolQvrEx(size_t maxPools) : maxPools_(maxPools) {}

CJvBufferPoolQvrEx::~CJvBufferPoolQvrEx() { UnInitialize(); }

HRESULT CJvBufferPoolQvrEx::Initialize(ULONG bufferSize, ULONG count, BOOL shared) {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> guard(lock_);
  // The buffer size alone decides: another count or kind of memory at the same size leaves the
  // running pools as they are.
  if (initialized_ && bufferSize == bufferSize_) {
    TSSDK_LOG(qvrlog::kDebug, "Already initialized at the same size\n");
    return S_OK;
  }
  // Destroying the old pools detaches buffers that clients still hold. If a step below fails,
  // initialized_ stays false and GetFreeBuffer returns null until a later call succeeds.
  pools_.clear();
  initialized_ = false;
  bufferSize_ = bufferSize;
  std::unique_ptr<CJvBufferPoolQvr> pool(new (std::nothrow) CJvBufferPoolQvr);
  if (!pool) {
    LogPoolFailure("Out of memory\n", E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = pool->Initialize(static_cast<LONG>(nextContextId_), bufferSize, count, shared);
  if (FAILED(hr)) {
    LogPoolFailure("Failed to initialize pool\n", hr);
    return hr;
  }
  pools_.push_back(std::move(pool));
  // Advanced after success only and not reset by UnInitialize, so a later pool does not repeat the
  // context id of an earlier one.
  ++nextContextId_;
  initialized_ = true;
  return S_OK;
}

void CJvBufferPoolQvrEx::UnInitialize() {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> guard(lock_);
  pools_.clear();
  initialized_ = false;
}

CJvBufferQvr* CJvBufferPoolQvrEx::GetFreeBuffer() {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> guard(lock_);
  if (!initialized_ || pools_.empty()) return nullptr;
  for (const auto& pool : pools_) {
    if (CJvBufferQvr* buffer = pool->ClaimFreeBuffer()) {
      // A free buffer ends the stall, so the next one is logged again.
      limitReported_ = false;
      return buffer;
    }
  }
  if (pools_.size() >= maxPools_) {
    // Once per stall: the camera asks again for every frame.
    if (!limitReported_) {
      TSSDK_LOG(qvrlog::kWarn, "Pool limit of %u reached: every buffer is still held\n",
                static_cast<unsigned>(maxPools_));
      limitReported_ = true;
    }
    return nullptr;
  }
  std::unique_ptr<CJvBufferPoolQvr> clone;
  if (FAILED(pools_.back()->Clone(static_cast<LONG>(nextContextId_), &clone))) return nullptr;
  pools_.push_back(std::move(clone));
  ++nextContextId_;
  // The clone has at least one buffer and nobody else can reach it while lock_ is held, so its
  // first buffer is free to claim.
  return pools_.back()->ClaimFreeBuffer();
}

platform::ComPtr<CJvBufferQvr> CJvBufferPoolQvrEx::FindBuffer(const unsigned char* frame) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& pool : pools_) {
    if (auto buffer = pool->BufferOfFrame(frame)) return buffer;
  }
  return nullptr;
}

size_t CJvBufferPoolQvrEx::PoolCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return pools_.size();
}
