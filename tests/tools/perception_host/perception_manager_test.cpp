/*
 * Exercises a PerceptionManager against the component library named by FAKE_COMPONENT, checking
 * return codes together with the log of calls the manager keeps. A manager must load the library
 * before it can activate an instance, and activation is what puts the registrations into the log.
 * After that the source "fake-ir" can be started, and its frames, time stamps and availability are
 * read back from the manager. Script replaces the manager's answer to a chosen call, which shows
 * how a failure travels through the component back to the caller.
 */
#include "tools/perception_host/perception_manager.h"

#include <gtest/gtest.h>

namespace {

using namespace perception_host;

constexpr DWORD kHangGuardMs = 10000;

// Keeps just the kind of each logged call, in log order, so a whole sequence can be compared with
// one vector.
std::vector<Call> Calls(PerceptionManager& m) {
  std::vector<Call> calls;
  for (const auto& e : m.Events()) calls.push_back(e.call);
  return calls;
}

TEST(PerceptionManagerTest, LoadAndActivateErrors) {
  PerceptionManager m;
  EXPECT_EQ(m.Activate(), E_ILLEGAL_METHOD_CALL);  // nothing loaded
  EXPECT_EQ(m.CanUnloadNow(), E_ILLEGAL_METHOD_CALL);
  EXPECT_EQ(m.Load("/nonexistent/component.so"), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  // A library without the entry points (the platform itself).
  EXPECT_EQ(m.Load("libtsplatform.so"), HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  // The two failed loads above left nothing behind: this one is accepted, while a load after a
  // successful one is refused.
  ASSERT_EQ(m.Load(FAKE_COMPONENT), S_OK);
  EXPECT_EQ(m.Load(FAKE_COMPONENT), E_ILLEGAL_METHOD_CALL);
  // An unknown class name creates no instance, so the library may still be unloaded and the next
  // activation works.
  EXPECT_EQ(m.Activate(u"TessaviewCam.Other"), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(m.CanUnloadNow(), S_OK);
  ASSERT_EQ(m.Activate(), S_OK);
  EXPECT_EQ(m.Activate(), E_ILLEGAL_METHOD_CALL);  // one instance at a time
  EXPECT_EQ(m.CanUnloadNow(), S_FALSE);
}

TEST(PerceptionManagerTest, RecordsRegistrationsDrivesTheSourceAndSinksFrames) {
  PerceptionManager m;
  ASSERT_EQ(m.Load(FAKE_COMPONENT), S_OK);
  ASSERT_EQ(m.Activate(), S_OK);
  EXPECT_EQ(Calls(m),
            (std::vector<Call>{Call::RegisterFaceAuthenticationGroup,
                               Call::RegisterCorrelationGroup, Call::RegisterFrameProviderInfo}));
  for (const auto& e : m.Events()) EXPECT_EQ(e.providerId, u"fake-ir") << CallName(e.call);
  EXPECT_EQ(m.Events().back().lookup, S_OK);
  EXPECT_EQ(m.ProviderIds(), std::vector<std::u16string>{u"fake-ir"});
  platform::ComPtr<perception::IPerceptionFrameProvider> p;
  EXPECT_EQ(m.GetFrameProvider(u"other", &p), E_BOUNDS);

  bool accepted = false;
  ASSERT_EQ(m.StartFaceAuthentication(&accepted), S_OK);
  EXPECT_TRUE(accepted);
  ASSERT_EQ(m.StartProvider(u"fake-ir"), S_OK);
  ASSERT_TRUE(m.WaitForFrames(3, kHangGuardMs));
  EXPECT_EQ(m.Availability(u"fake-ir"), std::optional<bool>(true));
  EXPECT_EQ(m.StartProvider(u"fake-ir"), E_FAIL);  // the source's own answer passes through
  std::vector<Frame> frames = m.Frames();
  ASSERT_EQ(frames.size(), 3u);
  // The stamps start at 1000 and step by the frame duration checked below: 1000 + 2 * 166667 =
  // 334334.
  EXPECT_EQ(m.Stamps(), (std::vector<int64_t>{1000, 167667, 334334}));
  for (size_t k = 0; k < frames.size(); ++k) {
    const Frame& f = frames[k];
    EXPECT_EQ(f.format, Windows::Graphics::Imaging::BitmapPixelFormat::Gray8);
    EXPECT_EQ(f.width, 4);
    EXPECT_EQ(f.height, 2);
    EXPECT_EQ(f.duration, std::optional<int64_t>(166667));
    // Gray8 takes one byte a pixel, so 4 x 2 gives 8. The assertion also guards the read of
    // pixels[7].
    ASSERT_EQ(f.pixels.size(), 8u);
    EXPECT_EQ(f.pixels[7], 10 * k + 7);  // the source's pixels, not a fresh bitmap
    EXPECT_EQ(f.profile, (std::optional<std::vector<int64_t>>({62, 2, 4, 2, 166667})));
  }
  ASSERT_EQ(m.StopFaceAuthentication(), S_OK);
  ASSERT_EQ(m.StopProvider(u"fake-ir"), S_OK);

  ASSERT_EQ(m.Close(), S_OK);
  EXPECT_EQ(m.Close(), S_FALSE);
  std::vector<Call> calls = Calls(m);
  // Without three entries, end() - 3 below would point before the start of the vector.
  ASSERT_GE(calls.size(), 3u);
  // Unregistration runs in the reverse order of registration. Only the tail is compared, because
  // the log also holds the calls made while streaming.
  EXPECT_EQ(std::vector<Call>(calls.end() - 3, calls.end()),
            (std::vector<Call>{Call::UnregisterFrameProviderInfo, Call::UnregisterCorrelationGroup,
                               Call::UnregisterFaceAuthenticationGroup}));
  EXPECT_TRUE(m.ProviderIds().empty());
  EXPECT_EQ(m.StartFaceAuthentication(&accepted), E_BOUNDS);  // no group left
  // Close releases the instance but keeps the library loaded; with nothing loaded the answer would
  // be E_ILLEGAL_METHOD_CALL.
  EXPECT_EQ(m.CanUnloadNow(), S_OK);
}

// Each registration scripted to fail fails the activation with the manager's answer; the
// registrations after it are never tried.
TEST(PerceptionManagerTest, ScriptedRegistrationFailureFailsTheActivation) {
  const Call order[] = {Call::RegisterFaceAuthenticationGroup, Call::RegisterCorrelationGroup,
                        Call::RegisterFrameProviderInfo};
  for (size_t i = 0; i < std::size(order); ++i) {
    PerceptionManager m;
    ASSERT_EQ(m.Load(FAKE_COMPONENT), S_OK);
    m.Script(order[i], E_ACCESSDENIED, 1);
    EXPECT_EQ(m.Activate(), E_ACCESSDENIED) << CallName(order[i]);
    // The refused call is logged too: for i = 1 the log holds the first two registrations.
    EXPECT_EQ(Calls(m), std::vector<Call>(order, order + i + 1)) << CallName(order[i]);
    EXPECT_EQ(m.Events().back().answer, E_ACCESSDENIED);
    EXPECT_TRUE(m.ProviderIds().empty());
    // The one scripted failure is used up: the next activation succeeds.
    EXPECT_EQ(m.Activate(), S_OK) << CallName(order[i]);
  }
}

TEST(PerceptionManagerTest, ScriptedPublishAndAvailabilityFailuresReachTheSource) {
  struct Case {
    Call call;
    size_t frames;
  } cases[] = {{Call::UpdateAvailabilityForProvider, 0}, {Call::PublishFrameForProvider, 0}};
  for (const auto& c : cases) {
    PerceptionManager m;
    ASSERT_EQ(m.Load(FAKE_COMPONENT), S_OK);
    ASSERT_EQ(m.Activate(), S_OK);
    m.Script(c.call, E_OUTOFMEMORY);
    EXPECT_EQ(m.StartProvider(u"fake-ir"), E_OUTOFMEMORY) << CallName(c.call);
    EXPECT_EQ(m.FrameCount(), c.frames) << CallName(c.call);
    EXPECT_EQ(m.Events().back().call, c.call);  // a refused publish is recorded
    // Availability is reported before the first frame is published: a refused publish leaves it at
    // true, a refused update leaves it without a value.
    EXPECT_EQ(m.Availability(u"fake-ir"), c.call == Call::UpdateAvailabilityForProvider
                                              ? std::nullopt
                                              : std::optional<bool>(true));
  }
}

}  // namespace
