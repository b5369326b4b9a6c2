// One client's request as it travels from the COM layer or the virtual-camera bridge into the
// stream pipeline: its adaptiveness, priority, callbacks, id and profile set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "idl/JvServiceQvr.h"
#include "service/libnox/profile.h"

namespace nox {

enum AdaptivenessType : int32_t {
  Normal = 0,    // needs exactly the profiles it asked for
  Adaptive = 1,  // accepts what other clients have set running
};

// A larger value outranks a smaller one: 1 an SDK client, 3 the virtual-camera bridge. 0 stands
// for "any priority" in the client manager's queries.
enum ClientPriorityType : int32_t {};

// The two callbacks through which frames and service messages reach a consumer; always a shared
// object, owned by the consumer.
struct StreamClientHandler {
  std::function<void(_Jv3dBufferFlag)> flagCallback;
  std::function<void(IJv3dBuffer*, _JvSampleMetaData*)> bufferCallback;
};

struct StreamStartParameters {
  AdaptivenessType adaptiveness = AdaptivenessType::Normal;
  ClientPriorityType priority{};
  std::weak_ptr<StreamClientHandler> handler;  // never keeps the client's handler alive
  uint64_t clientId = 0;
  ProfileSet profileSet;
};

}  // namespace nox
