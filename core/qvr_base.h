// Root interface of SDK objects and the implementation base of a one-interface object.
#pragma once

#include <cstdint>

using qvrStatus = int32_t;

class QVRBase {
 public:
  // The sub-object that implements `interfaceId`, or null; adds no reference.
  virtual QVRBase* QueryInstance(int interfaceId) = 0;
  // Drops the object (destroys it at the last reference).
  virtual void Release() = 0;

 protected:
  // Objects go through Release, never through delete on this interface.
  ~QVRBase() = default;
};

// Answers QueryInstance for the interface's two ids and for 0 with the object itself, and
// Release by destroying and freeing it. The destructor follows the interface's operations in
// the table.
template <class Interface>
class QVRBaseImpl : public Interface {
 public:
  QVRBase* QueryInstance(int interfaceId) override {
    if (interfaceId == Interface::CUID || interfaceId == Interface::CUID2 || interfaceId == 0) {
      return this;
    }
    return nullptr;
  }
  void Release() override { delete this; }
  virtual ~QVRBaseImpl() = default;
};
