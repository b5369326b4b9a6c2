#include "service/libnox_client/active_stream_client.h"

#include "core/logging/log_utils.h"
#include "service/common/win32_exception.h"

namespace nox::com {

HRESULT CJv3dBufferCb::OnBufferAvailable(IJv3dBuffer* buffer, _JvSampleMetaData* meta) {
  return SafeExecuteVoid([&] { m_handler->bufferCallback(buffer, meta); });
}

HRESULT CJv3dBufferCb::OnServiceMessage(_Jv3dBufferFlag flag) {
  return SafeExecuteVoid([&] { m_handler->flagCallback(flag); });
}

ActiveStreamClient::ActiveStreamClient(std::shared_ptr<CJv3dBufferCb> callback,
                                       ActiveStreamGitPtr stream, AdaptivenessType adaptiveness,
                                       ClientPriorityType priority, const ProfileSet& profiles)
    : ActiveStreamClientBase(adaptiveness, priority, profiles),
      m_callback(std::move(callback)),
      m_stream(std::move(stream)) {}

namespace {
// The active-stream client's source name, signature text and line of its destructor's log line.
// They are fixed: the module's log readers know the place by them, so they stay as written here
// whatever this compiler calls the function.
namespace client_text {
constexpr const char* kSource = "ActiveStreamClient";
constexpr const char* kDestructor = "nox::com::ActiveStreamClient::~ActiveStreamClient()";
constexpr int kShutdownFailed = 19;
}  // namespace client_text
}  // namespace

ActiveStreamClient::~ActiveStreamClient() {
  try {
    Shutdown();
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT_AT(qvrlog::kWarn, client_text::kSource, client_text::kShutdownFailed,
                      client_text::kDestructor, e.what());
  } catch (...) {
  }
  m_stream = ActiveStreamGitPtr();
  m_callback.reset();
}

void ActiveStreamClient::OnShutdown() {
  HRESULT hr;
  {
    auto [stream, guard] = m_stream.get();
    hr = stream->Shutdown();
  }
  if (FAILED(hr)) {
    throw kolva::win32::Win32Exception("void nox::com::ActiveStreamClient::OnShutdown()",
                                       static_cast<uint32_t>(hr));
  }
}

}  // namespace nox::com
