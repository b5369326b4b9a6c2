// Sole ownership of an object whose type belongs to another area of the library. The deleter is
// bound where the object is made (MakeOwned sees the complete type), so a holder can live, move
// and be destroyed where the type is only declared.
#pragma once

#include <memory>

template <class T>
struct OwnedDeleter {
  void (*destroy)(T*) = nullptr;
  void operator()(T* p) const {
    if (p && destroy) destroy(p);
  }
};

template <class T>
using OwnedPtr = std::unique_ptr<T, OwnedDeleter<T>>;

template <class T>
OwnedPtr<T> MakeOwned(T* p) {
  return OwnedPtr<T>(p, OwnedDeleter<T>{[](T* q) { delete q; }});
}
