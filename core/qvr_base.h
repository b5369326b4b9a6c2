// The SDK object model: the root interface, the reference-count interface, and the templates by
// which one object implements several interfaces as consecutive sub-objects. Objects are found
// by 32-bit interface id through QueryInstance, which adds no reference; Release gives one up.
#pragma once

#include <atomic>
#include <cstdint>

using qvrStatus = int32_t;

class QVRBase {
 public:
  static constexpr int CUID = 0;
  // The sub-object that implements `cuid`, or null; adds no reference.
  virtual QVRBase* QueryInstance(int cuid) = 0;
  // Gives up the caller's reference (destroys the object at the last one).
  virtual void Release() = 0;

 protected:
  // Objects go through Release, never through delete on this interface.
  ~QVRBase() = default;
};

// The only interface without the two QVRBase slots.
class QVRAddRef {
 public:
  static constexpr int CUID = 0x53534142;  // 'BASS'
  // Adds one reference; the new count.
  virtual int32_t AddRef() = 0;

 protected:
  ~QVRAddRef() = default;
};

namespace qvr::detail {
template <class T>
constexpr bool AnswersPrimary(int cuid) {
  if constexpr (requires { T::CUID2; }) {
    if (cuid == static_cast<int>(T::CUID2)) return true;
  }
  return cuid == static_cast<int>(T::CUID);
}
}  // namespace qvr::detail

// One to five interfaces as consecutive sub-objects, in this order; the first one's address is
// the object's. QueryInstance answers 0 and the first interface's ids with the first sub-object
// and each further interface's id with its sub-object. Release destroys the object at once.
template <class... Interfaces>
class QVRBaseImplN : public Interfaces... {
 public:
  QVRBase* QueryInstance(int cuid) override { return Find(cuid); }
  void Release() override { delete this; }
  virtual ~QVRBaseImplN() = default;

 protected:
  QVRBase* Find(int cuid) { return FindIn<Interfaces...>(cuid, true); }

 private:
  template <class First, class... Rest>
  QVRBase* FindIn(int cuid, bool first) {
    if ((first && (cuid == 0 || qvr::detail::AnswersPrimary<First>(cuid))) ||
        (!first && cuid == static_cast<int>(First::CUID))) {
      return static_cast<First*>(this);
    }
    if constexpr (sizeof...(Rest) > 0) {
      return FindIn<Rest...>(cuid, false);
    } else {
      return nullptr;
    }
  }
};

template <class T>
using QVRBaseImpl = QVRBaseImplN<T>;
template <class T1, class T2>
using QVRBaseImpl2 = QVRBaseImplN<T1, T2>;
template <class T1, class T2, class T3>
using QVRBaseImpl3 = QVRBaseImplN<T1, T2, T3>;
template <class T1, class T2, class T3, class T4>
using QVRBaseImpl4 = QVRBaseImplN<T1, T2, T3, T4>;
template <class T1, class T2, class T3, class T4, class T5>
using QVRBaseImpl5 = QVRBaseImplN<T1, T2, T3, T4, T5>;

// Adds a QVRAddRef sub-object after Base's and an atomic count that starts at 1; the Release
// that takes the count from 1 destroys the object, on the releasing thread. QueryInstance hands
// the QVRAddRef sub-object out as a QVRBase pointer, which the caller converts back.
template <class Base>
class QVRAddRefImpl : public Base, public QVRAddRef {
 public:
  using Base::Base;
  QVRBase* QueryInstance(int cuid) override {
    if (cuid == QVRAddRef::CUID) return reinterpret_cast<QVRBase*>(static_cast<QVRAddRef*>(this));
    return Base::QueryInstance(cuid);
  }
  int32_t AddRef() override { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
  void Release() override {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t RefCount() const { return refCount_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> refCount_{1};
};

// The QVRAddRef of an object, through QueryInstance('BASS'); null when it counts no references.
inline QVRAddRef* QueryAddRef(QVRBase* object) {
  return object ? reinterpret_cast<QVRAddRef*>(object->QueryInstance(QVRAddRef::CUID)) : nullptr;
}
