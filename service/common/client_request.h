// One client's request for camera streams, as it travels from the COM layer or the virtual
// camera's bridge through the capture device to the stream-pin manager, the client manager, the
// power manager and the pins: plain values, except the handler, which is always a shared object
// the client owns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "idl/JvServiceQvr.h"
#include "service/common/profile.h"

namespace nox {

enum class AdaptivenessType : int32_t {
  Normal = 0,    // needs exactly the profiles it asked for
  Adaptive = 1,  // takes the profiles other clients set running
};

// The COM call's isAdaptive flag: any non-zero value is adaptive.
constexpr AdaptivenessType AdaptivenessFromFlag(int32_t isAdaptive) {
  return isAdaptive != 0 ? AdaptivenessType::Adaptive : AdaptivenessType::Normal;
}

// A larger value outranks a smaller one; a COM client's value passes through unchanged.
enum ClientPriorityType : int32_t {
  kClientPriorityAny = 0,  // in the client manager's queries: no filter
  kClientPrioritySdk = 1,  // an application's client, at most five at a time
  kClientPriorityBridge = 3,
};

// The two callbacks through which a source of frames reaches its consumer. Always made with
// std::make_shared; requests hold it weakly.
struct StreamClientHandler {
  std::function<void(_Jv3dBufferFlag)> flagCallback;
  std::function<void(IJv3dBuffer*, _JvSampleMetaData*)> bufferCallback;
};

struct StreamStartParameters {
  AdaptivenessType adaptiveness = AdaptivenessType::Normal;
  ClientPriorityType priority = kClientPriorityAny;
  std::weak_ptr<StreamClientHandler> handler;  // the client owns it; a request never keeps it
  uint64_t clientId = 0;                       // 0 for the bridge's client
  ProfileSet profileSet;

  // For the admission log: the client id, whether synced, and per profile its format, frame
  // rate, height and width, one item a line.
  std::string ToString() const;
};

}  // namespace nox
