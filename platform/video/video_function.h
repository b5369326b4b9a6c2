// What the Media Foundation and kernel-streaming stand-ins share about a camera's video function:
// the feature calls both make to camsim and the topology the media source hands out. Each family
// includes this header and nothing internal of the other.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/com/guiddef.h"
#include "platform/device/client.h"

namespace platform::video {

// Feature calls that need no session: served by a small pool of connections, so a request that
// hangs in camsim holds only its own connection.
device::Reply PooledCall(const char* service, uint32_t op, std::span<const uint8_t> body);

// HRESULT of a failed reply: the one in the body, else the Win32 status as an HRESULT.
HRESULT ReplyHresult(const device::Reply& reply);

// An IKsTopologyInfo (or another interface of it) for the video function at `path`; defined by
// the kernel-streaming stand-in, asked for through a media source of the Media Foundation one.
HRESULT CreateTopologyInfo(const std::string& path, REFIID riid, void** ppv);

}  // namespace platform::video
