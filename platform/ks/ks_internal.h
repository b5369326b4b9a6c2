// Entry of the kernel-streaming stand-in for the Media Foundation stand-in: the topology of a
// video function, reached from its media source.
#pragma once

#include <string>

#include "platform/ks/ks.h"

namespace platform::ks {

// An IKsTopologyInfo (or another interface of it) for the video function at `path`.
HRESULT CreateTopologyInfo(const std::string& path, REFIID riid, void** ppv);

}  // namespace platform::ks
