// The ATL subset: creation and destruction of objects through the creator, the module's lock
// count, the interface map, CComPtr and the safe-array wrapper.
#include <gtest/gtest.h>

#include <vector>

#include "platform/com/atl/atlbase.h"
#include "platform/com/atl/atlsafe.h"

namespace {

// Checks the object lifetime rules of the ATL layer with one test class, CWidget, which offers two
// interfaces and reports each stage of its life to a shared journal. The fixture points the global
// journal at its own log before a test body runs and owns the module whose lock count the tests
// read. Objects are made through the creator directly, through CreateInstance or through a class
// factory, and must be released before the fixture detaches the journal. The safe-array tests at
// the end need no fixture: they turn thrown ATL exceptions into HRESULT values and compare those.
struct IWidget : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Poke() = 0;

 protected:
  // Protected and non-virtual: deleting through an interface pointer does not compile, so Release
  // is the way to end an object.
  ~IWidget() = default;
};
struct IGadget : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Twist() = 0;

 protected:
  ~IGadget() = default;
};
struct INotImplemented : IUnknown {
 protected:
  ~INotImplemented() = default;
};

}  // namespace

// The three identifiers differ only in the last digit. They must stay distinct, because
// QueryInterface tells interfaces apart by IID alone.
TS_DECLARE_IID(IWidget, "5C1B2A10-7E0D-4C55-9F4A-0D3E2B1A6C01");
TS_DECLARE_IID(IGadget, "5C1B2A10-7E0D-4C55-9F4A-0D3E2B1A6C02");
TS_DECLARE_IID(INotImplemented, "5C1B2A10-7E0D-4C55-9F4A-0D3E2B1A6C03");

namespace {

constexpr CLSID kWidgetClass = {0x5c1b2a10, 0x7e0d, 0x4c55, {0x9f, 0x4a, 0, 0, 0, 0, 0, 0x10}};

// What the objects of one test did, read after they are gone.
struct Journal {
  int constructed = 0;
  int finalConstructs = 0;
  int finalReleases = 0;
  int destroyed = 0;
  // Read by FinalConstruct while the object is being created, so a test has to set it before it
  // calls the creator.
  HRESULT finalConstructResult = S_OK;
  bool releaseFromFinalRelease = false;
};
// A global because the creator takes no argument that could carry a Journal to the constructor. It
// is null outside a fixture test, and CWidget dereferences it unchecked.
Journal* journal = nullptr;

class CWidget : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                public ATL::CComCoClass<CWidget, &kWidgetClass>,
                public IWidget,
                public IGadget {
 public:
  CWidget() { ++journal->constructed; }
  virtual ~CWidget() { ++journal->destroyed; }

  BEGIN_COM_MAP(CWidget)
  COM_INTERFACE_ENTRY(IWidget)
  COM_INTERFACE_ENTRY(IGadget)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    // Counted before the result is returned, so a failing FinalConstruct still shows as one call.
    ++journal->finalConstructs;
    return journal->finalConstructResult;
  }
  void FinalRelease() {
    ++journal->finalReleases;
    // A reference taken and dropped during the destruction must not delete the object again.
    if (journal->releaseFromFinalRelease) {
      // CWidget inherits IUnknown twice, through IWidget and through IGadget; the cast chooses one
      // of the two paths.
      static_cast<IWidget*>(this)->AddRef();
      static_cast<IWidget*>(this)->Release();
    }
  }
  STDMETHODIMP Poke() override { return S_OK; }
  STDMETHODIMP Twist() override { return S_FALSE; }
};

class TestModule : public ATL::CAtlModule {};

class AtlObjects : public ::testing::Test {
 protected:
  void SetUp() override { journal = &log_; }
  // Every CWidget must be gone by now, since its destructor still writes through this pointer.
  void TearDown() override { journal = nullptr; }
  Journal log_;
  TestModule module_;
};

// One way for creation to fail: the arguments to pass, the result FinalConstruct gives, and the
// HRESULT and number of FinalConstruct calls expected.
struct CreatorCase {
  const char* name;
  bool outer;
  bool outPointer;
  IID iid;
  HRESULT finalConstruct;
  HRESULT expected;
  int finalConstructs;
};

class AtlCreator : public AtlObjects, public ::testing::WithParamInterface<CreatorCase> {};

TEST_P(AtlCreator, FailedCreationLeavesNoObject) {
  const CreatorCase& c = GetParam();
  log_.finalConstructResult = c.finalConstruct;
  // A non-null start value, so that finding null afterwards proves the failing creator wrote it.
  void* out = reinterpret_cast<void*>(0x1);
  static Journal outerIdentity;  // any non-null address stands for the controlling object
  void* outer = c.outer ? static_cast<void*>(&outerIdentity) : nullptr;
  const HRESULT hr =
      CWidget::_CreatorClass::CreateInstance(outer, c.iid, c.outPointer ? &out : nullptr);
  EXPECT_EQ(hr, c.expected);
  if (c.outPointer) {
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(log_.finalConstructs, c.finalConstructs);
  // Holds as 0 == 0 when the arguments are refused early, and with equal non-zero counts when the
  // object was built and then discarded.
  EXPECT_EQ(log_.constructed, log_.destroyed);
  EXPECT_EQ(module_.GetLockCount(), 0);
}

// The second row fixes the order of the checks: with both an outer object and no out pointer,
// E_POINTER wins over CLASS_E_NOAGGREGATION. The last two rows get as far as FinalConstruct, hence
// their count of 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, AtlCreator,
    ::testing::Values(CreatorCase{"Aggregation", true, true, platform::IidOf<IWidget>(), S_OK,
                                  CLASS_E_NOAGGREGATION, 0},
                      CreatorCase{"AggregationWithoutOut", true, false, platform::IidOf<IWidget>(),
                                  S_OK, E_POINTER, 0},
                      CreatorCase{"NoOutPointer", false, false, platform::IidOf<IWidget>(), S_OK,
                                  E_POINTER, 0},
                      CreatorCase{"OtherInterface", false, true, platform::IidOf<INotImplemented>(),
                                  S_OK, E_NOINTERFACE, 1},
                      CreatorCase{"FinalConstructFails", false, true, platform::IidOf<IWidget>(),
                                  E_ACCESSDENIED, E_ACCESSDENIED, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AtlObjects, CreatedObjectHoldsTheOnlyReferenceAndOneModuleLock) {
  IWidget* widget = nullptr;
  ASSERT_EQ(CWidget::CreateInstance(&widget), S_OK);
  EXPECT_EQ(log_.finalConstructs, 1);
  EXPECT_EQ(module_.GetLockCount(), 1);

  // Every entry of the map, and IUnknown as the first entry's identity.
  IGadget* gadget = nullptr;
  ASSERT_EQ(widget->QueryInterface(&gadget), S_OK);
  EXPECT_EQ(gadget->Twist(), S_FALSE);
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(widget->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(gadget->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  // COM identity: asking any interface of one object for IUnknown must give the same pointer,
  // although CWidget contains two IUnknown bases.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, static_cast<IUnknown*>(widget));
  INotImplemented* none = reinterpret_cast<INotImplemented*>(0x1);
  EXPECT_EQ(widget->QueryInterface(&none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(widget->QueryInterface(platform::IidOf<IGadget>(), nullptr), E_POINTER);

  a->Release();
  b->Release();
  gadget->Release();
  EXPECT_EQ(log_.destroyed, 0);
  // Creation gave one reference, and gadget, a and b raised it to four; the failed queries added
  // none. Three releases leave one, so this call returns 0 and destroys the object.
  EXPECT_EQ(widget->Release(), 0u);
  EXPECT_EQ(log_.finalReleases, 1);
  EXPECT_EQ(log_.destroyed, 1);
  EXPECT_EQ(module_.GetLockCount(), 0);
}

// FinalRelease takes and drops a reference while the count has already run out. Were that Release
// to reach zero again, both counters would exceed 1.
TEST_F(AtlObjects, ReleaseDuringDestructionDeletesOnce) {
  log_.releaseFromFinalRelease = true;
  IWidget* widget = nullptr;
  ASSERT_EQ(CWidget::CreateInstance(&widget), S_OK);
  widget->Release();
  EXPECT_EQ(log_.finalReleases, 1);
  EXPECT_EQ(log_.destroyed, 1);
}

TEST_F(AtlObjects, ClassFactoryCallsTheCreatorAndCountsLockServer) {
  // Built with new and given the creator's function pointer, so it bypasses the creator itself and
  // the journal sees only the widget.
  auto* factory = new ATL::CComClassFactory(&CWidget::_CreatorClass::CreateInstance);
  IWidget* widget = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, platform::IidOf<IWidget>(),
                                    reinterpret_cast<void**>(&widget)),
            S_OK);
  EXPECT_EQ(module_.GetLockCount(), 1);  // the object's; the factory holds none
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(module_.GetLockCount(), 2);
  // Back from 2 to 1; the widget's own lock goes with its last reference, which brings the count
  // to 0.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  widget->Release();
  EXPECT_EQ(module_.GetLockCount(), 0);
  factory->Release();
}

TEST_F(AtlObjects, ComPtrCountsItsReferences) {
  ATL::CComPtr<IWidget> first;
  ASSERT_EQ(CWidget::CreateInstance(&first), S_OK);
  {
    ATL::CComPtr<IWidget> second = first;
    ATL::CComPtr<IGadget> gadget;
    ASSERT_EQ(second.QueryInterface(&gadget), S_OK);
    IWidget* copy = nullptr;
    ASSERT_EQ(first.CopyTo(&copy), S_OK);
    // The count stands at four here: first, second, gadget and copy. This drops it to three,
    // clearing second to two, and gadget's destructor at the closing brace to one, so the object
    // survives the block.
    copy->Release();
    second = nullptr;
    EXPECT_FALSE(second);
    EXPECT_TRUE(!second);
  }
  EXPECT_EQ(log_.destroyed, 0);
  // Taking the slot as an out parameter releases what it held.
  IWidget** slot = &first;
  EXPECT_EQ(*slot, nullptr);
  EXPECT_EQ(log_.destroyed, 1);
  ATL::CComPtr<IGadget> empty;
  IWidget* nothing = nullptr;
  // An empty pointer reports E_POINTER instead of calling through null.
  EXPECT_EQ(empty.QueryInterface(&nothing), E_POINTER);
}

// Runs the call and returns the HRESULT carried by a CAtlException, or S_OK when nothing is
// thrown. Exceptions of other types pass through and fail the test.
HRESULT Thrown(auto&& call) {
  try {
    call();
  } catch (const ATL::CAtlException& e) {
    return e;
  }
  return S_OK;
}

TEST(AtlSafeArray, HoldsItsArrayLockedAndChecksEveryIndex) {
  ATL::CComSafeArray<BYTE> bytes(3, 0);
  EXPECT_EQ(bytes.GetCount(), 3u);
  EXPECT_EQ(bytes.GetLowerBound(), 0);
  EXPECT_EQ(bytes.GetUpperBound(), 2);
  bytes.SetAt(2, 7);
  EXPECT_EQ(bytes[2], 7);
  // Locked while held: it cannot be destroyed under the wrapper.
  EXPECT_EQ(SafeArrayDestroy(bytes), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(Thrown([&] { bytes.GetAt(3); }), E_INVALIDARG);
  EXPECT_EQ(Thrown([&] { bytes.GetAt(-1); }), E_INVALIDARG);

  // The arguments are count and lower bound: two elements from 5, so the valid indices are 5 and
  // 6, and 0 is refused although it would be a valid offset.
  ATL::CComSafeArray<BYTE> shifted(2, 5);
  EXPECT_EQ(Thrown([&] { shifted.GetAt(0); }), E_INVALIDARG);
  EXPECT_EQ(Thrown([&] { shifted.GetAt(6); }), S_OK);

  SAFEARRAY* detached = bytes.Detach();
  ASSERT_NE(detached, nullptr);
  EXPECT_EQ(static_cast<SAFEARRAY*>(bytes), nullptr);
  // The same array that refused destruction above can now be destroyed: Detach gave up the lock
  // along with the ownership.
  EXPECT_EQ(SafeArrayDestroy(detached), S_OK);

  ATL::CComSafeArray<BYTE> empty;
  EXPECT_EQ(Thrown([&] { empty.GetCount(); }), E_UNEXPECTED);
}

TEST(AtlSafeArray, CopiesOnlyArraysOfItsOwnType) {
  SAFEARRAY* longs = SafeArrayCreateVector(VT_I4, 0, 2);
  ATL::CComSafeArray<BYTE> bytes;
  EXPECT_EQ(Thrown([&] { bytes.CopyFrom(longs); }), E_INVALIDARG);
  EXPECT_EQ(Thrown([&] { bytes.CopyFrom(nullptr); }), E_INVALIDARG);
  // A refused Attach takes no ownership; longs is still used below and destroyed by this test.
  EXPECT_EQ(Thrown([&] { bytes.Attach(longs); }), E_INVALIDARG);
  ATL::CComSafeArray<LONG> copy(longs);
  copy.SetAt(1, 42);
  LONG index = 1;
  LONG original = -1;
  ASSERT_EQ(SafeArrayGetElement(longs, &index, &original), S_OK);
  EXPECT_EQ(original, 0);  // a deep copy
  EXPECT_EQ(SafeArrayDestroy(longs), S_OK);
}

TEST(AtlSafeArray, VariantElementsAreDeepCopies) {
  ATL::CComSafeArray<VARIANT> outer(1);
  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_ARRAY | VT_UI1;
  inner.parray = SafeArrayCreateVector(VT_UI1, 0, 24);
  outer.SetAt(0, inner);
  // Different pointers mean that SetAt duplicated the nested array, so clearing inner below leaves
  // the element in outer intact.
  EXPECT_NE(outer[0].parray, inner.parray);
  EXPECT_EQ(outer[0].vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(VariantClear(&inner), S_OK);
  SAFEARRAY* out = nullptr;
  ASSERT_EQ(outer.CopyTo(&out), S_OK);
  // CopyTo hands over a separate, unlocked array that the caller must destroy; outer frees its
  // own.
  EXPECT_EQ(SafeArrayDestroy(out), S_OK);
}

}  // namespace
