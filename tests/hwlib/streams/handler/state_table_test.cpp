// The stream handler's state table: every state against registering, unregistering, ordering
// (which starts a part) and closing each part, and the firmware revision check of opening.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/hwlib/streams/handler/fake_host.h"
#include "tests/hwlib/streams/handler/frame_sink.h"

namespace streamtest {
namespace {

// Runs the stream handler through its states and compares status, state and hardware calls with
// fixed expectations. For each table row a fresh Handler replays the steps of a named start,
// performs one operation and checks where it ends, so no row depends on another. The later tests
// call InitCamera and CloseCamera directly, with the fake hardware told beforehand what to answer.
// They then read the recorded calls, whose order matters as much as their content.
enum Op { RegC, RegD, RegP, UnregC, UnregD, UnregP, GetC, GetD, GetP, CloseC, CloseD, CloseB };
// Indexed by the value of Op, so both lists must keep the same order. The texts also become parts
// of test names and may hold only letters, digits and underscores.
const char* const kOpNames[] = {"RegisterColour",   "RegisterDepth",   "RegisterPair",
                                "UnregisterColour", "UnregisterDepth", "UnregisterPair",
                                "OrderColour",      "OrderDepth",      "OrderPair",
                                "CloseColour",      "CloseDepth",      "CloseBoth"};

class Handler {
 public:
  Handler() : fsm(0, host) {}

  // Performs one operation with the handles remembered from earlier registrations. An operation on
  // a stream that was never registered goes out with its placeholder, such as 999 for colour, and
  // so exercises the unknown-handle path.
  TZANTO_STATUS Run(Op op) {
    int handle = -1;
    TZANTO_STATUS s = zantoSuccess;
    auto reg = [&](TZANTOStreamProfile p, int& into) {
      s = fsm.RegisterStream(&Delivered::OnImage, nullptr, nullptr, nullptr, p, handle);
      // The handle is kept only on success. When a second colour stream is refused, `colour` still
      // names the first one and can be used to release it.
      if (s == zantoSuccess) into = handle;
      return s;
    };
    switch (op) {
      case RegC:
        return reg(ColorProfile(), colour);
      case RegD:
        return reg(DepthProfile(), depth);
      case RegP:
        return reg(PairProfile(), pair);
      case UnregC:
        return fsm.UnRegisterStream(colour);
      case UnregD:
        return fsm.UnRegisterStream(depth);
      case UnregP:
        return fsm.UnRegisterStream(pair);
      case GetC:
        return fsm.GetFrame(colour, true);
      case GetD:
        return fsm.GetFrame(depth, true);
      case GetP:
        return fsm.GetFrame(pair, true);
      case CloseC:
        return fsm.CloseCamera(StreamType_Color, true);
      case CloseD:
        return fsm.CloseCamera(StreamType_Depth, true);
      case CloseB:
        return fsm.CloseCamera(StreamType_ColorAndDepth, true);
    }
    return s;
  }

  // `host` must stay ahead of `fsm`: members are built in this order and destroyed in reverse, and
  // the handler works on the host for its whole life.
  FakeHost host;
  StreamsHandlerFSM fsm;
  int colour = 999, depth = 998, pair = 997;  // handles no stream has until registered
};

// A state described by how to reach it. Each step has to succeed, and `state` is checked before
// the operation under test runs.
struct Start {
  const char* name;
  std::vector<Op> steps;
  int state;
};
// The steps show what the numbers mean: 0 nothing registered, 1 depth idle, 2 colour idle, 3 both
// idle, 5 depth streaming alone, 6 depth streaming with colour idle, 7 colour streaming alone, 8
// colour streaming with depth idle, 9 both streaming. A pair reaches 3 and 9 through one handle,
// so it has starts of its own.
const Start kStarts[] = {
    {"S0", {}, 0},
    {"S1", {RegD}, 1},
    {"S2", {RegC}, 2},
    {"S3", {RegC, RegD}, 3},
    {"S5", {RegD, GetD}, 5},
    {"S6", {RegD, GetD, RegC}, 6},
    {"S7", {RegC, GetC}, 7},
    {"S8", {RegC, GetC, RegD}, 8},
    {"S9", {RegC, GetC, RegD, GetD}, 9},
    {"S3Pair", {RegP}, 3},
    {"S9Pair", {RegP, GetP}, 9},
};

// One transition: from `start`, `op` must return `status` and end in `state`. For example S6 with
// UnregD goes to 2, because the streaming depth part goes away and idle colour remains. A refused
// operation leaves the number of its start unchanged.
struct Row {
  const char* start;
  Op op;
  TZANTO_STATUS status;
  int state;
};

// Expected when a part is already taken. A pair needs both parts, so one registered stream of
// either type is enough to refuse it.
constexpr TZANTO_STATUS k1240 = zantoSecondStreamOfSameTypeNotAllowed;
// Expected when a release names a handle without a stream, such as a pair release in S3, where the
// two streams were registered separately.
constexpr TZANTO_STATUS k1340 = zantoStreamHandleDoesNotPointToAnyStream;
// Expected when an order names such a handle; orders and releases report it differently.
constexpr TZANTO_STATUS k1160 = zantoItemUnAvailable;
constexpr TZANTO_STATUS kOk = zantoSuccess;

// clang-format off
const Row kRows[] = {
    // register colour
    {"S0", RegC, kOk, 2}, {"S1", RegC, kOk, 3}, {"S2", RegC, k1240, 2}, {"S3", RegC, k1240, 3},
    {"S5", RegC, kOk, 6}, {"S6", RegC, k1240, 6}, {"S7", RegC, k1240, 7}, {"S8", RegC, k1240, 8},
    {"S9", RegC, k1240, 9}, {"S3Pair", RegC, k1240, 3},
    // register depth
    {"S0", RegD, kOk, 1}, {"S1", RegD, k1240, 1}, {"S2", RegD, kOk, 3}, {"S3", RegD, k1240, 3},
    {"S5", RegD, k1240, 5}, {"S6", RegD, k1240, 6}, {"S7", RegD, kOk, 8}, {"S8", RegD, k1240, 8},
    {"S9", RegD, k1240, 9}, {"S3Pair", RegD, k1240, 3},
    // register a pair
    {"S0", RegP, kOk, 3}, {"S1", RegP, k1240, 1}, {"S2", RegP, k1240, 2}, {"S3", RegP, k1240, 3},
    {"S5", RegP, k1240, 5}, {"S6", RegP, k1240, 6}, {"S7", RegP, k1240, 7}, {"S8", RegP, k1240, 8},
    {"S9", RegP, k1240, 9}, {"S3Pair", RegP, k1240, 3},
    // unregister colour
    {"S0", UnregC, k1340, 0}, {"S1", UnregC, k1340, 1}, {"S2", UnregC, kOk, 0},
    {"S3", UnregC, kOk, 1}, {"S5", UnregC, k1340, 5}, {"S6", UnregC, kOk, 5},
    {"S7", UnregC, kOk, 0}, {"S8", UnregC, kOk, 1}, {"S9", UnregC, kOk, 5},
    // unregister depth
    {"S0", UnregD, k1340, 0}, {"S1", UnregD, kOk, 0}, {"S2", UnregD, k1340, 2},
    {"S3", UnregD, kOk, 2}, {"S5", UnregD, kOk, 0}, {"S6", UnregD, kOk, 2},
    {"S7", UnregD, k1340, 7}, {"S8", UnregD, kOk, 7}, {"S9", UnregD, kOk, 7},
    // unregister a pair
    {"S3Pair", UnregP, kOk, 0}, {"S9Pair", UnregP, kOk, 0}, {"S3", UnregP, k1340, 3},
    // first (and later) orders of colour: the first starts the part
    {"S0", GetC, k1160, 0}, {"S1", GetC, k1160, 1}, {"S2", GetC, kOk, 7}, {"S3", GetC, kOk, 8},
    {"S5", GetC, k1160, 5}, {"S6", GetC, kOk, 9}, {"S7", GetC, kOk, 7}, {"S8", GetC, kOk, 8},
    {"S9", GetC, kOk, 9},
    // orders of depth
    {"S0", GetD, k1160, 0}, {"S1", GetD, kOk, 5}, {"S2", GetD, k1160, 2}, {"S3", GetD, kOk, 6},
    {"S5", GetD, kOk, 5}, {"S6", GetD, kOk, 6}, {"S7", GetD, k1160, 7}, {"S8", GetD, kOk, 9},
    {"S9", GetD, kOk, 9},
    // orders of a pair
    {"S3Pair", GetP, kOk, 9}, {"S9Pair", GetP, kOk, 9}, {"S3", GetP, k1160, 3},
    // closing colour
    {"S0", CloseC, kOk, 0}, {"S1", CloseC, kOk, 1}, {"S2", CloseC, kOk, 0}, {"S3", CloseC, kOk, 1},
    {"S5", CloseC, kOk, 5}, {"S6", CloseC, kOk, 5}, {"S7", CloseC, kOk, 0}, {"S8", CloseC, kOk, 1},
    {"S9", CloseC, kOk, 5},
    // closing depth
    {"S0", CloseD, kOk, 0}, {"S1", CloseD, kOk, 0}, {"S2", CloseD, kOk, 2}, {"S3", CloseD, kOk, 2},
    {"S5", CloseD, kOk, 0}, {"S6", CloseD, kOk, 2}, {"S7", CloseD, kOk, 7}, {"S8", CloseD, kOk, 7},
    {"S9", CloseD, kOk, 7},
    // closing both: always back to nothing registered
    {"S0", CloseB, kOk, 0}, {"S1", CloseB, kOk, 0}, {"S2", CloseB, kOk, 0}, {"S3", CloseB, kOk, 0},
    {"S5", CloseB, kOk, 0}, {"S6", CloseB, kOk, 0}, {"S7", CloseB, kOk, 0}, {"S8", CloseB, kOk, 0},
    {"S9", CloseB, kOk, 0}, {"S3Pair", CloseB, kOk, 0}, {"S9Pair", CloseB, kOk, 0},
};
// clang-format on

const Start& StartNamed(const std::string& name) {
  for (const Start& s : kStarts)
    if (name == s.name) return s;
  // A misspelt start name in a row ends that test with an exception naming it, instead of running
  // it from some other state.
  throw std::logic_error("no start " + name);
}

class StateTable : public ::testing::TestWithParam<Row> {};

TEST_P(StateTable, Transition) {
  const Row& row = GetParam();
  Handler h;
  const Start& start = StartNamed(row.start);
  // Stops at the first step that fails, because the result of the operation would mean nothing
  // from a wrong start.
  for (Op step : start.steps) ASSERT_EQ(zantoSuccess, h.Run(step)) << kOpNames[step];
  ASSERT_EQ(start.state, h.fsm.GetState());

  EXPECT_EQ(row.status, h.Run(row.op));
  EXPECT_EQ(row.state, h.fsm.GetState());
  // Every path out leaves the part idle and the camera mutex free for other threads.
  EXPECT_FALSE(h.host.IsInUse(CamType_Both));
  bool free = false;
  // The lock is tried from a second thread because a recursive mutex can be locked again by the
  // thread that already holds it, which would hide a lock left behind. The join comes before
  // `free` is read.
  std::thread([&] {
    free = h.host.cameraMutex.try_lock();
    if (free) h.host.cameraMutex.unlock();
  }).join();
  EXPECT_TRUE(free);
  // A state without a registration of a part has no stream of it.
  TZANTOStreamProfile p;
  // Compares both directions at once: an active part must have a profile to return, and an
  // inactive one must not.
  EXPECT_EQ(h.fsm.IsColorActive(), h.fsm.GetColorStreamProfile(p) == zantoSuccess);
  EXPECT_EQ(h.fsm.IsDepthActive(), h.fsm.GetDepthStreamProfile(p) == zantoSuccess);
}

INSTANTIATE_TEST_SUITE_P(EveryState, StateTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           // Gives names such as S3Pair_RegisterColour. Names must be unique, so a
                           // pair of start and operation may appear only once in the table.
                           return std::string(info.param.start) + "_" + kOpNames[info.param.op];
                         });

// --- Opening a part: the firmware revision check ---------------------------------------------

struct FirmwareCase {
  // `read` is the fake's answer to the firmware query, `major` and `minor` the revision it
  // reports, and `result` what InitCamera should make of them.
  const char* name;
  TZANTO_STATUS read;
  int major, minor;
  TZANTO_STATUS result;
};
class FirmwareRevision : public ::testing::TestWithParam<FirmwareCase> {};

TEST_P(FirmwareRevision, DecidesTheOpening) {
  const FirmwareCase& c = GetParam();
  Handler h;
  h.host.hal->fwResult = c.read;
  h.host.hal->fwMajor = c.major;
  h.host.hal->fwMinor = c.minor;
  EXPECT_EQ(c.result, h.fsm.InitCamera(StreamType_Depth));
  EXPECT_FALSE(h.host.IsInUse(CamType_Both));
  const std::vector<std::string> calls = h.host.hal->Take();
  // Keeps the indexing below within bounds, also for a refused revision, which makes fewer calls
  // than an accepted one.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ("InitCamera 1", calls[0]);
  // A refused revision leaves the opened part as it is; a proper one releases it idle (the
  // property cache is filled after that).
  EXPECT_EQ(c.result == zantoSuccess, calls.size() > 2 && calls[2] == "CloseCamera 1 0");
}

// The cases place the limit at 2.0, with major compared first: 3 with minor -1 passes, 2 with
// minor -1 does not, and 1.9 fails despite its higher minor. In the last case 3.0 would be
// accepted, but the failed read decides and gets a status of its own.
INSTANTIATE_TEST_SUITE_P(
    Revisions, FirmwareRevision,
    ::testing::Values(FirmwareCase{"Major2Minor0", zantoSuccess, 2, 0, zantoSuccess},
                      FirmwareCase{"Major3MinorNegative", zantoSuccess, 3, -1, zantoSuccess},
                      FirmwareCase{"Major2MinorNegative", zantoSuccess, 2, -1,
                                   zantoFWRevisionNotSupported},
                      FirmwareCase{"Major1", zantoSuccess, 1, 9, zantoFWRevisionNotSupported},
                      FirmwareCase{"Unreadable", zantoFailure, 3, 0, zantoFailedToGetFWData}),
    [](const ::testing::TestParamInfo<FirmwareCase>& info) {
      return std::string(info.param.name);
    });

TEST(InitCamera, LoadsCalibrationByGenerationForDepthOnly) {
  struct Case {
    TZANTOGeneration generation;
    TStreamType type;
    bool loaded;
    int thermal, loads;
  };
  // Generation 1.5 loads the calibration once when depth is involved, alone or in a pair.
  // Generation 1.0 starts the thermal loop instead, and colour alone does neither.
  for (const Case& c : {Case{Generation_1_5, StreamType_ColorAndDepth, false, 0, 1},
                        Case{Generation_1_5, StreamType_Depth, true, 0, 1},
                        Case{Generation_1_0, StreamType_Depth, true, 1, 0},
                        Case{Generation_1_5, StreamType_Color, true, 0, 0}}) {
    Handler h;
    h.host.generation = c.generation;
    h.host.calibration = c.loaded;
    // The opening succeeds even in the first case, where the calibration does not load; only
    // calibrationAvailable tells the difference.
    EXPECT_EQ(zantoSuccess, h.fsm.InitCamera(c.type));
    EXPECT_EQ(c.thermal, h.host.thermalLoops);
    EXPECT_EQ(c.loads, h.host.calibrationLoads);
    // Available needs both a successful load and something that triggered it. The colour case has
    // `loaded` true but 0 + 0 triggers, so it expects false.
    EXPECT_EQ(c.loaded && (c.thermal + c.loads) > 0, h.host.calibrationAvailable);
  }
}

TEST(InitCamera, ErrorEventsThatFailToRegisterAreReportedAfterThePartsAreReleased) {
  Handler h;
  h.host.hal->initResult = zantoFailedToRegisterErrorEvents;
  EXPECT_EQ(zantoFailedToRegisterErrorEvents, h.fsm.InitCamera(StreamType_ColorAndDepth));
  const std::vector<std::string> calls = h.host.hal->Take();
  // This status does not cut the opening short: the firmware is still read and both parts are
  // closed, one call each, before it is returned.
  EXPECT_EQ(
      (std::vector<std::string>{"InitCamera 2", "GetFWData", "CloseCamera 0 0", "CloseCamera 1 0"}),
      calls);
  EXPECT_FALSE(h.host.IsInUse(CamType_Both));
}

TEST(InitCamera, AnOpenFailureIsReturnedAndAStreamTypeAbove2TouchesNothing) {
  Handler h;
  h.host.hal->initResult = zantoDepthDeviceNotConnected;
  EXPECT_EQ(zantoDepthDeviceNotConnected, h.fsm.InitCamera(StreamType_Depth));
  // Drops the calls of the failed opening, so the empty list below covers only the two calls with
  // type 3.
  h.host.hal->Take();
  EXPECT_EQ(zantoFailure, h.fsm.InitCamera(static_cast<TStreamType>(3)));
  EXPECT_EQ(zantoFailure, h.fsm.CloseCamera(static_cast<TStreamType>(3), true));
  EXPECT_TRUE(h.host.hal->Take().empty());
}

TEST(InitCamera, AStreamingPartIsNotReleased) {
  Handler h;
  // These two steps lead to state 7. Opening both parts may then release only depth, part 1, since
  // closing part 0 would stop the running colour stream.
  ASSERT_EQ(zantoSuccess, h.Run(RegC));
  ASSERT_EQ(zantoSuccess, h.Run(GetC));
  h.host.hal->Take();
  EXPECT_EQ(zantoSuccess, h.fsm.InitCamera(StreamType_ColorAndDepth));
  // The property cache is filled last: both parts opened, the idle one closed again.
  EXPECT_EQ((std::vector<std::string>{"InitCamera 2", "GetFWData", "CloseCamera 1 0",
                                      "InitCamera all", "CloseCamera 1 0"}),
            h.host.hal->Take());
}

TEST(CloseCamera, ColourWhileDepthStreamsKeepsTheDepthTimeStampsAndTheDepthStream) {
  Handler h;
  // Goes through states 2, 7, 8 and 9, so both parts are streaming when colour is closed.
  for (Op op : {RegC, GetC, RegD, GetD}) ASSERT_EQ(zantoSuccess, h.Run(op));
  h.host.hal->Take();
  EXPECT_EQ(zantoSuccess, h.fsm.CloseCamera(StreamType_Color, true));
  // Time stamps are switched over before the part is closed, with the second number still 1 for
  // the depth stream that runs on.
  EXPECT_EQ((std::vector<std::string>{"EnableTimeStamp 0 1", "CloseCamera 0 1"}),
            h.host.hal->Take());
  EXPECT_EQ(5, h.fsm.GetState());
  EXPECT_NE(nullptr, h.fsm.FindStreamByHandle(h.depth));
  EXPECT_EQ(nullptr, h.fsm.FindStreamByHandle(h.colour));
}

TEST(CloseCamera, TheHardwareStatusWinsAndTheStreamsAreStillRemoved) {
  Handler h;
  ASSERT_EQ(zantoSuccess, h.Run(RegD));
  h.host.hal->closeResult = zantoTimeOut;
  // The caller gets the hardware's time-out, but the handler has already let go of the stream. The
  // old handle finds nothing, and the state is back to 0 as after a clean close.
  EXPECT_EQ(zantoTimeOut, h.fsm.CloseCamera(StreamType_Depth, true));
  EXPECT_EQ(0, h.fsm.GetState());
  EXPECT_EQ(nullptr, h.fsm.FindStreamByHandle(h.depth));
  EXPECT_FALSE(h.host.IsInUse(CamType_Both));
}

}  // namespace
}  // namespace streamtest
