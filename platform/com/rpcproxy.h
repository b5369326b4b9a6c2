// What a generated proxy/stub library builds on: the wire form of values (Writer, Reader and
// Wire<T>), the channel a proxy calls through, the stub a server-side call runs in, and the factory
// (IPSFactoryBuffer) that the library's DllGetClassObject hands to the runtime.
//
// Wire form: little-endian, no padding, each value in the order the method declares it.
//   integers, floats   their own width;  an enumeration 16 bits, 0 to 0x7FFF
//   BSTR               u32 byte length (0xFFFFFFFF for a null string), then the bytes
//   VARIANT            u16 type, then the value (see wire.cpp); byref and object variants refused
//   interface pointer  u8 kind (0 null, 1 an object of the sender, 2 an object of the receiver),
//                      then u64 object id unless null
//   unique pointer     u8 0 (null) or 1, then the value
// A request body holds the in and in-out values; a reply body holds the method's HRESULT and,
// only when it succeeded, the out and in-out values.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

// The NDR failures of the marshalling layer, as HRESULTs.
constexpr DWORD RPC_X_NULL_REF_POINTER = 1780;
constexpr DWORD RPC_X_ENUM_VALUE_OUT_OF_RANGE = 1781;
constexpr DWORD RPC_X_BAD_STUB_DATA = 1783;
constexpr DWORD RPC_S_PROCNUM_OUT_OF_RANGE = 1745;
constexpr HRESULT RPC_E_INVALID_DATA = static_cast<HRESULT>(0x8001010Fu);
constexpr HRESULT CO_E_OBJNOTCONNECTED = static_cast<HRESULT>(0x800401FDu);

namespace platform::com::rpc {

constexpr HRESULT kNullRefPointer = HRESULT_FROM_WIN32(RPC_X_NULL_REF_POINTER);
constexpr HRESULT kEnumOutOfRange = HRESULT_FROM_WIN32(RPC_X_ENUM_VALUE_OUT_OF_RANGE);
constexpr HRESULT kBadStubData = HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);
constexpr HRESULT kServerUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
constexpr HRESULT kBadMethod = HRESULT_FROM_WIN32(RPC_S_PROCNUM_OUT_OF_RANGE);

// Largest enumeration value that travels (the wire form is 16 bits, the top one reserved).
constexpr int32_t kMaxEnumValue = 0x7FFF;
// Limits of one message; larger values fail on the sender, larger lengths are refused on receipt.
constexpr uint32_t kMaxMessageBytes = 64u << 20;
// How deep VARIANTs may nest inside arrays of VARIANTs.
constexpr int kMaxVariantDepth = 8;
// The VARIANTs and strings the arrays of one message may hold in all. Each takes a few bytes on
// the wire but a VARIANT (24 bytes) or an allocation in memory: a message claiming more is
// refused as soon as an array's count shows it, before that array is made.
constexpr uint32_t kMaxArrayValues = 1u << 16;

class Writer;
class Reader;

// Interface pointers on the wire: implemented by the connection a message travels on.
class ObjectMarshaller {
 public:
  // Writes a reference to `object` (null allowed) as the interface `iid`; the receiver gets a
  // reference of its own.
  virtual HRESULT MarshalInterface(Writer& out, IUnknown* object, REFIID iid) = 0;
  // Reads one reference and gives the caller a pointer to `iid` (null for a null reference).
  virtual HRESULT UnmarshalInterface(Reader& in, REFIID iid, void** ppv) = 0;
  // A reference written by MarshalInterface that will never be read (the message was dropped).
  virtual void ReleaseMarshalled(uint64_t objectId) = 0;

 protected:
  ~ObjectMarshaller() = default;
};

// Appends values to a message body. A failed Put leaves the writer failed; later Puts do nothing.
class Writer {
 public:
  explicit Writer(ObjectMarshaller* marshaller = nullptr) : marshaller_(marshaller) {}
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  HRESULT status() const { return status_; }
  void Fail(HRESULT hr) {
    if (SUCCEEDED(status_)) status_ = hr;
  }
  void PutBytes(const void* data, size_t size);
  template <class T>
  void PutScalar(T value) {
    static_assert(std::is_arithmetic_v<T>);
    PutBytes(&value, sizeof value);
  }
  void PutEnum(int32_t value) {
    if (value < 0 || value > kMaxEnumValue) return Fail(kEnumOutOfRange);
    PutScalar(static_cast<uint16_t>(value));
  }
  void PutBstr(BSTR value);
  void PutVariant(const VARIANT& value) { PutVariant(value, 0); }
  void PutInterface(IUnknown* object, REFIID iid);
  void PutGuid(const GUID& guid) { PutBytes(&guid, sizeof guid); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  ObjectMarshaller* marshaller() const { return marshaller_; }
  // Object references written so far; released again when the message is dropped.
  void NoteMarshalled(uint64_t objectId) { marshalled_.push_back(objectId); }
  // The message went out: its references now belong to the receiver.
  void Sent() { marshalled_.clear(); }
  // Drops what was written (and the references in it) and starts afresh.
  void Reset();

 private:
  void PutVariant(const VARIANT& value, int depth);
  void PutArray(SAFEARRAY* array, int depth);

  ObjectMarshaller* marshaller_;
  std::vector<uint8_t> bytes_;
  std::vector<uint64_t> marshalled_;
  uint32_t valuesLeft_ = kMaxArrayValues;
  HRESULT status_ = S_OK;
};

// Reads values from a message body, never past its end: a read beyond it, or a value outside its
// type's range, fails the reader (kBadStubData) and gives zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size, ObjectMarshaller* marshaller = nullptr)
      : data_(data), size_(size), marshaller_(marshaller) {}

  HRESULT status() const { return status_; }
  void Fail(HRESULT hr = kBadStubData) {
    if (SUCCEEDED(status_)) status_ = hr;
  }
  bool GetBytes(void* out, size_t size);
  template <class T>
  T GetScalar() {
    static_assert(std::is_arithmetic_v<T>);
    T value{};
    if (!GetBytes(&value, sizeof value)) return T{};
    return value;
  }
  int32_t GetEnum() {
    auto value = GetScalar<uint16_t>();
    if (value > kMaxEnumValue) {
      Fail();
      return 0;
    }
    return value;
  }
  // The caller owns what these give (SysFreeString, VariantClear, Release), also on failure.
  BSTR GetBstr();
  void GetVariant(VARIANT& out) { GetVariant(out, 0); }
  void GetInterface(REFIID iid, void** ppv);
  GUID GetGuid() {
    GUID g{};
    GetBytes(&g, sizeof g);
    return g;
  }
  // Fails the reader unless every byte was read.
  HRESULT Finish() {
    if (SUCCEEDED(status_) && pos_ != size_) Fail();
    return status_;
  }
  size_t remaining() const { return size_ - pos_; }
  ObjectMarshaller* marshaller() const { return marshaller_; }

 private:
  void GetVariant(VARIANT& out, int depth);
  SAFEARRAY* GetArray(VARTYPE elementType, int depth);

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  ObjectMarshaller* marshaller_;
  uint32_t valuesLeft_ = kMaxArrayValues;
  HRESULT status_ = S_OK;
};

// How one type travels: Put, Get and Free (what Get made). Generated code specialises it for the
// records of its definition; enumerations use WireEnum.
template <class T, class Enable = void>
struct Wire;

template <class T>
struct Wire<T, std::enable_if_t<std::is_arithmetic_v<T>>> {
  static void Put(Writer& w, const T& v) { w.PutScalar(v); }
  static void Get(Reader& r, T& v) { v = r.GetScalar<T>(); }
  static void Free(T&) {}
};

template <class T>
struct Wire<T, std::enable_if_t<std::is_enum_v<T>>> {
  static void Put(Writer& w, const T& v) { w.PutEnum(static_cast<int32_t>(v)); }
  static void Get(Reader& r, T& v) { v = static_cast<T>(r.GetEnum()); }
  static void Free(T&) {}
};

template <>
struct Wire<BSTR> {
  static void Put(Writer& w, const BSTR& v) { w.PutBstr(v); }
  static void Get(Reader& r, BSTR& v) { v = r.GetBstr(); }
  static void Free(BSTR& v) {
    SysFreeString(v);
    v = nullptr;
  }
};

template <>
struct Wire<VARIANT> {
  static void Put(Writer& w, const VARIANT& v) { w.PutVariant(v); }
  static void Get(Reader& r, VARIANT& v) { r.GetVariant(v); }
  static void Free(VARIANT& v) { VariantClear(&v); }
};

// Fixed arrays inside records: element by element.
template <class T, size_t N>
struct Wire<T[N]> {
  static void Put(Writer& w, const T (&v)[N]) {
    for (size_t i = 0; i < N; ++i) Wire<T>::Put(w, v[i]);
  }
  static void Get(Reader& r, T (&v)[N]) {
    for (size_t i = 0; i < N; ++i) Wire<T>::Get(r, v[i]);
  }
  static void Free(T (&v)[N]) {
    for (size_t i = 0; i < N; ++i) Wire<T>::Free(v[i]);
  }
};

// Interface pointers of a given interface.
template <class I>
struct WireInterface {
  static void Put(Writer& w, I* v) { w.PutInterface(v, IidOf<I>()); }
  static void Get(Reader& r, I*& v) {
    v = nullptr;
    r.GetInterface(IidOf<I>(), reinterpret_cast<void**>(&v));
  }
  static void Free(I*& v) { ReleaseAndClear(v); }
};

// A unique (full) pointer to a value: may be null.
template <class T>
struct WireUnique {
  static void Put(Writer& w, const T* v) {
    w.PutScalar<uint8_t>(v ? 1 : 0);
    if (v) Wire<T>::Put(w, *v);
  }
  // `storage` receives the value; `v` points at it or is null.
  static void Get(Reader& r, T*& v, T& storage) {
    uint8_t present = r.GetScalar<uint8_t>();
    if (present > 1) r.Fail();
    v = present == 1 ? &storage : nullptr;
    if (v) Wire<T>::Get(r, storage);
  }
};

// What a proxy calls through: one remote object, reached over one connection.
class ProxyChannel {
 public:
  // A writer for the request body of a call; interface pointers in it travel on this channel.
  virtual ObjectMarshaller* Marshaller() = 0;
  // Sends the request (method slot of interface iid on the remote object) and waits for the
  // reply. Gives the transport's failure (kServerUnavailable once the peer has gone), or S_OK with
  // the reply body, which starts with the method's HRESULT.
  virtual HRESULT Invoke(REFIID iid, uint16_t method, Writer& request,
                         std::vector<uint8_t>& reply) = 0;

 protected:
  ~ProxyChannel() = default;
};

// One interface of a remote object in the client: owned by the object's proxy manager, which is
// its identity (`outer`): AddRef, Release and QueryInterface go there.
class InterfaceProxy {
 public:
  virtual ~InterfaceProxy() = default;
  // The interface pointer handed to callers (no reference of its own).
  virtual IUnknown* Interface() = 0;
};

// One interface of an exported object in the server: decodes a request, calls the object, encodes
// the reply. Called from many threads at once.
class InterfaceStub {
 public:
  virtual ~InterfaceStub() = default;
  // A failed decode of the request gives its error; otherwise S_OK with the reply body written.
  virtual HRESULT Invoke(uint16_t method, Reader& request, Writer& reply) = 0;
};

}  // namespace platform::com::rpc

// The class object of a proxy/stub library. Our own signatures: the proxies and stubs share the
// runtime's C++ types.
struct IPSFactoryBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateProxy(REFIID riid, IUnknown* outer,
                                                platform::com::rpc::ProxyChannel* channel,
                                                platform::com::rpc::InterfaceProxy** proxy) = 0;
  // The stub takes its own reference to `server`'s riid interface; E_NOINTERFACE when it has none.
  virtual HRESULT STDMETHODCALLTYPE CreateStub(REFIID riid, IUnknown* server,
                                               platform::com::rpc::InterfaceStub** stub) = 0;

 protected:
  ~IPSFactoryBuffer() = default;
};
TS_DECLARE_IID(IPSFactoryBuffer, "D5F569D0-593B-101A-B569-08002B2DBF7A");
inline constexpr IID IID_IPSFactoryBuffer = platform::IidOf<IPSFactoryBuffer>();
