// What goes with a multi-format object when it is destroyed or its data is invalidated: a
// callback and objects that belong to it.
#pragma once

#include "core/qvr_base.h"

class QVRReleaseService : public QVRBase {
 public:
  static constexpr int CUID = 0x534C4552;  // 'RELS'
  using Callback = void (*)(void* value);
  // Replaces the earlier callback and value.
  virtual qvrStatus SetReleaseCallback(Callback callback, void* value) = 0;
  // Takes over the caller's reference; the object is released once with the data.
  virtual qvrStatus AttachObject(QVRBase* object) = 0;

 protected:
  ~QVRReleaseService() = default;
};
