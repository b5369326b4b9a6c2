// The call guard's rows, its log line, and the IUnknown half and deleter every object uses.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "service/common/com_object.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/fake_capture_device.h"

namespace {

using tstest::Raise;

// Checks how the call guard turns exceptions into HRESULTs and log records, and how the
// reference-counting base and its shared_ptr deleter behave. Each row names an exception for
// RaiseNow to throw inside a guarded body, with the HRESULT expected back; the tests after the
// table cover bodies that return normally, empty bodies, message length and log level. A capturing
// logger is created before the guarded call, because its records are the evidence. The last tests
// use a probe object that counts its own destructions.
struct GuardRow {
  const char* name;
  Raise raise;
  int32_t status;
  HRESULT expected;
};

class GuardRows : public testing::TestWithParam<GuardRow> {};

TEST_P(GuardRows, MapsTheExceptionAndLogsItOnceAtErrorLevel) {
  const GuardRow& row = GetParam();
  tstest::CapturingLogger logger;
  // The body has no return statement, so it depends on RaiseNow throwing for the row.
  const HRESULT hr =
      nox::com::SafeExecuteEx([&]() -> HRESULT { tstest::RaiseNow(row.raise, row.status); });
  EXPECT_EQ(hr, row.expected);
  const auto records = logger.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, qvrlog::kError);
  // The whole signature text is compared, so changing the guard's parameter or return type changes
  // what this expects.
  EXPECT_EQ(records[0].function, "long nox::com::SafeExecuteEx(std::function<long ()>)");
}

// Negative statuses keep their value as a bit pattern: -201 is 0xFFFFFF37, -101 is 0xFFFFFF9B and
// -3 is 0xFFFFFFFD.
INSTANTIATE_TEST_SUITE_P(
    Rows, GuardRows,
    testing::Values(
        GuardRow{"CameraStatus", Raise::CameraStatus, -201, static_cast<HRESULT>(0xFFFFFF37)},
        GuardRow{"SubscriptionStatus", Raise::CameraStatus, -101, static_cast<HRESULT>(0xFFFFFF9B)},
        GuardRow{"ItemUnavailable", Raise::ItemUnavailable, 0, static_cast<HRESULT>(0xFFFFFFFD)},
        // A hardware status the camera binding carried is a failure, never the success its
        // number would be as an HRESULT: -3 for 1160 and 1090, -201 for the others.
        GuardRow{"CameraCannotSetProfile", Raise::CameraStatus, 1210,
                 static_cast<HRESULT>(0xFFFFFF37)},
        GuardRow{"CameraItemUnavailable", Raise::CameraStatus, 1160,
                 static_cast<HRESULT>(0xFFFFFFFD)},
        GuardRow{"CameraNotSupported", Raise::CameraStatus, 1090, static_cast<HRESULT>(0xFFFFFFFD)},
        GuardRow{"CameraWarningTakenAsFailure", Raise::CameraStatus, 5010,
                 static_cast<HRESULT>(0xFFFFFF37)},
        GuardRow{"NullPointerBeforeInvalidArgument", Raise::NullPointer, 0, E_POINTER},
        GuardRow{"InvalidArgument", Raise::InvalidArgument, 0, E_INVALIDARG},
        GuardRow{"BadWeakPtr", Raise::BadWeakPtr, 0, static_cast<HRESULT>(0x80000037)},
        GuardRow{"Runtime", Raise::Runtime, 0, E_FAIL},
        GuardRow{"OutOfRange", Raise::OutOfRange, 0, E_FAIL},
        // The profile-set reader's own error type: a malformed VARIANT must not end the service.
        GuardRow{"AtlInvalidArg", Raise::AtlError, static_cast<int32_t>(E_INVALIDARG),
                 E_INVALIDARG},
        GuardRow{"AtlOutOfMemory", Raise::AtlError, static_cast<int32_t>(E_OUTOFMEMORY),
                 E_OUTOFMEMORY},
        // Never a success for a failure, whatever the ATL error carries.
        GuardRow{"AtlCarryingSuccess", Raise::AtlError, 0, E_FAIL},
        GuardRow{"Foreign", Raise::Foreign, 0, E_FAIL}),
    [](const testing::TestParamInfo<GuardRow>& info) { return std::string(info.param.name); });

TEST(CallGuard, PassesTheBodysOwnResultOnWithoutLogging) {
  tstest::CapturingLogger logger;
  // A returned failure is not an exception, so E_ACCESSDENIED and -3 go through unlogged, and
  // S_FALSE is not flattened to S_OK.
  for (HRESULT own : {S_OK, S_FALSE, E_ACCESSDENIED, static_cast<HRESULT>(-3)}) {
    EXPECT_EQ(nox::com::SafeExecuteEx([own] { return own; }), own);
  }
  EXPECT_TRUE(logger.Records().empty());
}

TEST(CallGuard, AnEmptyBodyIsEFail) {
  tstest::CapturingLogger logger;
  // Calling an empty std::function throws std::bad_function_call, and the result expected here is
  // that of other plain exceptions, with one record per call.
  EXPECT_EQ(nox::com::SafeExecuteEx(std::function<HRESULT()>()), E_FAIL);
  EXPECT_EQ(nox::com::SafeExecuteVoid(std::function<void()>()), E_FAIL);
  EXPECT_EQ(logger.Records().size(), 2u);
}

TEST(CallGuard, LogsTheTextLiterallyAndCutsItAt1022) {
  tstest::CapturingLogger logger;
  // The percent signs come out unchanged only if the text is never used as a format string.
  nox::com::SafeExecuteEx([]() -> HRESULT { throw std::runtime_error("100%s %n %d done"); });
  const std::string longText(5000, 'x');
  nox::com::SafeExecuteEx([&]() -> HRESULT { throw std::runtime_error(longText); });
  const auto records = logger.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "100%s %n %d done");
  EXPECT_EQ(records[1].message, std::string(1022, 'x'));
}

TEST(CallGuard, FormatsNothingWhenTheErrorLevelIsOff) {
  // The threshold suppresses the record and must not alter the returned HRESULT.
  tstest::CapturingLogger logger(qvrlog::kFatal);
  EXPECT_EQ(nox::com::SafeExecuteEx([]() -> HRESULT { throw std::runtime_error("x"); }), E_FAIL);
  EXPECT_TRUE(logger.Records().empty());
}

// A one-interface object that reports its destruction.
class Probe final : public nox::UnknownBase<IJv3dActiveStream, &IID_IJv3dActiveStream> {
 public:
  // The counter belongs to the test and must outlive the probe, since the destructor writes
  // through this pointer.
  explicit Probe(int* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { ++*destroyed_; }
  HRESULT STDMETHODCALLTYPE Shutdown() override { return S_OK; }

 private:
  int* destroyed_;
};

TEST(UnknownBase, CountsFromOneAndDestroysAtZero) {
  int destroyed = 0;
  auto* probe = new Probe(&destroyed);
  // Construction already counts as one reference, so the first AddRef gives 2 and two Releases are
  // needed to destroy the probe.
  EXPECT_EQ(probe->AddRef(), 2u);
  EXPECT_EQ(probe->Release(), 1u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(UnknownBase, AnswersItsOwnInterfaceAndIUnknownOnly) {
  int destroyed = 0;
  auto* probe = new Probe(&destroyed);
  void* unknown = nullptr;
  void* own = nullptr;
  EXPECT_EQ(probe->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(probe->QueryInterface(IID_IJv3dActiveStream, &own), S_OK);
  EXPECT_EQ(unknown, own);
  // Starts non-null so that the check below can see the failed query clear it.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(probe->QueryInterface(IID_IJv3dDevice, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(probe->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // Two successful queries on top of the first reference make 3; the refused ones must add
  // nothing, so the releases count 2, 1, 0.
  EXPECT_EQ(probe->Release(), 2u);
  EXPECT_EQ(probe->Release(), 1u);
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(Releaser, TheLastCopyReleasesOnceAndNullReleasesNothing) {
  int destroyed = 0;
  auto* probe = new Probe(&destroyed);
  {
    // AddRefShared takes a reference of its own, and the copies share it. Leaving the scope gives
    // back that one, so the test's own Release below still finds a count of 1.
    std::shared_ptr<IJv3dActiveStream> held = nox::AddRefShared<IJv3dActiveStream>(probe);
    auto copy = held;
    held.reset();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
  // A shared_ptr built from null with a deleter still runs that deleter on reset, so Releaser has
  // to accept null.
  std::shared_ptr<IJv3dActiveStream> none(nullptr, nox::Releaser<IJv3dActiveStream>());
  none.reset();
  EXPECT_FALSE(nox::AddRefShared<IJv3dActiveStream>(nullptr));
}

}  // namespace
