// The texts and statuses the service's exceptions carry, and the location texts of throw sites.
#include "service/common/exceptions.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/test_support.h"

namespace {

// Pins the what() text and status of the camera exceptions, one table row per way of constructing
// them. ExceptionText lets a row throw, catches it by a base type and compares a copy. The
// remaining tests cover nullptr_exception, the location text and, at compile time, the inheritance
// that such handlers depend on.
struct ExceptionCase {
  const char* name;
  // A callable keeps the concrete type of the throw; an exception stored as its base would be
  // sliced.
  std::function<void()> raise;
  std::string what;
  int32_t status;  // checked when the exception carries one
};

const ExceptionCase kCases[] = {
    {"camera", [] { throw nox::CameraException("x"); }, "CameraException: x", 0},
    {"camera empty", [] { throw nox::CameraException(""); }, "CameraException: ", 0},
    {"status with text", [] { throw nox::CameraStatusException("x", -101); },
     "CameraException: x (-101)", -101},
    {"status with empty text", [] { throw nox::CameraStatusException("", 0); },
     "CameraException:  (0)", 0},
    {"status alone", [] { throw nox::CameraStatusException(1130); }, "CameraException: 1130", 1130},
    {"status alone negative", [] { throw nox::CameraStatusException(-201); },
     "CameraException: -201", -201},
    {"status extremes", [] { throw nox::CameraStatusException("m", INT32_MIN); },
     "CameraException: m (-2147483648)", INT32_MIN},
    {"item unavailable", [] { throw nox::ItemUnavailableException(); },
     "CameraException: Item unavailable (-3)", -3},
    {"text with percent and NUL",
     [] { throw nox::CameraStatusException(std::string("a%s\0b", 5), 1); },
     std::string("CameraException: a%s\0b (1)", 27), 1},
};

class ExceptionText : public testing::TestWithParam<ExceptionCase> {};

// The handler for CameraStatusException has to come first: the base handler would also match it,
// and the status would go unchecked.
TEST_P(ExceptionText, WhatAndStatusSurviveCatchAsBaseAndCopy) {
  const ExceptionCase& c = GetParam();
  try {
    c.raise();
    FAIL() << "nothing thrown";
  } catch (const nox::CameraStatusException& e) {
    const nox::CameraStatusException copy = e;
    // The expected size sets the length, so an embedded NUL does not end the comparison. The row
    // with the NUL gives 27: 26 characters and the terminator of the literal, which what() must
    // end with too.
    EXPECT_EQ(std::string(copy.what(), c.what.size()), c.what);
    EXPECT_EQ(copy.Status(), c.status);
  } catch (const nox::CameraException& e) {
    const nox::CameraException copy = e;
    EXPECT_EQ(std::string(copy.what()), c.what);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExceptionText, testing::ValuesIn(kCases),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// Only std::invalid_argument is caught, so an exception of an unrelated type would escape and fail
// the test.
TEST(NullptrException, ReportsItsTextWithoutPrefixAndIsAnInvalidArgument) {
  try {
    throw nox::nullptr_exception("void f() @ \"Device\"(12) ");
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "void f() @ \"Device\"(12) ");
  }
}

TEST(LocationText, SignatureFileInQuotesLineAndABlank) {
  EXPECT_EQ(nox::LocationText("void X::Y()", "Platform", 95), "void X::Y() @ \"Platform\"(95) ");
  const std::string here = NOX_LOCATION_TEXT();
  // Adjacent literals join into one search text that ends at the opening parenthesis, so the line
  // number is not pinned.
  EXPECT_NE(here.find(" @ \"" __FILE__ "\"("), std::string::npos);
  EXPECT_EQ(here.back(), ' ');
  // GoogleTest compiles the body of a test into a method named TestBody, which the signature must
  // therefore contain.
  EXPECT_NE(here.find("TestBody"), std::string::npos) << here;
}

// Checked by the compiler: breaking one of these relations stops the build, not the run.
TEST(ItemUnavailableException, IsACameraStatusException) {
  static_assert(std::is_base_of_v<nox::CameraStatusException, nox::ItemUnavailableException>);
  static_assert(std::is_base_of_v<nox::CameraException, nox::CameraStatusException>);
  static_assert(std::is_base_of_v<std::exception, nox::CameraException>);
  static_assert(std::is_copy_constructible_v<nox::ItemUnavailableException>);
}

}  // namespace
