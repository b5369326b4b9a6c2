// One client's running stream set on one capture device, as the client holds it
// (IJv3dActiveStream). Making it registers the client with the capture device; from then on the
// device's frames and events are relayed to the client's IJv3dBufferCb. A callback that answers
// anything but S_OK (S_FALSE included) raises, so the pipeline drops the client. Shutdown, or the
// last release of the device's record, ends the client's streams.
//
// No lock: the callbacks read only the client's callback reference, fixed at construction, of
// which they hold a copy.
#pragma once

#include <cstdint>
#include <memory>

#include "idl/JvServiceQvr.h"
#include "service/common/com_object.h"
#include "service/libnox/active_stream.h"
#include "service/libnox/capture_device_base.h"
#include "service/libnox/client_request.h"

class CJv3dActiveStream final : public nox::UnknownBase<IJv3dActiveStream, &IID_IJv3dActiveStream> {
 public:
  // Converts the profile set and adds the client; whatever either raises leaves, and no object
  // results.
  CJv3dActiveStream(uint64_t clientId, int isAdaptive, int sync, const VARIANT& profiles,
                    const std::shared_ptr<IJv3dBufferCb>& bufferCb,
                    const std::shared_ptr<nox::CaptureDeviceBase>& device,
                    unsigned int clientPriority);
  ~CJv3dActiveStream() override;

  HRESULT STDMETHODCALLTYPE Shutdown() override;

 private:
  static void OnFlag(IJv3dBufferCb& cb, _Jv3dBufferFlag flag);
  static void OnBuffer(IJv3dBufferCb& cb, IJv3dBuffer* buffer, _JvSampleMetaData* metaData);

  std::shared_ptr<IJv3dBufferCb> m_bufferCb;
  std::shared_ptr<nox::StreamClientHandler> m_clientHandler;
  std::shared_ptr<nox::ActiveStreamClientBase> m_activeStream;
};
