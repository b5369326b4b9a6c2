// One client's running stream set on one capture device, as the client holds it
// (IJv3dActiveStream). Making it registers the client with the capture device; from then on the
// device's frames and events are relayed to the client's IJv3dBufferCb. A callback that answers
// anything but S_OK (S_FALSE included) raises, so the pipeline drops the client. Shutdown, or the
// last release of the device's record, ends the client's streams.
//
// Each frame and message is offered to the client for two frame periods of its fastest stream at
// most (a CallLimit): the pipeline offers each frame to its clients in turn, and a client that
// stops answering (stopped, hung) must not hold the others' frames up. An offer not answered in
// time is lost to this client only, and so is every later frame and piece of news (calibration,
// profile list) until the client has answered it; a message that ends the client's reads still
// goes to it, within the same limit. The frame of a late offer stays locked for it meanwhile
// (CJvOfferedBuffer). Each frame goes to the client as a CJvOfferedBuffer of its own, which gives
// back the locks a dead client held.
//
// No lock: the callbacks read only the client's callback reference, fixed at construction, of
// which they hold a copy, and the offer state, whose count is atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "idl/JvServiceQvr.h"
#include "service/common/com_object.h"
#include "service/common/active_stream_client_base.h"
#include "service/common/capture_device_base.h"
#include "service/common/client_request.h"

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

  // How long one offer to a client of these profiles may take: two periods of its fastest
  // stream (30 fps when none says).
  static std::chrono::nanoseconds OfferLimit(const std::vector<nox::ProfileInfo>& profiles);

 private:
  // Shared by the relay's two callbacks and the late answers they wait for.
  struct OfferState {
    std::chrono::nanoseconds limit;
    std::atomic<int> late{0};  // offers sent and not answered in their time
  };

  static void OnFlag(const std::shared_ptr<OfferState>& state, IJv3dBufferCb& cb,
                     _Jv3dBufferFlag flag);
  static void OnBuffer(const std::shared_ptr<OfferState>& state, IJv3dBufferCb& cb,
                       IJv3dBuffer* buffer, _JvSampleMetaData* metaData);

  std::shared_ptr<IJv3dBufferCb> m_bufferCb;
  std::shared_ptr<nox::StreamClientHandler> m_clientHandler;
  std::shared_ptr<nox::ActiveStreamClientBase> m_activeStream;
};
