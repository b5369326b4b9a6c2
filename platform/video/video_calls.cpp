// The feature calls the Media Foundation and kernel-streaming stand-ins make to camsim.
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/video/video_function.h"
#include "platform/win32/errors.h"

namespace platform::video {

HRESULT ReplyHresult(const device::Reply& reply) {
  if (reply.status == 0) return S_OK;
  // A failed feature reply carries camsim's body as one block: the HRESULT when there is one.
  std::span<const uint8_t> body(reply.body);
  // Eight bytes are read as one wire block whose content replaces the body; a bare 4-byte body
  // skips this step.
  if (body.size() == 8) {
    device::WireReader r(body);
    body = r.Block();
  }
  if (body.size() == 4) {
    uint32_t hr = 0;
    std::memcpy(&hr, body.data(), 4);
    // Zero would turn a failed reply into S_OK, so it falls through to the status.
    if (hr != 0) return static_cast<HRESULT>(hr);
  }
  return HRESULT_FROM_WIN32(reply.status);
}

// The mutex guards only the idle list and is not held during the call, so a slow request does not
// block other callers.
device::Reply PooledCall(const char* service, uint32_t op, std::span<const uint8_t> body) {
  static std::mutex mutex;
  static std::deque<std::shared_ptr<device::Connection>> idle;
  std::shared_ptr<device::Connection> connection;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Discards dropped connections until a live one turns up or the list is empty.
    while (!idle.empty() && !connection) {
      connection = std::move(idle.front());
      idle.pop_front();
      if (!connection->connected()) connection.reset();
    }
  }
  if (!connection) {
    uint32_t error = 0;
    connection = device::Connection::Open(&error);
    if (!connection) {
      device::Reply failed;
      // Without this fallback a failed open could leave status 0, which ReplyHresult reads as
      // success.
      failed.status = error ? error : device::wire_error::kDeviceNotConnected;
      return failed;
    }
  }
  device::Reply reply = connection->CallFeature(service, op, body);
  if (connection->connected()) {
    std::lock_guard<std::mutex> lock(mutex);
    // Keeps at most four idle; a surplus connection is released with the local pointer.
    if (idle.size() < 4) idle.push_back(std::move(connection));
  }
  return reply;
}

}  // namespace platform::video
