#include "service/com/jv3d_active_stream.h"

#include "service/common/com_values.h"
#include "service/common/win32_exception.h"
#include "service/libnox/scope_log.h"

CJv3dActiveStream::CJv3dActiveStream(uint64_t clientId, int isAdaptive, int sync,
                                     const VARIANT& profiles,
                                     const std::shared_ptr<IJv3dBufferCb>& bufferCb,
                                     const std::shared_ptr<nox::CaptureDeviceBase>& device,
                                     unsigned int clientPriority)
    : m_bufferCb(bufferCb) {
  // The callbacks hold the client's callback themselves: a delivery that locked the handler just
  // before this object goes still finds it.
  std::shared_ptr<IJv3dBufferCb> cb = m_bufferCb;
  m_clientHandler = std::make_shared<nox::StreamClientHandler>(nox::StreamClientHandler{
      [cb](_Jv3dBufferFlag flag) { OnFlag(*cb, flag); },
      [cb](IJv3dBuffer* buffer, _JvSampleMetaData* metaData) { OnBuffer(*cb, buffer, metaData); }});
  std::vector<nox::ProfileInfo> converted = VariantToProfileSet(profiles);
  nox::StreamStartParameters parameters;
  parameters.adaptiveness = nox::AdaptivenessFromFlag(isAdaptive);
  parameters.priority = static_cast<nox::ClientPriorityType>(clientPriority);
  parameters.handler = m_clientHandler;  // the pipeline never owns it
  parameters.clientId = clientId;
  parameters.profileSet.streams = nox::StreamMaskOf(converted);
  parameters.profileSet.profiles = std::move(converted);
  parameters.profileSet.synced = sync != 0;
  m_activeStream = device->AddClient(parameters);
  nox::ScopeLog scope(
      "CJv3dActiveStream::CJv3dActiveStream(unsigned __int64, int, int, const tagVARIANT &, const "
      "std::shared_ptr<IJv3dBufferCb> &, const std::shared_ptr<nox::CaptureDeviceBase> &, "
      "unsigned int)");
}

CJv3dActiveStream::~CJv3dActiveStream() {
  { nox::ScopeLog scope("CJv3dActiveStream::~CJv3dActiveStream()"); }
  // The client leaves the pipeline (when this was the last hold on its stream) before the
  // state its callbacks read goes.
  m_activeStream.reset();
  m_clientHandler.reset();
  m_bufferCb.reset();
}

HRESULT CJv3dActiveStream::Shutdown() {
  nox::ScopeLog scope("long __stdcall CJv3dActiveStream::Shutdown()");
  return nox::com::SafeExecuteVoid([this] {
    if (m_activeStream) m_activeStream->Shutdown();
  });
}

void CJv3dActiveStream::OnFlag(IJv3dBufferCb& cb, _Jv3dBufferFlag flag) {
  const HRESULT hr = cb.OnServiceMessage(flag);
  if (hr != S_OK) {
    throw kolva::win32::Win32Exception(
        "lambda [](_Jv3dBufferFlag)-><unknown-type>::operator()(_Jv3dBufferFlag)-><unknown-type>",
        static_cast<uint32_t>(hr));
  }
}

void CJv3dActiveStream::OnBuffer(IJv3dBufferCb& cb, IJv3dBuffer* buffer,
                                 _JvSampleMetaData* metaData) {
  const HRESULT hr = cb.OnBufferAvailable(buffer, metaData);
  if (hr != S_OK) {
    throw kolva::win32::Win32Exception(
        "lambda [](IJv3dBuffer *, _JvSampleMetaData *)-><unknown-type>::operator()(IJv3dBuffer *, "
        "_JvSampleMetaData *)-><unknown-type>",
        static_cast<uint32_t>(hr));
  }
}
