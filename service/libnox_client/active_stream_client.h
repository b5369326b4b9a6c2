// The module's end of one client registered in the service: the frame callback object the
// service delivers frames and messages through, and the active stream that ends the
// registration.
#pragma once

#include <memory>

#include "idl/JvServiceQvr.h"
#include "service/common/com_object.h"
#include "service/common/active_stream_client_base.h"
#include "service/common/client_request.h"
#include "service/libnox_client/com_git_ptr.h"

namespace nox::com {

// Passes each call to the client's handler unchanged; takes no lock (calls for different
// streams may arrive together). A failing or empty handler callback becomes the HRESULT the
// guard maps it to, which makes the service drop the client.
class CJv3dBufferCb final : public UnknownBase<IJv3dBufferCb, &IID_IJv3dBufferCb> {
 public:
  explicit CJv3dBufferCb(std::shared_ptr<StreamClientHandler> handler)
      : m_handler(std::move(handler)) {}
  HRESULT STDMETHODCALLTYPE OnBufferAvailable(IJv3dBuffer* buffer,
                                              _JvSampleMetaData* meta) override;
  HRESULT STDMETHODCALLTYPE OnServiceMessage(_Jv3dBufferFlag flag) override;

 private:
  std::shared_ptr<StreamClientHandler> m_handler;
};

using ActiveStreamGitPtr = CComGitPtr<IJv3dActiveStream, IID_IJv3dActiveStream>;

class ActiveStreamClient final : public ActiveStreamClientBase {
 public:
  ActiveStreamClient(std::shared_ptr<CJv3dBufferCb> callback, ActiveStreamGitPtr stream,
                     AdaptivenessType adaptiveness, ClientPriorityType priority,
                     const ProfileSet& profiles);
  // Shuts the stream down when nobody did; a failure is logged, never thrown.
  ~ActiveStreamClient() override;

 protected:
  void OnShutdown() override;

 private:
  std::shared_ptr<CJv3dBufferCb> m_callback;
  ActiveStreamGitPtr m_stream;
};

}  // namespace nox::com
