// The state tables of the older state machine, one table each: registration in every state for
// every profile part, frame orders, closes, the part-stopped reports and the state queries.
#include <gtest/gtest.h>

#include "tests/hwlib/legacy/handler/handler_fakes.h"
#include "tests/support/test_support.h"

namespace handlertest {
namespace {

using Calls = std::vector<std::string>;
// Indexed by the stream type's value, so the order must stay colour 0, depth 1, both 2. The camera
// call strings use the same numbers.
const char* const kPartName[] = {"colour", "depth", "both"};

// --- Registration --------------------------------------------------------------------------

struct RegistrationCase {
  // States used throughout: 0 nothing registered; 1 depth, 2 colour, 3 both registered and none
  // streaming; 5 depth streaming alone; 6 depth streaming with colour registered; 7 colour
  // streaming alone; 8 colour streaming with depth registered; 9 both streaming. The state query
  // test at the end checks this reading.
  unsigned state;
  TStreamType part;
  TZANTO_STATUS status;
  unsigned next;
  // Not the same as success: some refused registrations write a handle as well.
  bool handle;  // a handle is handed out
  Calls calls;
};

class Registration : public HandlerFixture,
                     public ::testing::WithParamInterface<RegistrationCase> {};

// Brings a new state machine to the row's state, registers once and checks everything the call may
// change: status, state, handle, camera calls and the host's locks and marks.
TEST_P(Registration, FollowsTheTable) {
  const RegistrationCase& c = GetParam();
  Reach(c.state);
  // A value no registration here hands out, so any change shows that a handle was written.
  int handle = -7;
  EXPECT_EQ(c.status, Register(Profile(c.part), handle));
  EXPECT_EQ(c.next, fsm.GetState());
  EXPECT_EQ(c.handle, handle != -7);
  EXPECT_EQ(c.calls, host.hal.Take());
  EXPECT_TRUE(host.Settled());
}

const char* kSetColor = "SetColorStream 2 5 30";
const char* kSetDepth = "SetDepthStream 8 5 30";
constexpr TZANTO_STATUS k1240 = zantoSecondStreamOfSameTypeNotAllowed;

// The camera is opened before a second stream of the same type is refused, so refusals have calls
// too. The close afterwards spares a part that streams: a pair refused in state 5 opens 2 but
// closes only 0, and depth refused there closes nothing. A refusal still writes a handle in states
// 1, 2, 5 and 7, where one part is registered, but not in 3, 6, 8 and 9, where both are. The pair
// from state 0 sets colour to 60, the high performance rate at 640x480.
INSTANTIATE_TEST_SUITE_P(
    StateTable, Registration,
    ::testing::Values(
        RegistrationCase{0,
                         StreamType_Depth,
                         zantoSuccess,
                         1,
                         true,
                         {"InitCamera 1", kSetDepth, "CloseCamera 1"}},
        RegistrationCase{0,
                         StreamType_Color,
                         zantoSuccess,
                         2,
                         true,
                         {"InitCamera 0", kSetColor, "CloseCamera 0"}},
        RegistrationCase{0,
                         StreamType_ColorAndDepth,
                         zantoSuccess,
                         3,
                         true,
                         {"InitCamera 2", "SetColorStream 2 5 60", kSetDepth, "CloseCamera 2"}},
        RegistrationCase{1,
                         StreamType_Color,
                         zantoSuccess,
                         3,
                         true,
                         {"InitCamera 0", kSetColor, "CloseCamera 0"}},
        RegistrationCase{1, StreamType_Depth, k1240, 1, true, {"InitCamera 1", "CloseCamera 1"}},
        RegistrationCase{
            1, StreamType_ColorAndDepth, k1240, 1, true, {"InitCamera 2", "CloseCamera 2"}},
        RegistrationCase{2,
                         StreamType_Depth,
                         zantoSuccess,
                         3,
                         true,
                         {"InitCamera 1", kSetDepth, "CloseCamera 1"}},
        RegistrationCase{2, StreamType_Color, k1240, 2, true, {"InitCamera 0", "CloseCamera 0"}},
        RegistrationCase{
            2, StreamType_ColorAndDepth, k1240, 2, true, {"InitCamera 2", "CloseCamera 2"}},
        RegistrationCase{3, StreamType_Color, k1240, 3, false, {"InitCamera 0", "CloseCamera 0"}},
        RegistrationCase{3, StreamType_Depth, k1240, 3, false, {"InitCamera 1", "CloseCamera 1"}},
        RegistrationCase{
            3, StreamType_ColorAndDepth, k1240, 3, false, {"InitCamera 2", "CloseCamera 2"}},
        RegistrationCase{5,
                         StreamType_Color,
                         zantoSuccess,
                         6,
                         true,
                         {"InitCamera 0", kSetColor, "CloseCamera 0"}},
        RegistrationCase{5, StreamType_Depth, k1240, 5, true, {"InitCamera 1"}},
        RegistrationCase{
            5, StreamType_ColorAndDepth, k1240, 5, true, {"InitCamera 2", "CloseCamera 0"}},
        RegistrationCase{6, StreamType_Color, k1240, 6, false, {"InitCamera 0", "CloseCamera 0"}},
        RegistrationCase{6, StreamType_Depth, k1240, 6, false, {"InitCamera 1", "CloseCamera 0"}},
        RegistrationCase{7,
                         StreamType_Depth,
                         zantoSuccess,
                         8,
                         true,
                         {"InitCamera 1", kSetDepth, "CloseCamera 1"}},
        RegistrationCase{7, StreamType_Color, k1240, 7, true, {"InitCamera 0"}},
        RegistrationCase{
            7, StreamType_ColorAndDepth, k1240, 7, true, {"InitCamera 2", "CloseCamera 1"}},
        RegistrationCase{8, StreamType_Depth, k1240, 8, false, {"InitCamera 1", "CloseCamera 1"}},
        RegistrationCase{
            8, StreamType_ColorAndDepth, k1240, 8, false, {"InitCamera 2", "CloseCamera 1"}},
        RegistrationCase{9, StreamType_Color, k1240, 9, false, {"InitCamera 0"}},
        RegistrationCase{9, StreamType_ColorAndDepth, k1240, 9, false, {"InitCamera 2"}}),
    [](const ::testing::TestParamInfo<RegistrationCase>& info) {
      return tstest::ReadableName("state " + std::to_string(info.param.state) + " " +
                                  kPartName[info.param.part]);
    });

TEST_F(HandlerFixture, HandlesCountOnAcrossRefusedRegistrations) {
  int first = 0, second = 0, third = 0;
  ASSERT_EQ(zantoSuccess, Register(Profile(StreamType_Depth), first));
  // A second depth stream is refused, but the handle was handed out and the counter moved on.
  EXPECT_EQ(k1240, Register(Profile(StreamType_Depth), second));
  ASSERT_EQ(zantoSuccess, Register(Profile(StreamType_Color), third));
  EXPECT_EQ(1, first);
  EXPECT_EQ(2, second);
  // The refused registration used up 2, so handles are unique but say nothing about how many
  // streams exist.
  EXPECT_EQ(3, third);
  EXPECT_EQ(3u, fsm.GetState());
}

TEST_F(HandlerFixture, AnUnknownStreamTypeIsRefusedByTheOpen) {
  int handle = -7;
  // The value 3 is none of colour, depth or both. The call fails before a handle is written, and
  // the state stays at 0.
  EXPECT_EQ(zantoFailure, Register(Profile(static_cast<TStreamType>(3)), handle));
  EXPECT_EQ(-7, handle);
  EXPECT_EQ(0u, fsm.GetState());
  EXPECT_TRUE(host.Settled());
}

TEST_F(HandlerFixture, AFailedSetClosesThePartAndLeavesTheState) {
  host.hal.setResult = zantoFailure;
  int handle = 0;
  // The camera's own failure is not passed through: the caller sees the status for a profile that
  // cannot be set.
  EXPECT_EQ(zantoCanNotSetCurrentProfile, Register(Profile(StreamType_Depth), handle));
  EXPECT_EQ(0u, fsm.GetState());
  EXPECT_EQ((Calls{"InitCamera 1", kSetDepth, "CloseCamera 1"}), host.hal.Take());
  // The stream is made after the camera has accepted the profile, so a failed set leaves none
  // behind.
  EXPECT_EQ(nullptr, maker.depth);
  EXPECT_TRUE(host.Settled());
}

TEST_F(HandlerFixture, AnOpenErrorIsReturnedAndAWarningIsNot) {
  host.hal.initResult = zantoDepthDeviceNotConnected;
  int handle = 0;
  EXPECT_EQ(zantoDepthDeviceNotConnected, Register(Profile(StreamType_Depth), handle));
  EXPECT_EQ(0u, fsm.GetState());
  // This status counts as a warning: the part is already open, which is all that registration
  // needs, so it carries on and reaches state 1.
  host.hal.initResult = zantoCameraAlreadyInitialized;
  EXPECT_EQ(zantoSuccess, Register(Profile(StreamType_Depth), handle));
  EXPECT_EQ(1u, fsm.GetState());
}

// A stream that cannot be made does not leave the state claiming a registered part.
TEST_F(HandlerFixture, AStreamThatCannotBeMadeLeavesTheStateAsItWas) {
  maker.makeResult = zantoOutOfMemory;
  int handle = 0;
  EXPECT_EQ(zantoOutOfMemory, Register(Profile(StreamType_Depth), handle));
  EXPECT_EQ(0u, fsm.GetState());
  // Making the stream comes after the camera has been set up, so the part was opened and has to be
  // closed again on this failure.
  EXPECT_EQ((Calls{"InitCamera 1", kSetDepth, "CloseCamera 1"}), host.hal.Take());
  EXPECT_TRUE(host.Settled());
  maker.makeResult = zantoSuccess;
  // The same state machine takes the same profile once the maker works, which shows that the
  // failed attempt left no half-registered depth part to refuse it.
  EXPECT_EQ(zantoSuccess, Register(Profile(StreamType_Depth), handle));
  EXPECT_EQ(1u, fsm.GetState());
}

TEST_F(HandlerFixture, RegistrationHandsTheImageSizesToTheProjection) {
  int handle = 0;
  TZANTOStreamProfile p = Profile(StreamType_ColorAndDepth, 30, DepthFormat_Z, Res_1920x1080);
  // Differs from the colour size on purpose, so that swapped sizes would show.
  p.depthResolution = Res_320x240;
  ASSERT_EQ(zantoSuccess, Register(p, handle));
  EXPECT_EQ(std::make_pair(1920, 1080), host.colorSize);
  EXPECT_EQ(std::make_pair(320, 240), host.depthSize);
  EXPECT_EQ(1920, fsm.GetStreamWidth(0));
  EXPECT_EQ(320, fsm.GetStreamWidth(1));
  // An index that is neither colour nor depth gives a width of 0.
  EXPECT_EQ(0, fsm.GetStreamWidth(4));
}

// --- Frame orders ---------------------------------------------------------------------------

struct FrameCase {
  // For an 's' row this has to be 3, because the test registers a pair and asserts that state
  // instead of calling Reach.
  unsigned state;
  char stream;  // 'c' colour, 'd' depth, 's' synchronised
  TZANTO_STATUS status;
  unsigned next;
  Calls calls;
};

class FrameOrder : public HandlerFixture, public ::testing::WithParamInterface<FrameCase> {};

// Places one frame order and checks both halves of its work: the stream counts the order, and the
// camera is started if that part was not running yet.
TEST_P(FrameOrder, FollowsTheTable) {
  const FrameCase& c = GetParam();
  // Reach registers colour and depth separately and so gives no synchronised stream. A pair is
  // registered here instead, and its calls are dropped from the log before the order.
  if (c.stream == 's') {
    syncHandle = Register(StreamType_ColorAndDepth);
    ASSERT_EQ(3u, fsm.GetState());
    host.hal.Take();
  } else {
    Reach(c.state);
  }
  const int handle = c.stream == 'c' ? colorHandle : c.stream == 'd' ? depthHandle : syncHandle;
  FakeStream* stream = c.stream == 'c' ? maker.color : c.stream == 'd' ? maker.depth : maker.sync;
  // Stops the test before the pointer is used when the row names a stream that its state does not
  // have.
  ASSERT_NE(nullptr, stream);
  const int ordersBefore = stream->orders();
  const int startedBefore = host.depthStarted;
  EXPECT_EQ(c.status, fsm.GetFrame(handle));
  EXPECT_EQ(ordersBefore + 1, stream->orders());
  EXPECT_EQ(c.next, fsm.GetState());
  EXPECT_EQ(c.calls, host.hal.Take());
  // The host is told of a depth start when the order really started something and that included
  // depth. From 3 to 6 by a depth order counts one, from 3 to 8 by a colour order none, and a
  // repeated order in 5 none.
  const bool depthStarts = c.state != c.next && c.stream != 'c';
  EXPECT_EQ(startedBefore + (depthStarts ? 1 : 0), host.depthStarted);
  EXPECT_TRUE(host.Settled());
}

// The two digits after EnableTimeStamp stand for colour and depth. With no colour part registered,
// only the depth digit is 1.
const Calls kStartDepthAlone = {"InitCamera 1", "ActivateDepth", "EnableTimeStamp 01",
                                "StartDepth"};
// Beside means that the other part is registered, streaming or not: the same calls are expected
// from state 3 and from state 8.
const Calls kStartDepthBeside = {"InitCamera 1", "ActivateDepth", "EnableTimeStamp 11",
                                 "StartDepth"};
const Calls kStartColorAlone = {"InitCamera 0", "ActivateColor", "EnableTimeStamp 10",
                                "StartColor"};
// The other part counts here as well: both digits are 1 in state 3, where depth is registered but
// idle, and in state 6, where it streams.
const Calls kStartColorBeside = {"InitCamera 0", "ActivateColor", "EnableTimeStamp 11",
                                 "StartColor"};

// The first order for a part moves the state and starts the camera. The synchronised order goes
// from 3 to 9 in one step, opening both parts with one call and handling depth before colour. The
// last three rows order from a part that already streams: the state stays and the camera gets no
// call.
INSTANTIATE_TEST_SUITE_P(StateTable, FrameOrder,
                         ::testing::Values(FrameCase{1, 'd', zantoSuccess, 5, kStartDepthAlone},
                                           FrameCase{3, 'd', zantoSuccess, 6, kStartDepthBeside},
                                           FrameCase{8, 'd', zantoSuccess, 9, kStartDepthBeside},
                                           FrameCase{2, 'c', zantoSuccess, 7, kStartColorAlone},
                                           FrameCase{3, 'c', zantoSuccess, 8, kStartColorBeside},
                                           FrameCase{6, 'c', zantoSuccess, 9, kStartColorBeside},
                                           FrameCase{
                                               3,
                                               's',
                                               zantoSuccess,
                                               9,
                                               {"InitCamera 2", "ActivateDepth", "ActivateColor",
                                                "EnableTimeStamp 11", "StartDepth", "StartColor"}},
                                           FrameCase{5, 'd', zantoSuccess, 5, {}},
                                           FrameCase{9, 'c', zantoSuccess, 9, {}},
                                           FrameCase{9, 'd', zantoSuccess, 9, {}}),
                         [](const ::testing::TestParamInfo<FrameCase>& info) {
                           return tstest::ReadableName("state " + std::to_string(info.param.state) +
                                                       " stream " +
                                                       std::string(1, info.param.stream));
                         });

// The synchronised stream outlives a close of one of its parts; its orders are then refused in
// the states that cannot serve a pair.
struct RefusedCase {
  // The parts closed after the pair has started streaming, one CloseCamera call for each and in
  // this order.
  std::vector<TStreamType> closes;
  unsigned state;
};

class RefusedOrder : public HandlerFixture, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedOrder, IsNotConfigured) {
  syncHandle = Register(StreamType_ColorAndDepth);
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(syncHandle));
  // For state 0 the part-stopped reports first take 9 to 6 and 6 to 3; the two closes then take 3
  // to 1 and 1 to 0. The other rows close one part straight from 9, giving 5 without colour or 7
  // without depth.
  if (GetParam().state == 0) {
    fsm.OnColorStreamClosed();
    fsm.OnDepthStreamClosed();
  }
  // Closing the parts one by one leaves the synchronised stream alive, while a close of both in
  // one call deletes it. The test needs the stream, since its handle must still be found for the
  // refusal below.
  for (TStreamType part : GetParam().closes) ASSERT_EQ(zantoSuccess, fsm.CloseCamera(part, false));
  ASSERT_EQ(GetParam().state, fsm.GetState());
  host.hal.Take();
  EXPECT_EQ(zantoDeviceNotConfigured, fsm.GetFrame(syncHandle));
  // One from the order that started the stream and one from the refused order.
  EXPECT_EQ(2, maker.sync->orders());  // the order still counts
  EXPECT_TRUE(host.hal.Take().empty());
  EXPECT_TRUE(host.Settled());
}

// In 5 and 7 one part of the pair still streams, but that is not enough to serve a synchronised
// order.
INSTANTIATE_TEST_SUITE_P(StateTable, RefusedOrder,
                         ::testing::Values(RefusedCase{{StreamType_Color}, 5},
                                           RefusedCase{{StreamType_Depth}, 7},
                                           RefusedCase{{StreamType_Color, StreamType_Depth}, 0}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return "State" + std::to_string(info.param.state);
                         });

TEST_F(HandlerFixture, AnOrderForNoStreamOrAPartBeingClosed) {
  depthHandle = Register(StreamType_Depth);
  // A handle that was never handed out gives a status of its own, different from the one for a
  // part being closed.
  EXPECT_EQ(zantoItemUnAvailable, fsm.GetFrame(12345));
  // Marks depth as in use, which the order takes as a close in progress. It is turned away before
  // it reaches the stream, so it is not counted, unlike an order refused because of the state.
  host.MarkInUse(1);
  EXPECT_EQ(zantoClosingInProgressRequestIgnored, fsm.GetFrame(depthHandle));
  EXPECT_EQ(0, maker.depth->orders());
  // Undoes the test's own mark, so that the final check looks at what the state machine left
  // behind.
  host.MarkNotInUse(1);
  EXPECT_TRUE(host.Settled());
}

TEST_F(HandlerFixture, OnlyAMissingDeviceFailsTheStart) {
  depthHandle = Register(StreamType_Depth);
  colorHandle = Register(StreamType_Color);
  host.hal.initResult = zantoFailure;  // ignored: a part already open starts normally
  EXPECT_EQ(zantoSuccess, fsm.GetFrame(depthHandle));
  // Depth started although its open reported a failure. Colour is registered beside it, so the
  // state is 6 and not 5.
  EXPECT_EQ(6u, fsm.GetState());
  // A missing device is the kind of open error that does stop a start. Depth goes on streaming,
  // and the state stays at 6 instead of moving to 9.
  host.hal.initResult = zantoColorDeviceNotConnected;
  EXPECT_EQ(zantoColorDeviceNotConnected, fsm.GetFrame(colorHandle));
  EXPECT_EQ(6u, fsm.GetState());
  EXPECT_TRUE(host.Settled());
}

TEST_F(HandlerFixture, AFailedStartKeepsTheStateAndReleasesTheMutex) {
  depthHandle = Register(StreamType_Depth);
  // The open still succeeds and the start itself fails, so this covers the way out after the
  // camera work has begun. The state must stay at 1 and not claim the 5 of a running stream.
  host.hal.startResult = zantoFailure;
  EXPECT_EQ(zantoFailure, fsm.GetFrame(depthHandle));
  EXPECT_EQ(1u, fsm.GetState());
  EXPECT_TRUE(host.Settled());
}

// --- Closing ---------------------------------------------------------------------------------

struct CloseCase {
  unsigned state;
  TStreamType part;
  unsigned next;
  const char* stamps;  // EnableTimeStamp colour, depth
  // Which streams a close of this part removes if they exist. The test combines them with what was
  // registered.
  bool colorDeleted, depthDeleted;
};

class Closing : public HandlerFixture, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(Closing, FollowsTheTable) {
  const CloseCase& c = GetParam();
  Reach(c.state);
  // A handle of zero or more means that Reach registered the part. This is noted before the close,
  // because the close changes what exists.
  const bool colorBefore = colorHandle >= 0;
  const bool depthBefore = depthHandle >= 0;
  // The fake maker notes deletions as digits, 0 for colour and 1 for depth. Closing both in state
  // 9 expects "01"; closing colour in state 1 expects an empty string, since there is no colour
  // stream to delete.
  std::string expected;
  if (c.colorDeleted && colorBefore) expected += '0';
  if (c.depthDeleted && depthBefore) expected += '1';
  EXPECT_EQ(zantoSuccess, fsm.CloseCamera(c.part, true));
  EXPECT_EQ(expected, maker.deleted);
  EXPECT_EQ(c.next, fsm.GetState());
  // The time stamps are set for the remaining parts before the camera is closed. The word
  // immediate comes from the true passed to CloseCamera.
  EXPECT_EQ((Calls{std::string("EnableTimeStamp ") + c.stamps,
                   "CloseCamera " + std::to_string(c.part) + " immediate"}),
            host.hal.Take());
  EXPECT_TRUE(host.Settled());
}

// The next state is the old one with the closed part taken out, and the other part keeps what it
// was doing: colour closed in 8 leaves depth registered in 1, while in 9 it leaves depth streaming
// in 5. Closing a part that is not registered keeps the state, but the camera calls are made all
// the same. The stamp digits follow the state after the close, as with "01" for 1 and 5.
INSTANTIATE_TEST_SUITE_P(
    StateTable, Closing,
    ::testing::Values(CloseCase{2, StreamType_Color, 0, "00", true, false},
                      CloseCase{7, StreamType_Color, 0, "00", true, false},
                      CloseCase{3, StreamType_Color, 1, "01", true, false},
                      CloseCase{8, StreamType_Color, 1, "01", true, false},
                      CloseCase{6, StreamType_Color, 5, "01", true, false},
                      CloseCase{9, StreamType_Color, 5, "01", true, false},
                      CloseCase{0, StreamType_Color, 0, "00", true, false},
                      CloseCase{1, StreamType_Color, 1, "01", true, false},
                      CloseCase{5, StreamType_Color, 5, "01", true, false},
                      CloseCase{1, StreamType_Depth, 0, "00", false, true},
                      CloseCase{5, StreamType_Depth, 0, "00", false, true},
                      CloseCase{3, StreamType_Depth, 2, "10", false, true},
                      CloseCase{6, StreamType_Depth, 2, "10", false, true},
                      CloseCase{8, StreamType_Depth, 7, "10", false, true},
                      CloseCase{9, StreamType_Depth, 7, "10", false, true},
                      CloseCase{2, StreamType_Depth, 2, "10", false, true},
                      CloseCase{7, StreamType_Depth, 7, "10", false, true},
                      CloseCase{0, StreamType_ColorAndDepth, 0, "00", true, true},
                      CloseCase{3, StreamType_ColorAndDepth, 0, "00", true, true},
                      CloseCase{9, StreamType_ColorAndDepth, 0, "00", true, true}),
    [](const ::testing::TestParamInfo<CloseCase>& info) {
      return tstest::ReadableName("close " + std::string(kPartName[info.param.part]) +
                                  " in state " + std::to_string(info.param.state));
    });

TEST_F(HandlerFixture, ClosingBothDeletesTheSynchronisedStream) {
  syncHandle = Register(StreamType_ColorAndDepth);
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(syncHandle));
  ASSERT_EQ(9u, fsm.GetState());
  EXPECT_EQ(zantoSuccess, fsm.UnRegisterStream(syncHandle));
  EXPECT_EQ(0u, fsm.GetState());
  // The synchronised stream is noted as 2. No 0 or 1 appears, since a pair has no separate colour
  // and depth streams.
  EXPECT_EQ("2", maker.deleted);
  // The handle died with its stream, so a second call reports that instead of closing anything
  // again.
  EXPECT_EQ(zantoStreamHandleDoesNotPointToAnyStream, fsm.UnRegisterStream(syncHandle));
}

TEST_F(HandlerFixture, AnUnknownPartDeletesNothing) {
  Reach(3);
  // The test calls the inner step directly, so it takes the camera mutex itself, standing in for
  // the caller. The mutex is recursive, so taking it again on this thread would not block.
  std::lock_guard<std::recursive_mutex> lock(host.cameraMutex);
  EXPECT_EQ(zantoItemUnAvailable, fsm.PerformUnRegisterStream(static_cast<TStreamType>(3)));
  EXPECT_EQ(3u, fsm.GetState());
}

TEST_F(HandlerFixture, AHalCloseFailureIsReturnedAfterTheStreamsGo) {
  Reach(1);
  host.hal.closeResult = zantoFailure;
  // The failure reaches the caller, but nothing is rolled back: the depth stream is already
  // deleted and the state is 0, as after a close that worked.
  EXPECT_EQ(zantoFailure, fsm.CloseCamera(StreamType_Depth, false));
  EXPECT_EQ(0u, fsm.GetState());
  EXPECT_EQ("1", maker.deleted);
  EXPECT_TRUE(host.Settled());
}

// --- Part-stopped reports and queries ---------------------------------------------------------

struct StoppedCase {
  unsigned state;
  // Which part reports that it stopped: true for depth, false for colour.
  bool depth;
  unsigned next;
};

class PartStopped : public HandlerFixture, public ::testing::WithParamInterface<StoppedCase> {};

TEST_P(PartStopped, MovesBackToRegistered) {
  Reach(GetParam().state);
  // Sets the mark that the report has to clear; without it the check for a cleared mark below
  // would prove nothing.
  host.MarkInUse(GetParam().depth ? 1 : 0);
  if (GetParam().depth) {
    fsm.OnDepthStreamClosed();
  } else {
    fsm.OnColorStreamClosed();
  }
  EXPECT_EQ(GetParam().next, fsm.GetState());
  EXPECT_FALSE(host.IsInUse(GetParam().depth ? 1 : 0));
  // The report closes its own part of the camera and no other, and without the immediate form that
  // the closing table uses.
  EXPECT_EQ(Calls{std::string("CloseCamera ") + (GetParam().depth ? "1" : "0")}, host.hal.Take());
}

// A stopped part stays registered, unlike a closed one: depth stopping in 9 gives 8, where a depth
// close would give 7. In states 1 and 2 the reported part was not streaming, so the state does not
// move.
INSTANTIATE_TEST_SUITE_P(StateTable, PartStopped,
                         ::testing::Values(StoppedCase{5, true, 1}, StoppedCase{6, true, 3},
                                           StoppedCase{9, true, 8}, StoppedCase{1, true, 1},
                                           StoppedCase{7, false, 2}, StoppedCase{8, false, 3},
                                           StoppedCase{9, false, 6}, StoppedCase{2, false, 2}),
                         [](const ::testing::TestParamInfo<StoppedCase>& info) {
                           return tstest::ReadableName(
                               std::string(info.param.depth ? "depth" : "colour") +
                               " stopped in state " + std::to_string(info.param.state));
                         });

class StateQueries : public HandlerFixture, public ::testing::WithParamInterface<unsigned> {};

TEST_P(StateQueries, NameWhatIsRegisteredAndWhatStreams) {
  const unsigned s = GetParam();
  Reach(s);
  // The states are written out one by one instead of being worked out, so the test does not repeat
  // the logic it checks. A streaming part counts as registered too, which is why 5, 6 and 9 appear
  // here as well as in the depth streaming check.
  EXPECT_EQ(s == 1 || s == 3 || s == 5 || s == 6 || s == 8 || s == 9, fsm.IsDepthRegistered());
  EXPECT_EQ(s == 2 || s == 3 || s == 6 || s == 7 || s == 8 || s == 9, fsm.IsColorRegistered());
  EXPECT_EQ(s == 5 || s == 6 || s == 9, fsm.IsDepthStreaming());
  EXPECT_EQ(s == 7 || s == 8 || s == 9, fsm.IsColorStreaming());
}

// There is no 4, as in the tables above: the states run from 0 to 3 and from 5 to 9.
INSTANTIATE_TEST_SUITE_P(StateTable, StateQueries,
                         ::testing::Values(0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u, 9u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "State" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace handlertest
