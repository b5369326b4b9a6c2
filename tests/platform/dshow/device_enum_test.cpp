// The system device enumerator over an installed video-input source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dshow/dshow.h"

namespace {

using platform::dshow::SetVideoInputSource;
using platform::dshow::VideoInputDevice;

// Every test runs in a multithreaded COM apartment and reaches the enumerator through the device
// list that a callback passed to SetVideoInputSource supplies. Control goes from CoCreateInstance
// to the category's moniker enumerator, and from each moniker to a property bag for the name and
// to the filter itself. The installed source lives outside the fixture, so it has to be cleared
// between tests.
class DeviceEnum : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override {
    // One test expects no source at all, and another installs a callback that refers to a filter
    // on its own stack, so a source left in place would break the first or call into a dead
    // object.
    SetVideoInputSource(nullptr);
    CoUninitialize();
  }
  ICreateDevEnum* Create() {
    ICreateDevEnum* devEnum = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum,
                               reinterpret_cast<void**>(&devEnum)),
              S_OK);
    return devEnum;
  }
};

TEST_F(DeviceEnum, WithoutASourceTheEnumeratorIsNotThere) {
  ICreateDevEnum* devEnum = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum,
                             reinterpret_cast<void**>(&devEnum)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(devEnum, nullptr);
}

TEST_F(DeviceEnum, AnEmptyCategoryIsSFalseWithNoEnumerator) {
  ASSERT_EQ(SetVideoInputSource([] { return std::vector<VideoInputDevice>{}; }), S_OK);
  ICreateDevEnum* devEnum = Create();
  ASSERT_NE(devEnum, nullptr);
  // A non-null dummy pointer: the null check below then proves that the call cleared the output
  // rather than left it alone.
  IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(uintptr_t{1});
  // S_FALSE passes SUCCEEDED, so a caller that tests only for success would go on with a null
  // enumerator.
  EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0), S_FALSE);
  EXPECT_EQ(monikers, nullptr);
  devEnum->Release();
}

TEST_F(DeviceEnum, MonikersGiveNamesAndBindTheirFilters) {
  struct Filter : IBaseFilter {
    // The count starts at one for the stack object itself, and Release never deletes. Ending at 1
    // again means that each reference handed out came back.
    int refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      if (!IsEqualIID(riid, IID_IBaseFilter) && !IsEqualIID(riid, IID_IUnknown)) {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      *ppv = this;
      ++refs;
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  } filter;
  ASSERT_EQ(SetVideoInputSource([&] {
              return std::vector<VideoInputDevice>{
                  {u"Camera", [](IBaseFilter**) { return E_ACCESSDENIED; }},
                  {u"Driver", [&](IBaseFilter** out) {
                     // The receiver of the filter owns a reference and will release it, so one is
                     // added before the pointer is stored.
                     filter.AddRef();
                     *out = &filter;
                     return S_OK;
                   }}};
            }),
            S_OK);
  ICreateDevEnum* devEnum = Create();
  ASSERT_NE(devEnum, nullptr);
  IEnumMoniker* monikers = nullptr;
  ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0), S_OK);
  ASSERT_EQ(monikers->Reset(), S_OK);
  struct Expected {
    std::u16string name;
    HRESULT bind;
  };
  // The expected entries follow the order of the source's list, since Next is checked against them
  // one at a time.
  for (const Expected& e : {Expected{u"Camera", E_ACCESSDENIED}, Expected{u"Driver", S_OK}}) {
    IMoniker* moniker = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(monikers->Next(1, &moniker, &fetched), S_OK);
    ASSERT_EQ(fetched, 1u);
    IPropertyBag* bag = nullptr;
    ASSERT_EQ(
        moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)),
        S_OK);
    VARIANT name;
    VariantInit(&name);
    EXPECT_EQ(bag->Read(u"Name", &name, nullptr), E_INVALIDARG);
    ASSERT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
    ASSERT_EQ(name.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(name.bstrVal), e.name);
    VariantClear(&name);
    bag->Release();
    IBaseFilter* bound = nullptr;
    EXPECT_EQ(
        moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&bound)),
        e.bind);
    // Camera's failed bind leaves the pointer null; only Driver's bind has a reference to give
    // back.
    if (bound) bound->Release();
    moniker->Release();
  }
  IMoniker* none = nullptr;
  // The 7 makes sure that the zero checked below was written by Next at the end of the list.
  ULONG fetched = 7;
  EXPECT_EQ(monikers->Next(1, &none, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  monikers->Release();
  devEnum->Release();
  EXPECT_EQ(filter.refs, 1);
}

}  // namespace
