#include "service/com/jv3d_active_stream.h"

#include <algorithm>

#include "platform/com/call_limit.h"
#include "service/com/offered_buffer.h"
#include "service/common/com_values.h"
#include "service/common/win32_exception.h"
#include "service/common/scope_log.h"

namespace {

constexpr int kDefaultFps = 30;
constexpr int kOfferPeriods = 2;

// The active stream's scope texts. They are fixed: the service log's readers know each operation
// by them, so they stay as written here whatever this compiler calls the functions.
namespace stream_text {
constexpr const char* kConstructor =
    "CJv3dActiveStream::CJv3dActiveStream(unsigned __int64, int, int, const tagVARIANT &, const "
    "std::shared_ptr<IJv3dBufferCb> &, const std::shared_ptr<nox::CaptureDeviceBase> &, "
    "unsigned int)";
constexpr const char* kDestructor = "CJv3dActiveStream::~CJv3dActiveStream()";
constexpr const char* kShutdown = "long __stdcall CJv3dActiveStream::Shutdown()";
}  // namespace stream_text

// News a client may miss: it can ask again. Every other message ends the client's reads (its
// device lost or busy, its profiles changed, an error).
bool IsNews(_Jv3dBufferFlag flag) {
  return flag == JV_3D_BUFFER_FLAG_CALIB_UPDATE || flag == JV_3D_BUFFER_FLAG_PROFILES_LIST_UPDATE;
}

}  // namespace

std::chrono::nanoseconds CJv3dActiveStream::OfferLimit(
    const std::vector<nox::ProfileInfo>& profiles) {
  int fastest = 0;
  for (const nox::ProfileInfo& profile : profiles) fastest = std::max(fastest, profile.fps);
  if (fastest <= 0) fastest = kDefaultFps;
  return std::chrono::nanoseconds(std::chrono::seconds(kOfferPeriods)) / fastest;
}

CJv3dActiveStream::CJv3dActiveStream(uint64_t clientId, int isAdaptive, int sync,
                                     const VARIANT& profiles,
                                     const std::shared_ptr<IJv3dBufferCb>& bufferCb,
                                     const std::shared_ptr<nox::CaptureDeviceBase>& device,
                                     unsigned int clientPriority)
    : m_bufferCb(bufferCb) {
  // The callbacks hold the client's callback themselves: a delivery that locked the handler just
  // before this object goes still finds it.
  std::shared_ptr<IJv3dBufferCb> cb = m_bufferCb;
  std::vector<nox::ProfileInfo> converted = VariantToProfileSet(profiles);
  auto state = std::make_shared<OfferState>();
  state->limit = OfferLimit(converted);
  m_clientHandler = std::make_shared<nox::StreamClientHandler>(
      nox::StreamClientHandler{[cb, state](_Jv3dBufferFlag flag) { OnFlag(state, *cb, flag); },
                               [cb, state](IJv3dBuffer* buffer, _JvSampleMetaData* metaData) {
                                 OnBuffer(state, *cb, buffer, metaData);
                               }});
  nox::StreamStartParameters parameters;
  parameters.adaptiveness = nox::AdaptivenessFromFlag(isAdaptive);
  parameters.priority = static_cast<nox::ClientPriorityType>(clientPriority);
  parameters.handler = m_clientHandler;  // the pipeline never owns it
  parameters.clientId = clientId;
  parameters.profileSet.streams = nox::StreamMaskOf(converted);
  parameters.profileSet.profiles = std::move(converted);
  parameters.profileSet.synced = sync != 0;
  m_activeStream = device->AddClient(parameters);
  nox::ScopeLog scope(stream_text::kConstructor);
}

CJv3dActiveStream::~CJv3dActiveStream() {
  { nox::ScopeLog scope(stream_text::kDestructor); }
  // The client leaves the pipeline (when this was the last hold on its stream) before the
  // state its callbacks read goes.
  m_activeStream.reset();
  m_clientHandler.reset();
  m_bufferCb.reset();
}

HRESULT CJv3dActiveStream::Shutdown() {
  nox::ScopeLog scope(stream_text::kShutdown);
  return nox::com::SafeExecuteVoid([this] {
    if (m_activeStream) m_activeStream->Shutdown();
  });
}

void CJv3dActiveStream::OnFlag(const std::shared_ptr<OfferState>& state, IJv3dBufferCb& cb,
                               _Jv3dBufferFlag flag) {
  // A client that still owes an answer is not waited for again for news. A message that ends
  // its reads still goes, within the same limit: without it a read the client has pending waits
  // for a frame that never comes (the device's last message, as the service stops, finds a
  // client that is slow to answer its last frame).
  if (IsNews(flag) && state->late.load(std::memory_order_acquire) > 0) return;
  HRESULT hr;
  {
    platform::com::CallLimit limit(state->limit, [state] { state->late.fetch_sub(1); });
    hr = cb.OnServiceMessage(flag);
    if (limit.late()) state->late.fetch_add(1);
  }
  if (hr == RPC_E_TIMEOUT) return;  // not answered in time: lost to this client only
  if (hr != S_OK) {
    throw kolva::win32::Win32Exception(
        "lambda [](_Jv3dBufferFlag)-><unknown-type>::operator()(_Jv3dBufferFlag)-><unknown-type>",
        static_cast<uint32_t>(hr));
  }
}

void CJv3dActiveStream::OnBuffer(const std::shared_ptr<OfferState>& state, IJv3dBufferCb& cb,
                                 IJv3dBuffer* buffer, _JvSampleMetaData* metaData) {
  // A client that still owes an answer to an earlier offer loses this frame, and only it.
  if (state->late.load(std::memory_order_acquire) > 0) return;
  platform::ComPtr<CJvOfferedBuffer> offered;
  if (buffer) offered = platform::ComPtr<CJvOfferedBuffer>::Attach(new CJvOfferedBuffer(buffer));
  HRESULT hr;
  {
    platform::com::CallLimit limit(state->limit, [state] { state->late.fetch_sub(1); });
    hr = cb.OnBufferAvailable(offered.Get(), metaData);
    if (limit.late()) {
      state->late.fetch_add(1);
      if (offered) offered->HoldForLateReader();
    }
  }
  if (hr == RPC_E_TIMEOUT) return;  // not answered in time: lost to this client only
  if (hr != S_OK) {
    throw kolva::win32::Win32Exception(
        "lambda [](IJv3dBuffer *, _JvSampleMetaData *)-><unknown-type>::operator()(IJv3dBuffer *, "
        "_JvSampleMetaData *)-><unknown-type>",
        static_cast<uint32_t>(hr));
  }
}
