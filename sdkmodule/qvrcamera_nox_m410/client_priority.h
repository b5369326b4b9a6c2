// 'CPXX': the priority the device's client asks the camera service for. The camera module hands
// the object out through its device's QueryInstance; the frame provider and the tests' scripted
// module use the same declaration, so the type is the one the module's object has.
#pragma once

#include "core/qvr_base.h"
#include "core/qvr_ids.h"

namespace nox {

class IClientPriority : public QVRBase {
 public:
  static constexpr int CUID = static_cast<int>(qvr::FourCharacterCode('C', 'P', 'X', 'X'));
  static constexpr int CUID2 = CUID + 1;
  virtual int QueryPriority() = 0;
  virtual qvrStatus SetPriority(int priority) = 0;

 protected:
  ~IClientPriority() = default;
};

}  // namespace nox
