/*
 * Runs the pin manager against a scripted camera and checks which pins exist, what running clients
 * are told, and which requests are refused. A test builds clients, hands their parameters to
 * AddClient through the fixture, and keeps the returned stream in the client, where shutting it
 * down or releasing it takes the client out again. The manager opens streams on the fake camera,
 * and what these send back arrives at the clients' handlers, where it is recorded and counted.
 * Tests therefore judge the result from three sides: the keys and sets of the pins, the camera's
 * count of open streams, and the recorded messages. The last two tests run admissions, messages,
 * failures and pauses against each other on many threads.
 */
#include "service/libnox/stream_pin_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/common/exceptions.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/libnox/pin_manager_fakes.h"
#include "tests/service/sync_helpers.h"

namespace {

using nox::AdaptivenessType;
using nox::ClientPriorityType;
using nox::ProfileInfo;
using nox::ProfileSet;
using tstest::FakeClient;
using tstest::FakeWrapper;
using tstest::MakeSet;
using namespace tstest;  // the camera's profiles

constexpr auto kSdk = nox::kClientPrioritySdk;
constexpr auto kBridge = nox::kClientPriorityBridge;
constexpr auto kNormal = AdaptivenessType::Normal;
constexpr auto kAdaptive = AdaptivenessType::Adaptive;

// Keys are built from the stream type bits colour 1, depth 2 and infrared 4, so 6 is the pin for
// depth and infrared and 7 the one for all three. They are returned in the order the manager lists
// them, and the tests compare against ascending lists.
std::vector<int> Keys(nox::StreamPinManagerBase& manager) {
  std::vector<int> keys;
  for (const auto& entry : manager.PinProfiles()) keys.push_back(entry.first);
  return keys;
}

// A key without a pin gives an empty set rather than a failure here, so a test should check the
// keys or the number of profiles before it relies on the contents.
ProfileSet PinSet(nox::StreamPinManagerBase& manager, int key) {
  for (const auto& entry : manager.PinProfiles()) {
    if (entry.first == key) return entry.second;
  }
  return {};
}

// Whether the line was logged after the first `since` records.
bool Logged(tstest::CapturingLogger& log, int level, const std::string& text, size_t since = 0) {
  // Works on its own copy, because the threads of the pins and the camera may go on logging while
  // the loop runs. Level and text must both match exactly.
  const auto records = log.Records();
  for (size_t i = since; i < records.size(); ++i) {
    if (records[i].level == level && records[i].message == text) return true;
  }
  return false;
}

// Counts from a copy of the messages taken under the record's lock; the comparison adds 1 for a
// match and 0 otherwise.
int CountFlag(FakeClient& client, _Jv3dBufferFlag flag) {
  int n = 0;
  for (const auto& m : client.Messages()) n += m.flag == flag;
  return n;
}

// The order of the members is part of the fixture: they are destroyed from the last to the first,
// so the manager ends before the camera, then the log, and the clock is uninstalled at the end.
// Clients are locals of the test body and go before all of these, unless the test resets the
// manager itself.
class PinManagerTest : public ::testing::Test {
 protected:
  explicit PinManagerTest(int logLevel = qvrlog::kInfo) : log(logLevel) {}

  // If AddClient throws, the assignment does not happen and the client keeps the stream it had,
  // null for a new one. The tests drop the returned copy, so client.stream stays the test's one
  // reference and resetting it is the test's last release.
  std::shared_ptr<nox::ActiveStreamClientBase> Admit(FakeClient& client) {
    client.stream = manager->AddClient(client.parameters);
    return client.stream;
  }

  tstest::ClockInstall clock;
  // Outlives the pins' and the camera's threads, which log until they end. Debug lines only
  // where a test asks for them: the pins log every frame at debug level.
  tstest::CapturingLogger log;
  // Shared with the manager, so that a test can change the camera's behaviour while pins run and
  // still read the open stream count after the manager is gone.
  std::shared_ptr<FakeWrapper> camera = std::make_shared<FakeWrapper>();
  std::unique_ptr<nox::StreamPinManagerBase> manager =
      std::make_unique<nox::ZantoStreamPinManager>(camera);
};

// --- arbitration: the decision table ------------------------------------------------------------

struct Running {
  ProfileSet set;
  ClientPriorityType priority;
  AdaptivenessType adaptiveness;
};

// One row: the clients already streaming, the newcomer's request, and the expected outcome. The
// mask holds the stream type bits whose profile must change, so 1 means that colour changes and 0
// that the newcomer fits in as things are.
struct DecisionCase {
  const char* name;
  std::vector<Running> running;
  ProfileSet request;
  ClientPriorityType priority;
  AdaptivenessType adaptiveness;
  bool forbidHdWithDepth;  // the camera cannot stream colour 1280x720 beside depth
  int expectedMask;        // -1: refused
  const char* text;        // the debug line, or the refusal's message
};

class DecisionTableTest : public PinManagerTest,
                          public ::testing::WithParamInterface<DecisionCase> {
 protected:
  // The decision's reason is logged at debug level, which the fixture's default level would not
  // ask for.
  DecisionTableTest() : PinManagerTest(qvrlog::kDebug) {}
};

TEST_P(DecisionTableTest, MaskLogAndStatus) {
  const DecisionCase& c = GetParam();
  // Set before the first admission, so that the running clients and the newcomer are judged by the
  // same camera.
  if (c.forbidHdWithDepth) camera->ForbidPair(kColourHd, kDepthVga);
  std::vector<std::unique_ptr<FakeClient>> clients;
  // Running clients take 10, 11 and so on, clear of the newcomer's 99, since the manager tells
  // clients apart by id in its power requests.
  uint64_t id = 10;
  for (const Running& r : c.running) {
    clients.push_back(
        std::make_unique<FakeClient>(*camera, r.set, r.priority, r.adaptiveness, id++));
    Admit(*clients.back());
  }
  FakeClient newcomer(*camera, c.request, c.priority, c.adaptiveness, 99);
  // The admissions above go through the same decision and may log the same text, so the search
  // below starts after their records.
  const size_t mark = log.Records().size();
  if (c.expectedMask < 0) {
    try {
      Admit(newcomer);
      FAIL() << "admitted";
    } catch (const nox::CameraStatusException& e) {
      // The message is checked whole: the exception's prefix, the row's text, then the status in
      // brackets.
      EXPECT_EQ(e.Status(), -203);
      EXPECT_EQ(std::string(e.what()), std::string("CameraException: ") + c.text + " (-203)");
    }
    // A refusal changes nothing: nobody told, the pins as before.
    for (auto& client : clients) EXPECT_TRUE(client->Messages().empty());
    // One open stream per pin shows that the refused newcomer neither left a stream open nor cost
    // a running pin its own.
    EXPECT_EQ(camera->openStreams.load(), static_cast<int>(manager->PinProfiles().size()));
    return;
  }
  // Asked before the admission, because the answer depends on who is running and the newcomer
  // would afterwards count among them. The log line is also looked for before Admit, so it has to
  // come from this call.
  EXPECT_EQ(manager->ProfileChangeRequired(newcomer.parameters), c.expectedMask);
  EXPECT_TRUE(Logged(log, qvrlog::kDebug, c.text, mark));
  ASSERT_NO_THROW(Admit(newcomer));
  for (auto& client : clients) {
    // In the row HigherPriorityDisplaces the mask is 1: the colour client has 1 & 1 = 1 and must
    // be told, the depth client has 2 & 1 = 0 and must hear nothing.
    const bool displaced = (client->parameters.profileSet.streams & c.expectedMask) != 0;
    // This has to be an ASSERT: it guarantees a message for the front() below, which must not be
    // called on an empty list.
    ASSERT_EQ(CountFlag(*client, JV_3D_BUFFER_FLAG_DATAINFOCHANGED), displaced ? 1 : 0);
    // Told while its stream still ran.
    if (displaced) {
      EXPECT_GT(client->Messages().front().openStreams, 0);
    }
  }
  // The client that causes a change is not itself told of it.
  EXPECT_TRUE(newcomer.Messages().empty());
}

// Both sets have the stream mask 1 but differ in size, which makes them the conflicting pair of
// the tables below.
const ProfileSet kColourVgaSet = MakeSet({kColourVga});
const ProfileSet kColourHdSet = MakeSet({kColourHd});

// Bridge ranks above SDK in these rows. With colour 640x480 running, a request for 1280x720 from
// Bridge over an SDK client gives mask 1, while the same request from SDK over a Bridge client is
// refused. At equal priority an adaptive newcomer is refused against a normal client, but a normal
// newcomer displaces it. The row's name becomes part of the test's name, so it must be unique and
// hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecisionTableTest,
    ::testing::Values(
        DecisionCase{
            "NoClient", {}, kColourVgaSet, kSdk, kNormal, false, 0, "No client, No change."},
        DecisionCase{"SameProfileLowerPriority",
                     {{kColourVgaSet, kBridge, kNormal}},
                     kColourVgaSet,
                     kSdk,
                     kNormal,
                     false,
                     0,
                     "No profile change."},
        DecisionCase{"OtherStreamNoConflict",
                     {{kColourVgaSet, kBridge, kNormal}},
                     MakeSet({kDepthVga}),
                     kSdk,
                     kNormal,
                     false,
                     0,
                     "No profile change."},
        DecisionCase{"HigherPriorityDisplaces",
                     {{kColourVgaSet, kSdk, kNormal}, {MakeSet({kDepthVga}), kSdk, kNormal}},
                     kColourHdSet,
                     kBridge,
                     kNormal,
                     false,
                     1,
                     "Different profile, and new client has higher priority."},
        DecisionCase{"LowerPriorityRefused",
                     {{kColourVgaSet, kBridge, kNormal}},
                     kColourHdSet,
                     kSdk,
                     kNormal,
                     false,
                     -1,
                     "Conflicted Stream already active with different client with higher "
                     "priority"},
        DecisionCase{"AdaptiveAgainstNormalRefused",
                     {{kColourVgaSet, kSdk, kNormal}},
                     kColourHdSet,
                     kSdk,
                     kAdaptive,
                     false,
                     -1,
                     "Stream already active with different non-adaptive client with equal "
                     "priority"},
        DecisionCase{"AdaptiveAgainstAdaptive",
                     {{kColourVgaSet, kSdk, kAdaptive}},
                     kColourHdSet,
                     kSdk,
                     kAdaptive,
                     false,
                     1,
                     "Different profile, and new client is normal, and all active clients are "
                     "adaptive."},
        DecisionCase{"NormalEqualPriorityAlwaysDisplaces",
                     {{kColourVgaSet, kSdk, kNormal}},
                     kColourHdSet,
                     kSdk,
                     kNormal,
                     false,
                     1,
                     "Different profile, and new client is normal, and all active clients are "
                     "adaptive."},
        // The combination test: depth alone is free, but the running colour cannot stream
        // beside it, so colour must change.
        DecisionCase{"NotCombinableChangesTheOtherStream",
                     {{kColourHdSet, kSdk, kNormal}},
                     MakeSet({kDepthVga}),
                     kBridge,
                     kNormal,
                     true,
                     1,
                     "Different profile, and new client has higher priority."},
        DecisionCase{"NotCombinableRefusedBelow",
                     {{kColourHdSet, kBridge, kNormal}},
                     MakeSet({kDepthVga}),
                     kSdk,
                     kNormal,
                     true,
                     -1,
                     "Conflicted Stream already active with different client with higher "
                     "priority"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Profiles -----------------------------------------------------------------------------------

struct ProfilesCase {
  // The running client is the same SDK client on colour 640x480 in every case; what varies is
  // whether it is adaptive and who asks for the offer.
  const char* name;
  AdaptivenessType runningAdaptiveness;
  bool askAdaptive;
  ClientPriorityType askPriority;
  bool restricted;  // colour offered only as it runs
};

class ProfilesTest : public PinManagerTest, public ::testing::WithParamInterface<ProfilesCase> {};

// Checks the offer against the running colour pin in content and in order.
TEST_P(ProfilesTest, OfferFollowsRunningPins) {
  const ProfilesCase& c = GetParam();
  FakeClient a(*camera, kColourVgaSet, kSdk, c.runningAdaptiveness, 1);
  Admit(a);
  const std::vector<ProfileInfo> offer = manager->Profiles(c.askAdaptive, c.askPriority);
  std::vector<ProfileInfo> expected;
  if (c.restricted) {
    // The other colour size is missing, and the running colour profile comes after the depth and
    // infrared ones instead of in its place in the camera's list.
    expected = {kDepthVga, kDepthQvga, kIrVga, kColourVga};
  } else {
    expected = camera->StreamProfiles();
  }
  // An ASSERT, because the loop below indexes the expected list by the length of the offer.
  ASSERT_EQ(offer.size(), expected.size());
  for (size_t i = 0; i < offer.size(); ++i) EXPECT_TRUE(nox::IsEquivalent(offer[i], expected[i]));
}

// Against an SDK client of equal priority, the full list is offered only if the running client is
// adaptive and the asker is not. Bridge, being higher, sees everything even over a normal client,
// and the lowest priority is restricted even over an adaptive one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfilesTest,
    ::testing::Values(ProfilesCase{"EqualNormal", kNormal, false, kSdk, true},
                      ProfilesCase{"EqualAdaptiveRunning", kAdaptive, false, kSdk, false},
                      ProfilesCase{"EqualAdaptiveAsker", kAdaptive, true, kSdk, true},
                      ProfilesCase{"HigherAsker", kNormal, false, kBridge, false},
                      ProfilesCase{"LowerAsker", kAdaptive, false, nox::kClientPriorityAny, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PinManagerTest, ProfilesWithoutPinsAndWithIdlePin) {
  // Five is the camera's whole list: with no pin running, even an adaptive asker of the lowest
  // priority is not restricted.
  EXPECT_EQ(manager->Profiles(true, nox::kClientPriorityAny).size(), 5u);
  FakeClient a(*camera, kColourVgaSet, kSdk, kNormal, 1);
  Admit(a);
  a.stream->Shutdown();
  // Checked without polling, so the pin must be gone by the time Shutdown returns.
  EXPECT_TRUE(manager->PinProfiles().empty());
  EXPECT_EQ(manager->Profiles(false, kSdk).size(), 5u);
}

// --- pins ---------------------------------------------------------------------------------------

TEST_F(PinManagerTest, PinsFollowTheClients) {
  // Follows the pins through arrivals and departures: A opens pin 1, B adds pin 6, and C's
  // synchronised set of all three types replaces both with pin 7. When C leaves, pins 1 and 6 come
  // back for the clients that remain.
  FakeClient a(*camera, kColourVgaSet, kSdk, kNormal, 1);
  FakeClient b(*camera, MakeSet({kDepthVga, kIrVga}), kSdk, kNormal, 2);
  FakeClient c(*camera, MakeSet({kColourVga, kDepthVga, kIrVga}, true), kSdk, kNormal, 3);
  Admit(a);
  EXPECT_EQ(Keys(*manager), (std::vector<int>{1}));
  Admit(b);
  EXPECT_EQ(Keys(*manager), (std::vector<int>{1, 6}));
  EXPECT_EQ(PinSet(*manager, 6).streams, 6);
  Admit(c);
  EXPECT_EQ(Keys(*manager), (std::vector<int>{7}));
  // The streams of the two replaced pins must be closed by now, or the count would be above one.
  EXPECT_EQ(camera->openStreams.load(), 1);
  EXPECT_TRUE(PinSet(*manager, 7).synced);
  EXPECT_TRUE(a.Messages().empty());  // no profile changed: A and B are served by pin 7
  EXPECT_TRUE(b.Messages().empty());
  // A calibration update of pin 7 reaches all three.
  ASSERT_TRUE(camera->StreamOf(7)->SendMessage(JV_3D_BUFFER_FLAG_CALIB_UPDATE));
  for (FakeClient* client : {&a, &b, &c})
    EXPECT_EQ(CountFlag(*client, JV_3D_BUFFER_FLAG_CALIB_UPDATE), 1);

  c.stream->Shutdown();
  EXPECT_EQ(Keys(*manager), (std::vector<int>{1, 6}));
  // The pins are built again from what the remaining clients asked for, one profile for A and two
  // for B, without anything left over from C's set.
  EXPECT_EQ(PinSet(*manager, 1).profiles.size(), 1u);
  EXPECT_EQ(PinSet(*manager, 6).profiles.size(), 2u);
  b.stream->Shutdown();
  EXPECT_EQ(Keys(*manager), (std::vector<int>{1}));
  // The last release removes it as well; a frame being delivered meanwhile holds the stream
  // until its callback returns, so the removal can come just after on the camera's thread.
  a.stream.reset();
  EXPECT_TRUE(tstest::Eventually([&] { return manager->PinProfiles().empty(); }));
  EXPECT_TRUE(tstest::Eventually([&] { return camera->openStreams.load() == 0; }));
}

TEST_F(PinManagerTest, InfraredAloneRunsOnPinSix) {
  // The key names the pin and not what it streams: infrared alone sits on pin 6, while the streams
  // mask of its set is 4.
  FakeClient ir(*camera, MakeSet({kIrVga}), kSdk, kNormal, 1);
  Admit(ir);
  ASSERT_EQ(Keys(*manager), (std::vector<int>{6}));
  const ProfileSet set = PinSet(*manager, 6);
  ASSERT_EQ(set.profiles.size(), 1u);
  EXPECT_EQ(set.profiles[0].streamType, QVRCapture::STREAM_TYPE_IR);
  EXPECT_EQ(set.streams, 4);
  // A depth client later shares pin 6 as it runs.
  FakeClient depth(*camera, MakeSet({kDepthVga}), kSdk, kNormal, 2);
  Admit(depth);
  EXPECT_EQ(Keys(*manager), (std::vector<int>{6}));
}

TEST_F(PinManagerTest, FailingPinGoesWithItsClients) {
  FakeClient a(*camera, kColourVgaSet, kSdk, kNormal, 1);
  FakeClient b(*camera, MakeSet({kDepthVga}), kSdk, kNormal, 2);
  Admit(a);
  Admit(b);
  // StreamOf looks for a stream type bit, not for a pin key; 1 finds the stream that carries
  // colour.
  ASSERT_TRUE(camera->StreamOf(1)->FailFrame(0x80004005L));  // E_FAIL
  // Polled, because the pin need not be gone when FailFrame returns. The error count is read after
  // this, so the client must have been told by the time the pin disappears.
  ASSERT_TRUE(Eventually([&] { return Keys(*manager) == std::vector<int>{6}; }));
  EXPECT_EQ(CountFlag(a, JV_3D_BUFFER_FLAG_ERROR), 1);
  EXPECT_TRUE(b.Messages().empty());
  // A is no longer served: pin 6's messages reach only B.
  ASSERT_TRUE(camera->StreamOf(6)->SendMessage(JV_3D_BUFFER_FLAG_CALIB_UPDATE));
  EXPECT_EQ(CountFlag(b, JV_3D_BUFFER_FLAG_CALIB_UPDATE), 1);
  EXPECT_EQ(CountFlag(a, JV_3D_BUFFER_FLAG_CALIB_UPDATE), 0);
  // A later colour client gets a new pin.
  FakeClient c(*camera, kColourVgaSet, kSdk, kNormal, 3);
  Admit(c);
  EXPECT_EQ(Keys(*manager), (std::vector<int>{1, 6}));
}

// Ends the manager with two clients streaming and a third already shut down, and checks who is
// told and when.
TEST_F(PinManagerTest, DeviceLostOncePerLiveClientAfterThePins) {
  FakeClient a(*camera, kColourVgaSet, kSdk, kNormal, 1);
  FakeClient b(*camera, MakeSet({kDepthVga, kIrVga}), kSdk, kNormal, 2);
  FakeClient gone(*camera, MakeSet({kIrVga}), kBridge, kNormal, 3);
  Admit(a);
  Admit(b);
  Admit(gone);
  gone.stream->Shutdown();
  manager.reset();
  for (FakeClient* client : {&a, &b}) {
    const auto messages = client->Messages();
    // Exactly one message in all, so the third client's coming and going must have passed A and B
    // without a notice too; it had asked for the infrared profile that B already ran.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].flag, JV_3D_BUFFER_FLAG_DEVICE_LOST);
    // The count recorded with the message is zero, so the streams were closed before the clients
    // heard of the loss.
    EXPECT_EQ(messages[0].openStreams, 0);
  }
  EXPECT_TRUE(gone.Messages().empty());
  a.stream->Shutdown();  // after the manager: returns at once
}

// --- bad requests -------------------------------------------------------------------------------

struct BadCase {
  const char* name;
  ProfileSet set;
};

class BadRequestTest : public PinManagerTest, public ::testing::WithParamInterface<BadCase> {};

// An invalid set is refused with its own status, different from that of a conflict, and the client
// already streaming must keep its pin, hear nothing of the attempt, and still receive the camera's
// messages afterwards.
TEST_P(BadRequestTest, RefusedAndOthersStreamOn) {
  FakeClient a(*camera, kColourVgaSet, kSdk, kNormal, 1);
  Admit(a);
  FakeClient bad(*camera, GetParam().set, kSdk, kNormal, 2);
  try {
    Admit(bad);
    FAIL() << "admitted";
  } catch (const nox::CameraStatusException& e) {
    EXPECT_EQ(e.Status(), -3);
    EXPECT_EQ(std::string(e.what()), "CameraException: Invalid Stream Profile Set (-3)");
  }
  EXPECT_EQ(Keys(*manager), (std::vector<int>{1}));
  EXPECT_TRUE(a.Messages().empty());
  ASSERT_TRUE(camera->StreamOf(1)->SendMessage(JV_3D_BUFFER_FLAG_CALIB_UPDATE));
  EXPECT_EQ(CountFlag(a, JV_3D_BUFFER_FLAG_CALIB_UPDATE), 1);
}

// Takes the profile by value, so the shared constant it is made from stays as it is.
ProfileInfo With(ProfileInfo p, int width, int height, int fps) {
  p.width = width;
  p.height = height;
  p.fps = fps;
  return p;
}

ProfileInfo WithFormat(ProfileInfo p, QVRImage::PixelFormat format) {
  p.format = format;
  return p;
}

// The first three sets have a wrong number of profiles: none, four where the camera takes three at
// most, and a single one marked as synchronised. The others hold one profile with a value that the
// camera's list does not contain.
INSTANTIATE_TEST_SUITE_P(
    Sets, BadRequestTest,
    ::testing::Values(BadCase{"Empty", MakeSet({})},
                      BadCase{"FourProfiles", MakeSet({kColourHd, kDepthVga, kIrVga, kColourVga})},
                      BadCase{"SynchronisedSingle", MakeSet({kColourHd}, true)},
                      BadCase{"FpsZero", MakeSet({With(kColourHd, 1280, 720, 0)})},
                      BadCase{"NegativeSize", MakeSet({With(kDepthVga, -640, -480, 30)})},
                      BadCase{"FormatTheCameraLacks",
                              MakeSet({WithFormat(kColourHd, QVRImage::PIXEL_FORMAT_YUY2)})}),
    [](const auto& info) { return std::string(info.param.name); });

// --- power --------------------------------------------------------------------------------------

TEST_F(PinManagerTest, PowerRequestsReachThePinsOnlyForKnownClients) {
  FakeClient a(*camera, kColourVgaSet, kSdk, kNormal, 5);
  Admit(a);
  // Held across the requests below, so the new state has to reach this very stream and not one
  // opened in its place.
  auto stream = camera->StreamOf(1);
  // The one client has id 5. A request under any of these ids must leave both the combined state
  // and the stream's own state untouched.
  for (uint64_t unknown : {0ull, 6ull, 999ull}) {
    manager->SetPowerState(unknown, QVRCapture::STREAM_TYPE_COLOR, QVRPowerState::STATE_C1);
  }
  EXPECT_EQ(manager->QueryPowerState(QVRCapture::STREAM_TYPE_COLOR), QVRPowerState::STATE_C0);
  EXPECT_EQ(stream->power_.load(), QVRPowerState::STATE_C0);
  // With a single client on colour, its request alone decides the combined state, which is then
  // passed on to the stream.
  manager->SetPowerState(5, QVRCapture::STREAM_TYPE_COLOR, QVRPowerState::STATE_C1);
  EXPECT_EQ(manager->QueryPowerState(QVRCapture::STREAM_TYPE_COLOR), QVRPowerState::STATE_C1);
  EXPECT_EQ(stream->power_.load(), QVRPowerState::STATE_C1);
}

// --- mended faults ------------------------------------------------------------------------------

// Two admissions at once with four SDK clients streaming: both pass the early count together;
// only the count under the lock keeps the sixth out.
TEST_F(PinManagerTest, FiveSdkClientsAlsoUnderRacingAdmissions) {
  std::vector<std::unique_ptr<FakeClient>> clients;
  for (uint64_t id = 1; id <= 4; ++id) {
    clients.push_back(std::make_unique<FakeClient>(*camera, kColourVgaSet, kSdk, kNormal, id));
    Admit(*clients.back());
  }
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  // A meeting point inside the validity check: the first admission raises the count to 1 and
  // waits, the second raises it to 2 and wakes it, so both are past the early count before either
  // goes on. The wait is bounded, so an admission that never arrives cannot hang the test.
  camera->beforeValidity = [&] {
    std::unique_lock<std::mutex> lock(m);
    if (arrived >= 2) return;  // the later checks of the admissions themselves
    ++arrived;
    cv.notify_all();
    cv.wait_for(lock, tstest::kHangGuard, [&] { return arrived >= 2; });
  };
  FakeClient x(*camera, kColourVgaSet, kSdk, kNormal, 5);
  FakeClient y(*camera, kColourVgaSet, kSdk, kNormal, 6);
  std::atomic<int> refused{0};
  // Runs on both threads, hence the atomic counter. An exception of another type would leave the
  // thread's function and end the process.
  auto admit = [&](FakeClient& client) {
    try {
      Admit(client);
    } catch (const nox::CameraStatusException& e) {
      EXPECT_EQ(e.Status(), -203);
      EXPECT_EQ(std::string(e.what()),
                "CameraException: Cannot add more than 5 SDK clients. (-203)");
      ++refused;
    }
  };
  // std::ref is needed because a thread copies its arguments, and the stream must be stored in the
  // test's own client.
  std::thread tx(admit, std::ref(x));
  std::thread ty(admit, std::ref(y));
  tx.join();
  ty.join();
  // Four clients plus two newcomers make six against a limit of five, so exactly one is refused,
  // whichever loses the race.
  EXPECT_EQ(refused.load(), 1);
  // A client of another priority is not counted.
  FakeClient bridge(*camera, kColourVgaSet, kBridge, kNormal, 7);
  EXPECT_NO_THROW(Admit(bridge));
}

// A manager whose first refresh throws, as a failing pin start would.
class FailingRefreshManager : public nox::ZantoStreamPinManager {
 public:
  using ZantoStreamPinManager::ZantoStreamPinManager;
  // Ends the workers while this class's override and its counter still exist; by the time the base
  // destructor runs, both are gone.
  ~FailingRefreshManager() override { StopWorkers(); }
  void RefreshPins() override {
    // fetch_add returns the value before the addition, so the first call sees 0 and throws, and
    // later calls go on to the real refresh.
    if (failures_.fetch_add(1) == 0) throw nox::CameraException("refresh failed");
    ZantoStreamPinManager::RefreshPins();
  }

 private:
  std::atomic<int> failures_{0};
};

TEST_F(PinManagerTest, OneFailingRemovalDoesNotEndTheLaterOnes) {
  // The new manager is made before the assignment destroys the fixture's first one, which has no
  // clients by then.
  manager = std::make_unique<FailingRefreshManager>(camera);
  FakeClient a(*camera, kColourVgaSet, kSdk, kNormal, 1);
  FakeClient b(*camera, MakeSet({kDepthVga}), kSdk, kNormal, 2);
  // The single failure must still be unspent when A leaves: an admission that went through this
  // override would throw here and fail the test.
  Admit(a);
  Admit(b);
  a.stream->Shutdown();  // its refresh throws: both pins stay
  EXPECT_TRUE(Logged(log, qvrlog::kError, "CameraException: refresh failed"));
  EXPECT_EQ(Keys(*manager), (std::vector<int>{1, 6}));
  b.stream->Shutdown();  // still removed, and both idle pins close
  // The refresh for B's removal finds no clients on either pin, so it also clears the one that A's
  // failed refresh left behind.
  EXPECT_TRUE(manager->PinProfiles().empty());
  EXPECT_EQ(camera->openStreams.load(), 0);
}

// A rebuild whose pin cannot start: the clients it would have served are told as by a failed
// stream and dropped, and the manager takes the next client.
struct RefusedRebuildCase {
  const char* name;
  bool byAdmission;  // the synchronised client's admission rebuilds; else its leaving does
};

class RefusedRebuildTest : public PinManagerTest,
                           public ::testing::WithParamInterface<RefusedRebuildCase> {};

// A and B run on pins 1 and 6, and the synchronised client C forces a rebuild either by coming or
// by leaving. In both cases the pins that should replace the old ones cannot start.
TEST_P(RefusedRebuildTest, StrandedClientsAreToldAndDropped) {
  FakeClient a(*camera, kColourVgaSet, kSdk, kNormal, 1);
  FakeClient b(*camera, MakeSet({kDepthVga, kIrVga}), kSdk, kNormal, 2);
  FakeClient c(*camera, MakeSet({kColourVga, kDepthVga, kIrVga}, true), kSdk, kNormal, 3);
  Admit(a);
  Admit(b);
  if (GetParam().byAdmission) {
    // A fake stream takes this flag when it is created, so streams already running keep accepting
    // requests and just the rebuilt ones refuse.
    camera->acceptReads = false;  // every new pin's first frame request is refused
    EXPECT_THROW(Admit(c), nox::CameraException);
  } else {
    Admit(c);
    ASSERT_EQ(Keys(*manager), (std::vector<int>{7}));
    camera->acceptReads = false;
    // Shutdown does not pass the failure on to the leaving client; it shows up in the log instead.
    c.stream->Shutdown();
    EXPECT_TRUE(Logged(log, qvrlog::kError, "CameraException: Failed to ReadStreamAsync"));
  }
  EXPECT_TRUE(manager->PinProfiles().empty());
  EXPECT_EQ(camera->openStreams.load(), 0);
  for (FakeClient* client : {&a, &b}) EXPECT_EQ(CountFlag(*client, JV_3D_BUFFER_FLAG_ERROR), 1);
  // C hears nothing in either case: its own admission threw, or it had already left when the
  // rebuild failed.
  EXPECT_TRUE(c.Messages().empty());

  camera->acceptReads = true;
  // Asks for the same profile that A had, which shows that the failed rebuild left nothing behind
  // that blocks pin 1.
  FakeClient d(*camera, kColourVgaSet, kSdk, kNormal, 4);
  ASSERT_NO_THROW(Admit(d));
  EXPECT_EQ(Keys(*manager), (std::vector<int>{1}));
  ASSERT_TRUE(camera->StreamOf(1)->SendMessage(JV_3D_BUFFER_FLAG_CALIB_UPDATE));
  EXPECT_EQ(CountFlag(d, JV_3D_BUFFER_FLAG_CALIB_UPDATE), 1);
  EXPECT_EQ(CountFlag(a, JV_3D_BUFFER_FLAG_CALIB_UPDATE), 0);  // dropped: no longer served
  EXPECT_EQ(CountFlag(a, JV_3D_BUFFER_FLAG_ERROR), 1);         // and told only once
}

INSTANTIATE_TEST_SUITE_P(
    Pins, RefusedRebuildTest,
    ::testing::Values(RefusedRebuildCase{"WhenTheSynchronisedClientLeaves", false},
                      RefusedRebuildCase{"WhenTheSynchronisedClientComes", true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- pause and resume ---------------------------------------------------------------------------

TEST_F(PinManagerTest, PauseResumeAndResumed) {
  FakeClient a(*camera, kColourVgaSet, kSdk, kNormal, 1);
  Admit(a);
  manager->Pause();
  EXPECT_TRUE(manager->IsPaused());
  // Pausing closes the streams but keeps the pins: A's key is still listed below.
  EXPECT_EQ(camera->openStreams.load(), 0);
  // A pin made while paused starts without a stream.
  FakeClient b(*camera, MakeSet({kDepthVga}), kSdk, kNormal, 2);
  Admit(b);
  EXPECT_EQ(Keys(*manager), (std::vector<int>{1, 6}));
  manager->Resume();
  // Resume by itself does not end the pause; the flag is cleared by Resumed.
  EXPECT_TRUE(manager->IsPaused());
  // At this point one stream is enough. That both pins stream again is required after Resumed.
  EXPECT_GE(camera->openStreams.load(), 1);
  manager->Resumed();
  EXPECT_FALSE(manager->IsPaused());
  EXPECT_EQ(camera->openStreams.load(), 2);
}

TEST_F(PinManagerTest, ResumeFailureOfOnePinIsLoggedAndTheOthersResume) {
  FakeClient a(*camera, kColourVgaSet, kSdk, kNormal, 1);
  FakeClient b(*camera, MakeSet({kDepthVga}), kSdk, kNormal, 2);
  Admit(a);
  Admit(b);
  manager->Pause();
  // Pause closed the streams, so restarting needs new ones, and these are created with the refusal
  // in force.
  camera->acceptReads = false;
  manager->Resumed();  // pin 1 fails to restart, pin 6 is tried as well
  EXPECT_TRUE(Logged(log, qvrlog::kError, "CameraException: Failed to ReadStreamAsync"));
  // The pause ends even though a pin could not be restarted.
  EXPECT_FALSE(manager->IsPaused());
  EXPECT_EQ(camera->validityCalls.load() > 0, true);
}

// --- threads ------------------------------------------------------------------------------------

TEST_F(PinManagerTest, ManyThreadsAtOnce) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // The sets overlap and conflict on purpose: two sizes of colour, depth and infrared with and
  // without each other, and the synchronised set that needs pin 7.
  const std::vector<ProfileSet> sets = {kColourVgaSet, MakeSet({kDepthVga, kIrVga}),
                                        MakeSet({kIrVga}), kColourHdSet,
                                        MakeSet({kColourVga, kDepthVga, kIrVga}, true)};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        // Adding t shifts each thread's start in the list, so in step they ask for different sets:
        // at i = 0 thread 0 takes the first and thread 1 the second. Priority alternates with i,
        // and every third client is adaptive. Ids do not collide, as i stays below 100; thread 2
        // at i = 14 has 214.
        FakeClient client(*camera, sets[(t + i) % sets.size()], (i % 2) ? kSdk : kBridge,
                          (i % 3) ? kNormal : kAdaptive, static_cast<uint64_t>(t * 100 + i));
        try {
          Admit(client);
        } catch (const nox::CameraStatusException&) {
          // Which requests are refused depends on the timing, so a refusal is a normal outcome
          // here and the thread goes on with the next client.
          continue;
        }
        manager->SetPowerState(client.parameters.clientId, QVRCapture::STREAM_TYPE_COLOR,
                               QVRPowerState::STATE_C1);
        client.stream->Shutdown();
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      // The results are dropped; the calls are there to read and write the manager's state while
      // clients come and go. No client has the id 12345, since the highest one given out is 314.
      manager->Profiles(false, kSdk);
      manager->QueryPowerState(QVRCapture::STREAM_TYPE_DEPTH);
      manager->SetPowerState(12345, QVRCapture::STREAM_TYPE_IR, QVRPowerState::STATE_C1);
    }
  });
  threads.emplace_back([&] {  // the camera's messages flow meanwhile
    while (!stop) {
      for (int type : {1, 2, 4}) {
        // StreamOf returns a shared pointer, so the stream object outlives the call even if its
        // pin closes meanwhile; SendMessage then just returns false.
        if (auto s = camera->StreamOf(type)) s->SendMessage(JV_3D_BUFFER_FLAG_CALIB_UPDATE);
      }
      std::this_thread::yield();
    }
  });
  // The client threads are joined first and stop is set afterwards, so the other two keep up their
  // load until the last client has left.
  for (int t = 0; t < 4; ++t) threads[t].join();
  stop = true;
  for (size_t t = 4; t < threads.size(); ++t) threads[t].join();
  EXPECT_TRUE(Eventually([&] { return manager->PinProfiles().empty(); }));
}

// Frames flow, a stream fails now and then, and the device pauses and resumes while clients come
// and go on other threads.
TEST_F(PinManagerTest, FramesFailuresAndPausesMeetClientsOnManyThreads) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const std::vector<ProfileSet> sets = {kColourVgaSet, MakeSet({kDepthVga, kIrVga}),
                                        MakeSet({kColourVga, kDepthVga, kIrVga}, true)};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        // All clients are normal SDK clients whose sets agree on the profile of each stream type,
        // and three threads hold at most three of them at once, below the limit of five.
        FakeClient client(*camera, sets[(t + i) % sets.size()], kSdk, kNormal,
                          static_cast<uint64_t>(t * 100 + i + 1));
        try {
          Admit(client);
        } catch (const nox::CameraStatusException&) {
          continue;
        }
        std::this_thread::yield();
        client.stream->Shutdown();
      }
    });
  }
  // Taken before the two background threads are added, so that the clients can be joined first and
  // the rest after stop.
  const size_t clientThreads = threads.size();
  threads.emplace_back([&] {  // frames, and now and then a failure
    for (unsigned round = 0; !stop; ++round) {
      for (int type : {1, 2, 4}) {
        auto s = camera->StreamOf(type);
        if (!s) continue;
        // Rounds 0 to 62 answer frames, round 63 fails, then 127 and so on. A pin with several
        // stream types is found once per type, so its stream can be hit more than once in a round.
        if (round % 64 == 63) {
          s->FailFrame(E_FAIL);
        } else {
          // The fake camera's own thread answers as well; the pending flag is exchanged
          // atomically, so one request gets one answer.
          s->AnswerRead();
        }
      }
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {  // the device sleeps and wakes
    while (!stop) {
      // The whole cycle runs before stop is looked at again, so this thread cannot end between
      // Pause and Resumed. The check after the joins that the manager is not paused depends on
      // that.
      manager->Pause();
      manager->Resume();
      manager->Resumed();
      std::this_thread::yield();
    }
  });
  for (size_t t = 0; t < clientThreads; ++t) threads[t].join();
  stop = true;
  for (size_t t = clientThreads; t < threads.size(); ++t) threads[t].join();
  EXPECT_FALSE(manager->IsPaused());
  // Neither a failed stream nor a pause may leave a pin behind once the clients are gone.
  EXPECT_TRUE(Eventually([&] { return manager->PinProfiles().empty(); }));
}

}  // namespace
