// The installer stand-in's sessions and the custom-action utility library over them.
#include <gtest/gtest.h>

#include <string>

#include "platform/msi/msiquery.h"
#include "platform/msi/wcautil.h"
#include "platform/win32/strings.h"

namespace {

// One call of MsiGetPropertyW on a property holding the four units "abcd". The size argument goes
// both ways: `capacity` is passed in and `size` is expected back. `kept` is compared only in rows
// with a buffer of at least one unit.
struct SizeCase {
  const char* name;
  bool buffer;     // a buffer given (else a length query)
  DWORD capacity;  // units, the NUL included
  UINT result;
  DWORD size;  // afterwards
  std::u16string kept;
};

class PropertyReads : public testing::TestWithParam<SizeCase> {};

TEST_P(PropertyReads, FitCutOrAskForTheLength) {
  const SizeCase& c = GetParam();
  const MSIHANDLE session = platform::msi::CreateSession({{u"P", u"abcd"}}, false);
  // Filled with a marker so that an untouched unit can be told from a written one. A row's
  // capacity must stay below 8, since the unit at that index is read afterwards.
  char16_t buffer[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
  DWORD size = c.capacity;
  EXPECT_EQ(MsiGetPropertyW(session, u"P", c.buffer ? buffer : nullptr, &size), c.result);
  EXPECT_EQ(size, c.size);
  // At capacity 0 the buffer holds eight markers and no NUL, so reading it as a string would run
  // past its end.
  if (c.buffer && c.capacity > 0) {
    EXPECT_EQ(std::u16string(buffer), c.kept);
  }
  if (c.buffer) {
    // With capacity 4, indexes 0 to 3 hold "abc" and the NUL, and index 4 must still be the
    // marker.
    EXPECT_EQ(buffer[c.capacity], u'x');  // nothing past the capacity given
  }
  MsiCloseHandle(session);
}

// The size comes back as 4 in every row, the full length without the NUL, even when the text was
// cut. A caller therefore needs size + 1 units: 5 fits, while 4 leaves room for three units and
// the NUL.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PropertyReads,
    testing::Values(SizeCase{"LengthQuery", false, 0, ERROR_SUCCESS, 4, u""},
                    SizeCase{"Fits", true, 5, ERROR_SUCCESS, 4, u"abcd"},
                    SizeCase{"NoRoomForTheNul", true, 4, ERROR_MORE_DATA, 4, u"abc"},
                    SizeCase{"OneUnit", true, 1, ERROR_MORE_DATA, 4, u""},
                    SizeCase{"ZeroUnitsWritesNothing", true, 0, ERROR_MORE_DATA, 4, u""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MsiSession, UnknownAndClosedHandlesAreRefused) {
  const MSIHANDLE session = platform::msi::CreateSession({}, false);
  ASSERT_EQ(MsiCloseHandle(session), static_cast<UINT>(ERROR_SUCCESS));
  DWORD size = 0;
  EXPECT_EQ(MsiGetPropertyW(session, u"P", nullptr, &size),
            static_cast<UINT>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(MsiSetPropertyW(session, u"P", u"v"), static_cast<UINT>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(MsiCloseHandle(session), static_cast<UINT>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WcaInitialize(session, "x"), E_INVALIDARG);
  // A record is no session.
  const MSIHANDLE record = MsiCreateRecord(1);
  EXPECT_EQ(MsiSetPropertyW(record, u"P", u"v"), static_cast<UINT>(ERROR_INVALID_HANDLE));
  // The record has one field, so field 2 is out of range. The error differs from the one above
  // because here the handle is of the right kind.
  EXPECT_EQ(MsiRecordSetStringW(record, 2, u"x"), static_cast<UINT>(ERROR_INVALID_PARAMETER));
  MsiCloseHandle(record);
}

TEST(MsiSession, SetPropertiesAreReadBackAndEmptyTextRemoves) {
  const MSIHANDLE session = platform::msi::CreateSession({{u"A", u"1"}, {u"Empty", u""}}, false);
  EXPECT_EQ(MsiSetPropertyW(session, u"", u"v"), static_cast<UINT>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MsiSetPropertyW(session, u"B", u"2"), static_cast<UINT>(ERROR_SUCCESS));
  EXPECT_EQ(MsiSetPropertyW(session, u"A", u""), static_cast<UINT>(ERROR_SUCCESS));
  const auto properties = platform::msi::SessionProperties(session);
  // Comparing the whole map also shows that "Empty", created without text, is not listed and that
  // the refused empty name left nothing behind.
  EXPECT_EQ(properties, (std::map<std::u16string, std::u16string>{{u"B", u"2"}}));
  MsiCloseHandle(session);
}

TEST(WcaUtil, LinesCarryTheLogNameAndVerboseOnesNeedAVerboseSession) {
  for (const bool verbose : {false, true}) {
    const MSIHANDLE session = platform::msi::CreateSession({}, verbose);
    ASSERT_EQ(WcaInitialize(session, "Act"), S_OK);
    const std::u16string wide = u"w\u00e9";
    WcaLog(LOGMSG_STANDARD, "s=%s ls=%ls d=%d %%", "n", wide.c_str(), 7);
    WcaLog(LOGMSG_VERBOSE, "verbose");
    WcaLogError(static_cast<HRESULT>(0x80070005u), "denied '%ls'", u"x");
    EXPECT_EQ(WcaFinalize(5), 5u);
    WcaLog(LOGMSG_STANDARD, "after the end");  // no session any more: nowhere to go
    // The wide é (U+00E9) arrives in the log as the two UTF-8 bytes C3 A9.
    std::vector<std::string> expected{"Act:  s=n ls=w\xc3\xa9 d=7 %"};
    if (verbose) expected.push_back("Act:  verbose");
    expected.push_back("Act:  Error 0x80070005: denied 'x'");
    // WcaFinalize leaves the session handle open, so the log can still be read here.
    EXPECT_EQ(platform::msi::SessionLog(session), expected);
    MsiCloseHandle(session);
  }
}

TEST(WcaUtil, PropertiesOfAnyLengthAndFinalisingWithoutInitialising) {
  const std::u16string longText(5000, u'q');
  const MSIHANDLE session = platform::msi::CreateSession({{u"Long", longText}}, false);
  LPWSTR value = nullptr;
  EXPECT_EQ(WcaGetProperty(u"Long", &value), E_FAIL);  // not initialised
  EXPECT_EQ(value, nullptr);
  // Without a preceding WcaInitialize the passed 0 is not handed back, unlike in the paired call
  // below.
  EXPECT_EQ(WcaFinalize(0), ERROR_INSTALL_FAILURE);
  ASSERT_EQ(WcaInitialize(session, "Act"), S_OK);
  ASSERT_EQ(WcaGetProperty(u"Long", &value), S_OK);
  EXPECT_EQ(std::u16string(value), longText);
  // Each successful get hands over a string to release, even an empty one, and this must happen
  // before `value` is overwritten by the next call.
  ReleaseStr(value);
  ASSERT_EQ(WcaGetProperty(u"Missing", &value), S_OK);
  EXPECT_EQ(std::u16string(value), u"");
  ReleaseStr(value);
  EXPECT_EQ(WcaSetProperty(u"Out", u"1"), S_OK);
  EXPECT_EQ(WcaFinalize(0), 0u);
  EXPECT_EQ(platform::msi::SessionProperties(session).at(u"Out"), u"1");
  MsiCloseHandle(session);
}

}  // namespace
