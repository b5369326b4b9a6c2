/*
 * Exercises COM activation from end to end with a small class whose live instances are counted in
 * a global. A factory makes the objects, the fixture registers that factory from inside a
 * multithreaded apartment, and the tests then ask for the class by id and compare exact HRESULTs.
 * Further tests reach a class through a library named in the registry, through an activator
 * callback and through the global interface table. Class registrations and the activator outlive a
 * single call, so a test that sets one takes it back before it ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "tests/platform/com/test_server.h"

namespace {

using platform::ComObject;
using platform::ComPtr;

// Both interfaces derive from IUnknown separately, so an object with both has two IUnknown bases.
// That is what makes the identity check in the first test meaningful.
struct IGreeter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Greet(LONG* value) = 0;
};
struct IOther : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Other() = 0;
};

}  // namespace

TS_DECLARE_IID(IGreeter, "A0B1C2D3-0000-4000-8000-000000000001");
TS_DECLARE_IID(IOther, "A0B1C2D3-0000-4000-8000-000000000002");

namespace {

constexpr CLSID kGreeterClass = platform::GuidFromText("A0B1C2D3-0000-4000-8000-0000000000C1");
// No factory is ever registered under this id. The tests use it for a class nobody knows, for one
// whose library is missing and for one that only the activator supplies.
constexpr CLSID kUnknownClass = platform::GuidFromText("A0B1C2D3-0000-4000-8000-0000000000FF");

// Goes up in the constructor and down in the destructor, so a return to 0 proves that the last
// reference was released. It is a plain int: the test that uses a second thread joins it before
// reading the count again.
int g_greeters = 0;

class Greeter final : public ComObject<Greeter, IGreeter, IOther> {
 public:
  Greeter() { ++g_greeters; }
  ~Greeter() override { --g_greeters; }
  HRESULT STDMETHODCALLTYPE Greet(LONG* value) override {
    *value = 42;
    return S_OK;
  }
  // S_FALSE is a success code other than S_OK, so a caller can tell that this very method was
  // reached.
  HRESULT STDMETHODCALLTYPE Other() override { return S_FALSE; }
};

class GreeterFactory final : public ComObject<GreeterFactory, IClassFactory> {
 public:
  // The out pointer is cleared before the aggregation check, so a refused call still leaves null
  // behind.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Attach takes over the reference a new object starts with and adds none. When the local
    // pointer goes, only the reference from QueryInterface remains; if that query failed, the
    // object is destroyed here.
    auto greeter = ComPtr<IGreeter>::Attach(new Greeter);
    return greeter->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// Each test runs inside the multithreaded apartment.
class Activation : public testing::Test {
 protected:
  // S_OK is required, not just success: S_FALSE would mean that an earlier initialization on this
  // thread was never balanced.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }

  DWORD Register(DWORD contexts, DWORD flags) {
    DWORD cookie = 0;
    // An ASSERT cannot be used in a function that returns a value. After a failed registration the
    // test goes on with whatever the cookie then holds, 0 if it was not written.
    EXPECT_EQ(CoRegisterClassObject(kGreeterClass, factory_.Get(), contexts, flags, &cookie), S_OK);
    return cookie;
  }

  ComPtr<IClassFactory> factory_ = ComPtr<IClassFactory>::Attach(new GreeterFactory);
};

TEST_F(Activation, ReferenceCountingAndQueryInterface) {
  auto greeter = ComPtr<IGreeter>::Attach(new Greeter);
  EXPECT_EQ(g_greeters, 1);
  ComPtr<IOther> other;
  ASSERT_EQ(greeter.As(&other), S_OK);
  EXPECT_EQ(other->Other(), S_FALSE);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(greeter->QueryInterface(&unknown), S_OK);
  IUnknown* unknownFromOther = nullptr;
  ASSERT_EQ(other->QueryInterface(IID_PPV_ARGS(&unknownFromOther)), S_OK);
  EXPECT_EQ(unknown, unknownFromOther);  // one identity
  // The object starts at 1, and As and the two queries raise it to 4, so the releases return 3 and
  // then 2. Those last two belong to greeter and other.
  EXPECT_EQ(unknown->Release(), 3u);
  EXPECT_EQ(unknownFromOther->Release(), 2u);
  // Starting from a non-null value shows that a failed query writes null instead of leaving the
  // pointer alone.
  ICounter* wrong = reinterpret_cast<ICounter*>(1);
  EXPECT_EQ(greeter->QueryInterface(&wrong), E_NOINTERFACE);
  EXPECT_EQ(wrong, nullptr);
  EXPECT_EQ(greeter->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  other.Reset();
  greeter.Reset();
  EXPECT_EQ(g_greeters, 0);
}

TEST_F(Activation, RegisteredClassIsCreatedUntilRevoked) {
  DWORD cookie = Register(CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE);
  ComPtr<IGreeter> greeter;
  ASSERT_EQ(CoCreateInstance(kGreeterClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&greeter)),
            S_OK);
  LONG value = 0;
  EXPECT_EQ(greeter->Greet(&value), S_OK);
  EXPECT_EQ(value, 42);

  ComPtr<ICounter> wrong;
  // The class is found and an object is made, but it lacks ICounter, so the error is about the
  // interface and not the class.
  EXPECT_EQ(CoCreateInstance(kGreeterClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&wrong)),
            E_NOINTERFACE);
  EXPECT_FALSE(wrong);
  ComPtr<IUnknown> aggregated;
  EXPECT_EQ(CoCreateInstance(kGreeterClass, greeter.Get(), CLSCTX_INPROC_SERVER,
                             IID_PPV_ARGS(&aggregated)),
            CLASS_E_NOAGGREGATION);

  // A cookie is good for one revocation; the second attempt no longer finds it.
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  EXPECT_EQ(CoCreateInstance(kGreeterClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&greeter)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&greeter)),
            REGDB_E_CLASSNOTREG);
  // The class is already revoked at this point, so E_INVALIDARG shows that the null out pointer is
  // rejected ahead of the class lookup.
  EXPECT_EQ(CoCreateInstance(kGreeterClass, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr),
            E_INVALIDARG);
}

TEST_F(Activation, ContextsAndSuspension) {
  struct Case {
    DWORD contexts;
    DWORD flags;
    DWORD request;
    HRESULT expected;
  };
  // A multiple-use local server also answers in-process requests, while a separate one answers
  // only in its own context. The fourth row shows that this does not work in reverse, and the
  // fifth that a suspended class is not found even in its own context.
  const Case cases[] = {
      {CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_INPROC_SERVER, S_OK},
      {CLSCTX_LOCAL_SERVER, REGCLS_MULTI_SEPARATE, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {CLSCTX_LOCAL_SERVER, REGCLS_MULTI_SEPARATE, CLSCTX_LOCAL_SERVER, S_OK},
      {CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
      {CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, CLSCTX_LOCAL_SERVER,
       REGDB_E_CLASSNOTREG},
  };
  for (const auto& c : cases) {
    DWORD cookie = Register(c.contexts, c.flags);
    ComPtr<IGreeter> greeter;
    EXPECT_EQ(CoCreateInstance(kGreeterClass, nullptr, c.request, IID_PPV_ARGS(&greeter)),
              c.expected)
        << c.contexts << "/" << c.flags << "/" << c.request;
    // Each row must remove its registration, or a later row that expects REGDB_E_CLASSNOTREG could
    // find this one.
    CoRevokeClassObject(cookie);
  }

  DWORD cookie = Register(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
  ASSERT_EQ(CoResumeClassObjects(), S_OK);
  ComPtr<IGreeter> greeter;
  // The added 32-bit activation flag must not keep the request from matching a local server
  // registration.
  EXPECT_EQ(
      CoCreateInstance(kGreeterClass, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_ACTIVATE_32_BIT_SERVER,
                       IID_PPV_ARGS(&greeter)),
      S_OK);
  CoRevokeClassObject(cookie);
}

TEST_F(Activation, LastServerProcessReferenceSuspendsClassObjects) {
  DWORD cookie = Register(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE);
  EXPECT_EQ(CoAddRefServerProcess(), 1u);
  EXPECT_EQ(CoAddRefServerProcess(), 2u);
  // The count goes 1, 2, 1, and the class can still be created at 1. Only the release that reaches
  // 0 suspends it.
  EXPECT_EQ(CoReleaseServerProcess(), 1u);
  ComPtr<IGreeter> greeter;
  EXPECT_EQ(CoCreateInstance(kGreeterClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&greeter)),
            S_OK);
  EXPECT_EQ(CoReleaseServerProcess(), 0u);
  EXPECT_EQ(CoCreateInstance(kGreeterClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&greeter)),
            REGDB_E_CLASSNOTREG);
  // One release too many stays at 0 and does not wrap round to 0xFFFFFFFF.
  EXPECT_EQ(CoReleaseServerProcess(), 0u);
  CoRevokeClassObject(cookie);
}

TEST_F(Activation, InprocServerFromTheRegistry) {
  // A GUID in text form has 32 digits, 4 hyphens and 2 braces, 38 characters, plus the terminator.
  OLECHAR clsid[39];
  StringFromGUID2(CLSID_TestCounter, clsid, 39);
  std::u16string path = u"CLSID\\" + std::u16string(clsid) + u"\\InprocServer32";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string module = u"com_test_server.dll";
  // The null name addresses the key's default value. The size is in bytes and includes the
  // terminator: 19 characters + 1, times 2, is 40.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                           static_cast<DWORD>((module.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(key);

  ComPtr<ICounter> counter;
  ASSERT_EQ(
      CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)),
      S_OK);
  LONG value = 0;
  ASSERT_EQ(counter->Next(&value), S_OK);
  ASSERT_EQ(counter->Next(&value), S_OK);
  // The second call returns 2, so the object from the library keeps its state between calls.
  EXPECT_EQ(value, 2);
  // Only in-process requests look at InprocServer32.
  ComPtr<ICounter> local;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&local)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, MissingInprocServerLibrary) {
  OLECHAR clsid[39];
  StringFromGUID2(kUnknownClass, clsid, 39);
  std::u16string path = u"CLSID\\" + std::u16string(clsid) + u"\\InprocServer32";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string module = u"no_such_server.dll";
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                           static_cast<DWORD>((module.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ComPtr<IUnknown> object;
  HRESULT hr =
      CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object));
  EXPECT_TRUE(FAILED(hr));
  // The exact error is left open, but it must differ from an unregistered class: the registry
  // entry was found and it is the library that could not be loaded.
  EXPECT_NE(hr, REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(object);
}

// Hands out the factory, not a finished object, so riid has to be an interface the factory
// supports. CoCreateInstance makes the greeter from it afterwards.
HRESULT FakeLocalServer(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!IsEqualCLSID(clsid, kUnknownClass)) return REGDB_E_CLASSNOTREG;
  auto factory = ComPtr<IClassFactory>::Attach(new GreeterFactory);
  return factory->QueryInterface(riid, ppv);
}

TEST_F(Activation, LocalServerActivatorIsTheLastResort) {
  // The setter returns the previous activator: null here, and this function when it is taken out
  // again at the end.
  ASSERT_EQ(platform::com::SetLocalServerActivator(&FakeLocalServer), nullptr);
  ComPtr<IGreeter> greeter;
  // An in-process request does not reach the activator, even though it would know the class.
  EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&greeter)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&greeter)),
            S_OK);
  EXPECT_TRUE(greeter);
  EXPECT_EQ(platform::com::SetLocalServerActivator(nullptr), &FakeLocalServer);
}

TEST_F(Activation, GlobalInterfaceTableHandsPointersToOtherThreads) {
  ComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_PPV_ARGS(&git)),
            S_OK);
  ComPtr<IGlobalInterfaceTable> same;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_PPV_ARGS(&same)),
            S_OK);
  EXPECT_EQ(git.Get(), same.Get());  // one table per process

  auto greeter = ComPtr<IGreeter>::Attach(new Greeter);
  DWORD cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(greeter.Get(), platform::IidOf<IGreeter>(), &cookie),
            S_OK);
  EXPECT_NE(cookie, 0u);
  greeter.Reset();
  EXPECT_EQ(g_greeters, 1);  // the table holds it

  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ComPtr<IGreeter> fetched;
    ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, IID_PPV_ARGS(&fetched)), S_OK);
    LONG value = 0;
    EXPECT_EQ(fetched->Greet(&value), S_OK);
    EXPECT_EQ(value, 42);
    // The reference is given up while this thread's apartment is still open; leaving it to the end
    // of the scope would release it after CoUninitialize.
    fetched.Reset();
    CoUninitialize();
  }).join();

  ComPtr<ICounter> wrong;
  // A query for the wrong interface does not use up the cookie, as the successful revocation after
  // it shows.
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_PPV_ARGS(&wrong)), E_NOINTERFACE);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  // The table held the last reference, so revoking the cookie destroys the greeter.
  EXPECT_EQ(g_greeters, 0);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
  ComPtr<IGreeter> gone;
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_PPV_ARGS(&gone)), E_INVALIDARG);

  auto counterless = ComPtr<IGreeter>::Attach(new Greeter);
  // The interface is checked at registration, so a mismatch shows up here and not at a later
  // fetch.
  EXPECT_EQ(git->RegisterInterfaceInGlobal(counterless.Get(), platform::IidOf<ICounter>(), &cookie),
            E_NOINTERFACE);
  EXPECT_EQ(git->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &cookie), E_INVALIDARG);
}

// Without the fixture nothing initializes COM on this thread. The test also needs the process to
// have no multithreaded apartment, because a thread that never joined would count as being in it.
TEST(ActivationWithoutApartment, CallsNeedCoInitialize) {
  auto factory = ComPtr<IClassFactory>::Attach(new GreeterFactory);
  DWORD cookie = 0;
  EXPECT_EQ(CoRegisterClassObject(kGreeterClass, factory.Get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            CO_E_NOTINITIALIZED);
  ComPtr<IGreeter> greeter;
  EXPECT_EQ(CoCreateInstance(kGreeterClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&greeter)),
            CO_E_NOTINITIALIZED);
  // The null factory is reported even without an apartment, so the argument check comes first.
  EXPECT_EQ(CoRegisterClassObject(kGreeterClass, nullptr, CLSCTX_INPROC_SERVER, 0, &cookie),
            E_INVALIDARG);
}

}  // namespace
