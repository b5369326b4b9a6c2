// The SDK boundary's guards: what each kind of failure becomes, and the record it leaves.
#include "service/common/sdk_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "tests/service/capturing_logger.h"

namespace {

// Checks how the SDK boundary guards turn exceptions into return values and log records. A table
// pairs each kind of failure with its expected status, record line and message text, and two
// parameterised tests throw every kind through SafeExecuteEx and SafeExecute. A capturing logger
// that lives as long as the test collects what the guards write. Separate tests cover text length,
// a disabled level, void bodies and the lifetime of the guarded body.
enum class Throw {
  kNothing,
  kStatus,
  kHardwareStatus,
  kMissingItemStatus,
  kWin32Hresult,
  kWin32Error,
  kBadAlloc,
  kAtl,
  kAtlSuccess,
  kInt
};

// Being noreturn lets the test lambdas end with this call and still have a value-returning
// signature. Callers handle kNothing themselves; passing it here ends in the logic_error.
[[noreturn]] void Raise(Throw kind) {
  switch (kind) {
    case Throw::kStatus:
      throw nox::CameraStatusException("no device", -202);
    case Throw::kHardwareStatus:
      throw nox::CameraStatusException("Error Registering stream", 1210);
    case Throw::kMissingItemStatus:
      throw nox::CameraStatusException("no such property", 1160);
    case Throw::kWin32Hresult:
      throw kolva::win32::Win32Exception("CoCreateInstance", 0x80040154u);
    case Throw::kWin32Error:
      throw kolva::win32::Win32Exception("OpenFileMapping", 2u);
    case Throw::kBadAlloc:
      throw std::bad_alloc();
    case Throw::kAtl:
      throw ATL::CAtlException(E_INVALIDARG);
    case Throw::kAtlSuccess:
      throw ATL::CAtlException(S_FALSE);
    case Throw::kInt:
      // An int has no std::exception base, so only a catch-all handler can stop it.
      throw 7;
    case Throw::kNothing:
      break;
  }
  throw std::logic_error("unreachable");
}

struct GuardCase {
  const char* name;
  Throw kind;
  qvrStatus status;  // from SafeExecuteEx; SafeExecute gives its default for every failure
  int exLine;        // 0: no record
  const char* textPart;
};

// The status -202 passes through unchanged, but 1210 becomes -201 and 1160 becomes -3, while the
// message keeps the original number. Win32 codes come back as they are, so error 2 stays positive.
// S_FALSE becomes E_FAIL, since a thrown success code must not read as success.
const GuardCase kCases[] = {
    {"Passes", Throw::kNothing, 5, 0, ""},
    {"Status", Throw::kStatus, -202, 16, "(-202)"},
    // A hardware status is a failure at the boundary, never the positive warning it would read as.
    {"HardwareStatus", Throw::kHardwareStatus, -201, 16, "(1210)"},
    {"MissingItemStatus", Throw::kMissingItemStatus, -3, 16, "(1160)"},
    {"Win32Hresult", Throw::kWin32Hresult, static_cast<qvrStatus>(0x80040154u), 19,
     "CoCreateInstance"},
    {"Win32Error", Throw::kWin32Error, 2, 19, "OpenFileMapping"},
    {"BadAlloc", Throw::kBadAlloc, -1, 22, "bad_alloc"},
    {"ComError", Throw::kAtl, E_INVALIDARG, 25, "0x80070057"},
    {"ComErrorCarryingSuccess", Throw::kAtlSuccess, E_FAIL, 25, "0x00000001"},
    {"Foreign", Throw::kInt, -1, 28, "Unknown exception"},
};

class SdkGuard : public ::testing::TestWithParam<GuardCase> {
 protected:
  // GoogleTest builds a new fixture for each test and parameter, so record counts start from zero.
  tstest::CapturingLogger logger_;
};

TEST_P(SdkGuard, SafeExecuteExMapsAndLogs) {
  const GuardCase& c = GetParam();
  const qvrStatus got = nox::SafeExecuteEx([&]() -> qvrStatus {
    if (c.kind == Throw::kNothing) return 5;
    Raise(c.kind);
  });
  EXPECT_EQ(got, c.status);
  const auto records = logger_.Records();
  if (c.exLine == 0) {
    EXPECT_TRUE(records.empty());
    return;
  }
  // Must be an ASSERT: the lines below index records[0].
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 40000);
  EXPECT_EQ(records[0].file, "QvrSafeExecute");
  EXPECT_EQ(records[0].line, c.exLine);
  // The whole signature is compared, so a change to the guard's return or parameter type fails
  // here.
  EXPECT_EQ(records[0].function, "qvrStatus nox::SafeExecuteEx(std::function<qvrStatus ()>)");
  EXPECT_NE(records[0].message.find(c.textPart), std::string::npos) << records[0].message;
}

TEST_P(SdkGuard, SafeExecuteGivesItsDefault) {
  const GuardCase& c = GetParam();
  const int got = nox::SafeExecute<int, -1>([&]() -> int {
    if (c.kind == Throw::kNothing) return 5;
    Raise(c.kind);
  });
  EXPECT_EQ(got, c.kind == Throw::kNothing ? 5 : -1);
  // A pointer instantiation, with this as a result that differs from the nullptr default.
  void* p = nox::SafeExecute<void*, nullptr>([&]() -> void* {
    if (c.kind == Throw::kNothing) return this;
    Raise(c.kind);
  });
  EXPECT_EQ(p, c.kind == Throw::kNothing ? static_cast<void*>(this) : nullptr);
  const auto records = logger_.Records();
  // Both guards ran the same failure, so there are two records: the int call's first, the pointer
  // call's second.
  ASSERT_EQ(records.size(), c.kind == Throw::kNothing ? 0u : 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.level, 40000);
    EXPECT_EQ(r.file, "QvrSafeExecute");
    EXPECT_NE(r.message.find(c.textPart), std::string::npos) << r.message;
  }
  if (!records.empty()) {
    EXPECT_EQ(records[0].function, "int nox::SafeExecute<int, -1>(std::function<int ()>)");
    EXPECT_EQ(records[1].function,
              "void *nox::SafeExecute<void *, (void *)nullptr>(std::function<void *()>)");
  }
}

// The row's name becomes the test's suffix, so names must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, SdkGuard, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SdkGuardRecord, LongTextCutAndDisabledLevelQuiet) {
  {
    tstest::CapturingLogger logger;
    const std::string longText(3000, 'x');
    const int got = nox::SafeExecute<int, 0>([&]() -> int { throw std::runtime_error(longText); });
    EXPECT_EQ(got, 0);
    const auto records = logger.Records();
    ASSERT_EQ(records.size(), 1u);
    // Of the 3000 characters, 1022 are kept.
    EXPECT_EQ(records[0].message, std::string(1022, 'x'));
    EXPECT_EQ(records[0].line, 39);
  }
  // The threshold of 50000 lies above the guards' 40000, so the status still comes back but
  // nothing is recorded.
  tstest::CapturingLogger quiet(50000);
  EXPECT_EQ(nox::SafeExecuteEx([]() -> qvrStatus { throw std::runtime_error("x"); }), -1);
  EXPECT_TRUE(quiet.Records().empty());
}

TEST(SdkGuardRecord, VoidBodyAndBodyDestroyedOnEveryPath) {
  tstest::CapturingLogger logger;
  EXPECT_EQ(nox::SafeExecuteVoid([] {}), 0);
  EXPECT_EQ(nox::SafeExecuteVoid([] { throw nox::CameraStatusException("gone", -101); }), -101);
  for (bool fail : {false, true}) {
    auto token = std::make_shared<int>(0);
    // Taken before the move below, which empties token.
    std::weak_ptr<int> watch = token;
    nox::SafeExecuteEx([t = std::move(token), fail]() -> qvrStatus {
      if (fail) throw std::runtime_error("x");
      return 0;
    });
    // The closure held the only owner, so expiry shows that the guard kept no copy of the body,
    // whether it returned or threw.
    EXPECT_TRUE(watch.expired()) << fail;
  }
}

}  // namespace
