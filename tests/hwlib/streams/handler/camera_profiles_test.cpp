// Camera profiles over the fake camera: the two calls, what they open and close, their failures,
// and a list that a count taken earlier sized.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hwlib/base/log_capture.h"
#include "tests/hwlib/streams/handler/property_fixture.h"

namespace streamtest {
namespace {

// Runs the handler's count and list calls over a scripted camera whose mode list, open, count,
// list and close results each test sets through h.host.hal. The calls the camera records are then
// read with Take, which also empties the record, so each check sees just the calls since the last
// one. The list call gets a bare pointer and no size, so the handler's own last count is what
// limits the writing; the tests therefore count first and put marker entries behind the expected
// end. Mode builds one zeroed profile and fills just the format that belongs to its stream type.
TZANTOCameraProfile Mode(int type, TSurfaceResolution res, int fps) {
  TZANTOCameraProfile m{};
  m.streamType = type;
  m.resolution = res;
  m.fps = fps;
  if (type == StreamType_Color) m.colorFormat = ColorFormat_YUY2;
  if (type == StreamType_Depth) m.depthFormat = DepthFormat_Z;
  return m;
}

class Profiles : public ::testing::Test {
 protected:
  // Colour is placed first and depth second, with different rates, so that list[1].fps == 60
  // proves that the second entry was written and in which order.
  void SetUp() override {
    h.host.hal->props.modes = {Mode(StreamType_Color, Res_640x480, 30),
                               Mode(StreamType_Depth, Res_640x480, 60)};
  }
  PropertyHandler h;
};

// Count and list each open both parts and close them again, so the same three calls are expected
// twice.
TEST_F(Profiles, CountThenListOpeningBothPartsAndClosingThemAgain) {
  ASSERT_EQ(2, h.fsm.GetNumberOfCameraProfiles());
  EXPECT_EQ((std::vector<std::string>{"InitCamera all", "CloseCamera 1 0", "CloseCamera 0 0"}),
            h.host.hal->Take());
  // Three entries for two modes: the third keeps its -7 unless the handler writes too far.
  std::vector<TZANTOCameraProfile> list(3, Mode(StreamType_Color, Res_None, -7));
  LogCapture log;
  ASSERT_EQ(zantoSuccess, h.fsm.GetListOfCameraProfiles(list.data()));
  EXPECT_TRUE(log.Has("DEBUG", "CZANTO_DLL::GetListOfCameraProfiles ended"));
  EXPECT_EQ(60, list[1].fps);
  EXPECT_EQ(-7, list[2].fps);  // nothing past the count
  EXPECT_EQ((std::vector<std::string>{"InitCamera all", "CloseCamera 1 0", "CloseCamera 0 0"}),
            h.host.hal->Take());
  EXPECT_FALSE(h.host.IsInUse(CamType_Both));
}

TEST_F(Profiles, AStreamingPartStaysOpen) {
  // With colour already streaming, the count still opens both parts but afterwards closes just
  // part 1, the depth part; closing part 0 would stop the running stream.
  h.Stream(ColorProfile());
  // Drops the calls made while the stream was started, leaving those of the count.
  h.host.hal->Take();
  ASSERT_EQ(2, h.fsm.GetNumberOfCameraProfiles());
  EXPECT_EQ((std::vector<std::string>{"InitCamera all", "CloseCamera 1 0"}), h.host.hal->Take());
}

// The camera gains a mode between count and list. The array really has three entries, but the
// handler knows only its count of 2: it fills two, leaves list[2] at -7 and reports
// zantoBufferIsTooSmall. A new count of 3 lifts the limit and the same array is then filled
// completely.
TEST_F(Profiles, AListSizedByAnEarlierCountIsNotOverrun) {
  ASSERT_EQ(2, h.fsm.GetNumberOfCameraProfiles());
  h.host.hal->props.modes.push_back(Mode(StreamType_Depth, Res_320x240, 30));  // one mode more
  std::vector<TZANTOCameraProfile> list(3, Mode(StreamType_Color, Res_None, -7));
  EXPECT_EQ(zantoBufferIsTooSmall, h.fsm.GetListOfCameraProfiles(list.data()));
  EXPECT_EQ(60, list[1].fps);
  EXPECT_EQ(-7, list[2].fps);
  ASSERT_EQ(3, h.fsm.GetNumberOfCameraProfiles());
  EXPECT_EQ(zantoSuccess, h.fsm.GetListOfCameraProfiles(list.data()));
  EXPECT_EQ(30, list[2].fps);
}

// An open that fails with zantoColorDeviceNotConnected is tolerated here because the host's record
// also shows colour as missing. In ProfileFailures, by contrast, zantoDeviceNotConnected ends both
// calls.
TEST_F(Profiles, AMissingColourPartThatTheRecordShowsStillListsTheDepthModes) {
  h.host.colorConnected = false;
  h.host.hal->initAllResult = zantoColorDeviceNotConnected;
  h.host.hal->props.modes = {Mode(StreamType_Depth, Res_640x480, 60)};
  EXPECT_EQ(1, h.fsm.GetNumberOfCameraProfiles());
  TZANTOCameraProfile one{};
  EXPECT_EQ(zantoSuccess, h.fsm.GetListOfCameraProfiles(&one));
  EXPECT_EQ(StreamType_Depth, one.streamType);
}

struct FailureCase {
  const char* name;
  TZANTO_STATUS open;  // of both parts
  // With 0 the fake counts its modes: the last case sets 0 and expects 1, the size of the mode
  // list.
  int count;           // -1: the camera cannot count
  TZANTO_STATUS list, close;
  int countResult;
  TZANTO_STATUS listResult;
  std::vector<std::string> countLines, listLines;
  std::vector<std::string> listCalls;
};
class ProfileFailures : public ::testing::TestWithParam<FailureCase> {};

// Each case runs the count and then the list on one handler with the same scripted results, and at
// the end neither part may be marked in use, whichever step failed.
TEST_P(ProfileFailures, AreReportedAsThePartSays) {
  const FailureCase& c = GetParam();
  PropertyHandler h;
  h.host.hal->props.modes = {Mode(StreamType_Color, Res_640x480, 30)};
  h.host.hal->initAllResult = c.open;
  h.host.hal->props.countResult = c.count;
  h.host.hal->props.listResult = c.list;
  h.host.hal->closeResult = c.close;
  {
    // This capture ends with the block, so the lines of the count cannot satisfy the check on the
    // lines of the list.
    LogCapture log;
    EXPECT_EQ(c.countResult, h.fsm.GetNumberOfCameraProfiles());
    EXPECT_TRUE(InOrder(WarnAndInfo(log), c.countLines))
        << ::testing::PrintToString(WarnAndInfo(log));
  }
  // Discards the calls of the count; listCalls describes the list call alone.
  h.host.hal->Take();
  LogCapture log;
  TZANTOCameraProfile list[2]{};
  EXPECT_EQ(c.listResult, h.fsm.GetListOfCameraProfiles(list));
  EXPECT_TRUE(InOrder(WarnAndInfo(log), c.listLines)) << ::testing::PrintToString(WarnAndInfo(log));
  EXPECT_EQ(c.listCalls, h.host.hal->Take());
  EXPECT_FALSE(h.host.IsInUse(CamType_Both));
}

// A failed open leaves nothing to close, so InitCamera is the only call. In the last case the
// close of part 1 times out and part 0 is closed all the same; the list returns that time-out
// while the count still returns 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileFailures,
    ::testing::Values(FailureCase{"CameraCannotBeOpened",
                                  zantoDeviceNotConnected,
                                  0,
                                  zantoSuccess,
                                  zantoSuccess,
                                  -1,
                                  zantoDeviceNotConnected,
                                  {"WARN Observed failure of type zantoDeviceNotConnected"},
                                  {"WARN Observed failure of type zantoDeviceNotConnected"},
                                  {"InitCamera all"}},
                      FailureCase{"CameraCannotCountOrList",
                                  zantoSuccess,
                                  -1,
                                  zantoItemUnAvailable,
                                  zantoSuccess,
                                  -1,
                                  zantoItemUnAvailable,
                                  {"WARN Observed failure of type zantoFailure"},
                                  {"WARN Returning with status zantoItemUnAvailable"},
                                  {"InitCamera all"}},  // the parts stay open
                      FailureCase{"AFailedCloseFailsTheListNotTheCount",
                                  zantoSuccess,
                                  0,
                                  zantoSuccess,
                                  zantoTimeOut,
                                  1,
                                  zantoTimeOut,
                                  {},
                                  {"WARN Returning with status zantoTimeOut"},
                                  {"InitCamera all", "CloseCamera 1 0", "CloseCamera 0 0"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace streamtest
