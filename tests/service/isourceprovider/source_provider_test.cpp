#include "service/isourceprovider/source_provider.h"

#include <gtest/gtest.h>

#include <thread>

#include "service/isourceprovider/tssdk_log.h"
#include "tests/service/capturing_logger.h"
#include "tools/perception_host/perception_manager.h"

namespace {

using namespace TessaviewCam;
using perception_host::Call;
using perception_host::PerceptionManager;
using platform::ComPtr;
using platform::winrt::HString;

// A provider object for the source (the manager only passes it along).
class SourceObject final
    : public platform::winrt::Inspectable<SourceObject, perception::IPerceptionFrameProvider> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"Test.Source";
  explicit SourceObject(ComPtr<perception::IPerceptionFrameProviderInfo> info)
      : info_(std::move(info)) {}
  // The caller receives its own reference, hence the AddRef on the pointer copied out of the
  // member.
  HRESULT STDMETHODCALLTYPE
  get_FrameProviderInfo(perception::IPerceptionFrameProviderInfo** v) override {
    *v = info_.Get();
    (*v)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Available(boolean* v) override {
    *v = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_Properties(Windows::Foundation::Collections::IPropertySet**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Start() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetProperty(perception::IPerceptionPropertyChangeRequest*) override {
    return E_NOTIMPL;
  }

 private:
  ComPtr<perception::IPerceptionFrameProviderInfo> info_;
};

// What the fakes saw, shared with the test.
struct Scene {
  std::mutex lock;
  bool cameraPresent = false;
  bool serviceWatchable = true;
  int connects = 0, reinitialisations = 0, sourcesMade = 0, uninitialised = 0;
  std::vector<bool> faceModes;
  bool watching = false;
  // True from the construction of a FakeParts to its destruction, which shows whether the provider
  // has let go of its parts.
  bool wrapperAlive = false;
  // Both handlers are the provider's own, stored by FakeParts. They are emptied again when the
  // parts or the watch go away, so a test may call them only while the provider is open.
  std::function<void()> onDeviceConnect;
  std::function<void(unsigned long)> statusHandler;
};

class FakeSource final : public ProviderSource {
 public:
  explicit FakeSource(Scene* scene) : scene_(scene) {
    platform::winrt::ThrowIfFailed(platform::winrt::CreatePerceptionFrameProviderInfo(&info_));
    // The id under which the tests look the provider up after registration.
    info_->put_Id(HString(u"ir-0").Get());
    object_ = platform::winrt::Make<SourceObject>(info_);
  }
  ComPtr<perception::IPerceptionFrameProvider> FrameProvider() override {
    return ComPtr<perception::IPerceptionFrameProvider>(object_.Get());
  }
  ComPtr<perception::IPerceptionFrameProviderInfo> FrameProviderInfo() override { return info_; }
  bool SetFaceMode(bool enable) override {
    std::lock_guard<std::mutex> g(scene_->lock);
    scene_->faceModes.push_back(enable);
    return true;
  }
  void CreateTransform(Windows::Foundation::Numerics::Vector3* p,
                       Windows::Foundation::Numerics::Quaternion* q) override {
    *p = {10, 20, 30};
    *q = {0, 0, 0.5f, 0.5f};
  }
  void UnInitialize() override {
    std::lock_guard<std::mutex> g(scene_->lock);
    ++scene_->uninitialised;
  }

 private:
  Scene* scene_;
  ComPtr<perception::IPerceptionFrameProviderInfo> info_;
  ComPtr<SourceObject> object_;
};

class FakeParts final : public ProviderParts {
 public:
  explicit FakeParts(Scene* scene) : scene_(scene) { scene_->wrapperAlive = true; }
  ~FakeParts() override {
    // Declared before the guard so that it is destroyed after it: whatever the handler captured is
    // released with the lock already free, and may itself reach the scene without a deadlock.
    std::function<void()> drop;
    std::lock_guard<std::mutex> g(scene_->lock);
    scene_->wrapperAlive = false;
    drop.swap(scene_->onDeviceConnect);  // what the wrapper held goes with it
  }
  // Reads the flag at the moment of the call, so a test can activate without a camera and let it
  // appear before the next device callback.
  bool ConnectToCamera() override {
    std::lock_guard<std::mutex> g(scene_->lock);
    ++scene_->connects;
    return scene_->cameraPresent;
  }
  void SetOnDeviceConnect(std::function<void()> handler) override {
    std::lock_guard<std::mutex> g(scene_->lock);
    scene_->onDeviceConnect = std::move(handler);
  }
  void ReinitializeDueToServiceRestart() override {
    std::lock_guard<std::mutex> g(scene_->lock);
    ++scene_->reinitialisations;
  }
  std::shared_ptr<ProviderSource> CreateSource(std::u16string_view kind) override {
    EXPECT_EQ(kind, perception::KnownPerceptionFrameKind::Infrared);
    {
      // The lock covers only the counter and is free again before the source is built.
      std::lock_guard<std::mutex> g(scene_->lock);
      ++scene_->sourcesMade;
    }
    return std::make_shared<FakeSource>(scene_);
  }
  std::shared_ptr<void> WatchService(std::function<void(unsigned long)> handler) override {
    std::lock_guard<std::mutex> g(scene_->lock);
    // Stands for a service that cannot be opened. The exception must not leave the component:
    // activation is expected to turn it into E_FAIL.
    if (!scene_->serviceWatchable) throw std::runtime_error("OpenServiceA failed");
    scene_->statusHandler = std::move(handler);
    scene_->watching = true;
    // The deleter captures the scene itself and not this object, so it does not depend on whether
    // the watch or the parts are destroyed first.
    Scene* scene = scene_;
    // The pointer is null, yet the shared_ptr owns a deleter that runs when the last copy goes.
    // Dropping the token is therefore what ends the watch, although testing the token as a
    // condition gives false.
    return std::shared_ptr<void>(nullptr, [scene](void*) {
      // Outlives the guard for the same reason as in ~FakeParts.
      std::function<void(unsigned long)> drop;
      std::lock_guard<std::mutex> g(scene->lock);
      scene->watching = false;
      drop.swap(scene->statusHandler);
    });
  }

 private:
  Scene* scene_;
};

class SourceProviderTest : public testing::Test {
 protected:
  // Goes the way a host does: factory, instance, then the manager interface. The factory and the
  // first instance pointer are released on return, so the caller's pointer is the only reference
  // this helper leaves behind. The first failing status is returned unchanged.
  HRESULT Activate(ComPtr<perception::IPerceptionFrameProviderManager>* out) {
    ComPtr<IActivationFactory> factory;
    HRESULT hr = GetActivationFactory(
        HString(u"TessaviewCam.TessaviewSourceProvider").Get(), &factory,
        [this] { return std::unique_ptr<ProviderParts>(new FakeParts(&scene)); });
    if (FAILED(hr)) return hr;
    ComPtr<IInspectable> instance;
    if (FAILED(hr = factory->ActivateInstance(&instance))) return hr;
    return instance.As(out);
  }
  std::vector<Call> Calls() {
    std::vector<Call> calls;
    for (const auto& e : manager.Events()) calls.push_back(e.call);
    return calls;
  }
  // Asks with a newly made info that shares nothing but the id with the registered one, so a hit
  // proves that the provider searches by id and not by object identity.
  HRESULT Lookup(perception::IPerceptionFrameProviderManager* m, std::u16string_view id) {
    ComPtr<perception::IPerceptionFrameProviderInfo> info;
    platform::winrt::CreatePerceptionFrameProviderInfo(&info);
    info->put_Id(HString(id).Get());
    ComPtr<perception::IPerceptionFrameProvider> p;
    return m->GetFrameProvider(info.Get(), &p);
  }
  static HRESULT CloseIt(perception::IPerceptionFrameProviderManager* m) {
    ComPtr<Windows::Foundation::IClosable> c;
    EXPECT_EQ(m->QueryInterface(IID_PPV_ARGS(&c)), S_OK);
    return c->Close();
  }
  // Runs after the test body's local pointers are destroyed, so an object still counted here is
  // held by something else, such as a reference cycle or a handler that was never dropped.
  void TearDown() override { EXPECT_EQ(LiveComponentObjects(), 0); }

  // This test program has the process-wide logger twice (the session library brings its own);
  // the provider's copy gets a logger here.
  tstest::CapturingLogger processLogger{qvrlog::kFatal};
  PerceptionManager manager;
  Scene scene;
  // The order is part of the expectation, because the tests compare whole call lists. Close is
  // expected to undo these three in reverse.
  const std::vector<Call> kRegistration{Call::RegisterFaceAuthenticationGroup,
                                        Call::RegisterCorrelationGroup,
                                        Call::RegisterFrameProviderInfo};
};

TEST_F(SourceProviderTest, FactoryServesOneClass) {
  ComPtr<IActivationFactory> factory;
  auto parts = [this] { return std::unique_ptr<ProviderParts>(new FakeParts(&scene)); };
  EXPECT_EQ(GetActivationFactory(HString(u"TessaviewCam.TessaviewSource").Get(), &factory, parts),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(GetActivationFactory(nullptr, &factory, parts), CLASS_E_CLASSNOTAVAILABLE);
  // With both pointers null, the missing place for the result is reported ahead of the unknown
  // class.
  EXPECT_EQ(GetActivationFactory(nullptr, nullptr, parts), E_INVALIDARG);
  ASSERT_EQ(
      GetActivationFactory(HString(u"TessaviewCam.TessaviewSourceProvider").Get(), &factory, parts),
      S_OK);
  HString name;
  ASSERT_EQ(factory->GetRuntimeClassName(name.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(name.Str(), u"TessaviewCam.__TessaviewSourceProviderActivationFactory");
  EXPECT_NE(LiveComponentObjects(), 0);  // the factory counts
  EXPECT_EQ(factory->ActivateInstance(nullptr), E_POINTER);
}

// Without a camera the activation fails before anything is registered; with one, the registrations
// come first and have to be rolled back.
TEST_F(SourceProviderTest, WithoutTheServiceActivationFailsAndLeavesNothing) {
  for (bool camera : {false, true}) {
    scene.cameraPresent = camera;
    scene.serviceWatchable = false;
    ComPtr<perception::IPerceptionFrameProviderManager> m;
    // The status is the same in both rounds, so the camera's presence does not change what the
    // host is told.
    EXPECT_EQ(Activate(&m), E_FAIL) << camera;
    EXPECT_FALSE(scene.wrapperAlive);
    EXPECT_EQ(LiveComponentObjects(), 0) << "the failed instance is gone";
    // With a camera the registrations were made, and they are taken back.
    EXPECT_TRUE(manager.ProviderIds().empty());
  }
}

TEST_F(SourceProviderTest, WithoutACameraThereIsNoSourceUntilTheCameraComes) {
  // The pointer keeps the provider alive for the whole test, which the device handler copied below
  // relies on.
  ComPtr<perception::IPerceptionFrameProviderManager> m;
  ASSERT_EQ(Activate(&m), S_OK);
  EXPECT_TRUE(Calls().empty());
  // The provider is open but has no entry yet, which is E_BOUNDS; after Close the same question
  // gives RO_E_CLOSED.
  EXPECT_EQ(Lookup(m.Get(), u"ir-0"), E_BOUNDS);
  EXPECT_EQ(Lookup(m.Get(), u""), E_BOUNDS);

  scene.cameraPresent = true;
  // The copy gives both threads the same handler without touching the scene's field while they
  // run.
  std::function<void()> connect = scene.onDeviceConnect;
  // Two device-list callbacks at once: one source, registered once.
  std::thread a(connect), b(connect);
  a.join();
  b.join();
  // A late repeat, after the two racing calls have finished, must also find the source already
  // made.
  connect();
  EXPECT_EQ(scene.sourcesMade, 1);
  EXPECT_EQ(Calls(), kRegistration);  // the info last, once the map entry exists
  // The info's registration has to be the last step, because a manager may ask for the provider as
  // soon as it learns of the info. An earlier registration would meet an empty map.
  EXPECT_EQ(manager.Events().back().lookup, S_OK);
  EXPECT_EQ(Lookup(m.Get(), u"ir-0"), S_OK);
  EXPECT_EQ(manager.ProviderIds(), std::vector<std::u16string>{u"ir-0"});

  bool accepted = false;
  ASSERT_EQ(manager.StartFaceAuthentication(&accepted), S_OK);
  EXPECT_TRUE(accepted);
  ASSERT_EQ(manager.StopFaceAuthentication(), S_OK);
  // Starting face authentication switches the source's face mode on and stopping switches it off,
  // one call each.
  EXPECT_EQ(scene.faceModes, (std::vector<bool>{true, false}));

  ASSERT_EQ(CloseIt(m.Get()), S_OK);
  std::vector<Call> calls = Calls();
  // Skips the three registrations at the front; what remains is the teardown, in the opposite
  // order.
  EXPECT_EQ(std::vector<Call>(calls.begin() + 3, calls.end()),
            (std::vector<Call>{Call::UnregisterFrameProviderInfo, Call::UnregisterCorrelationGroup,
                               Call::UnregisterFaceAuthenticationGroup}));
}

TEST_F(SourceProviderTest, CloseTearsDownOnceAndThenRefuses) {
  scene.cameraPresent = true;
  ComPtr<perception::IPerceptionFrameProviderManager> m;
  ASSERT_EQ(Activate(&m), S_OK);
  EXPECT_EQ(Calls(), kRegistration);
  EXPECT_TRUE(scene.watching);
  ASSERT_EQ(CloseIt(m.Get()), S_OK);
  // A second Close succeeds without repeating work: three registrations and three unregistrations
  // make the 6 calls checked next, and the source is uninitialised once.
  ASSERT_EQ(CloseIt(m.Get()), S_OK);
  EXPECT_EQ(Calls().size(), 6u);
  EXPECT_EQ(scene.uninitialised, 1);
  // Close itself has to release the watch and the parts, since the test still holds the provider
  // through m at this point.
  EXPECT_FALSE(scene.watching);
  EXPECT_FALSE(scene.wrapperAlive);
  EXPECT_EQ(Lookup(m.Get(), u"ir-0"), RO_E_CLOSED);
  // The face-authentication handlers outlive the source in the manager's hands; they refuse.
  m.Reset();  // the final release after Close does nothing more
  EXPECT_EQ(Calls().size(), 6u);
}

TEST_F(SourceProviderTest, RegistrationFailures) {
  // During activation the failure fails the activation.
  scene.cameraPresent = true;
  // Scripted for a single call, so later activations in this test get past the same registration.
  manager.Script(Call::RegisterCorrelationGroup, E_ACCESSDENIED, 1);
  ComPtr<perception::IPerceptionFrameProviderManager> m;
  // A failing registration reaches the host with its own status, unlike the exception of a missing
  // service, which becomes E_FAIL.
  EXPECT_EQ(Activate(&m), E_ACCESSDENIED);
  EXPECT_EQ(LiveComponentObjects(), 0);

  // On a device connection it is logged; the sources are not made again.
  scene.cameraPresent = false;
  // No camera now, so activation registers nothing and cannot fail on a registration; the source
  // is left to the device handler.
  ASSERT_EQ(Activate(&m), S_OK);
  scene.cameraPresent = true;
  manager.Script(Call::RegisterFrameProviderInfo, E_OUTOFMEMORY, 1);
  tstest::CapturingLogger logger(qvrlog::kError);
  // A device callback has no caller to give a status to, so the error goes to the log. The second
  // call finds the source made and does not retry.
  scene.onDeviceConnect();
  scene.onDeviceConnect();
  EXPECT_EQ(scene.sourcesMade, 2);  // one per activation
  bool logged = false;
  // E_OUTOFMEMORY is 0x8007000E, so the scripted status must appear in an error line as
  // hexadecimal text.
  for (const auto& r : logger.Records())
    logged =
        logged || (r.level == qvrlog::kError && r.message.find("0x8007000E") != std::string::npos);
  EXPECT_TRUE(logged);

  // The manager never took the info: its unregistration fails Close.
  EXPECT_EQ(CloseIt(m.Get()), E_INVALIDARG);
  m.Reset();

  // A failing unregistration fails Close and skips the rest.
  ASSERT_EQ(Activate(&m), S_OK);
  manager.Script(Call::UnregisterCorrelationGroup, E_FAIL, 1);
  EXPECT_EQ(CloseIt(m.Get()), E_FAIL);
  std::vector<Call> calls = Calls();
  // The correlation group is second in the teardown. Being the last call recorded, it shows that
  // the face authentication group was not tried after the failure.
  EXPECT_EQ(calls.back(), Call::UnregisterCorrelationGroup);
  // A failed Close still counts as the one teardown, so a caller cannot use a second call to
  // finish the skipped steps.
  EXPECT_EQ(CloseIt(m.Get()), S_OK);  // torn down once: nothing more is tried
  EXPECT_EQ(Calls().size(), calls.size());
  EXPECT_FALSE(scene.wrapperAlive);  // deleted all the same: nothing holds the provider
  m.Reset();
}

TEST_F(SourceProviderTest, StatusMasksLogAndReinitialise) {
  ComPtr<perception::IPerceptionFrameProviderManager> m;
  ASSERT_EQ(Activate(&m), S_OK);
  // The mask is a set of bits: 0x1 is stopped, 0x8 is running. 0x9 carries both and gives two
  // lines but one reinitialisation, and 0x2, start pending, gives neither. A stop alone only logs.
  struct Case {
    unsigned long mask;
    int reinitialisations;
    int lines;
  } cases[] = {{0x1, 0, 1}, {0x8, 1, 1}, {0x9, 1, 2}, {0x2, 0, 0}};
  const std::string stopped =
      "caught TessaviewNox service STOPPED event, handling the camera disconnection from the "
      "device list changes event";
  const std::string running = "caught TessaviewNox service RUNNING event";
  for (const auto& c : cases) {
    tstest::CapturingLogger logger(qvrlog::kInfo);
    // The counter runs on across the cases, so each is judged by its difference.
    const int before = scene.reinitialisations;
    // Called on the test's own thread, so the counter and the log can be read right after it
    // returns.
    scene.statusHandler(c.mask);
    EXPECT_EQ(scene.reinitialisations - before, c.reinitialisations) << c.mask;
    int lines = 0;
    for (const auto& r : logger.Records()) {
      // Lines of other levels are not counted, which leaves the provider free to trace.
      if (r.level != qvrlog::kInfo) continue;
      EXPECT_TRUE(r.message == stopped || r.message == running) << r.message;
      ++lines;
    }
    EXPECT_EQ(lines, c.lines) << c.mask;
  }
  {  // reinitialised whatever the log level
    tstest::CapturingLogger quiet(qvrlog::kFatal);
    // Guards against tying the work to the log call: with info lines switched off, the running
    // event must still reinitialise.
    const int before = scene.reinitialisations;
    scene.statusHandler(0x8);
    EXPECT_EQ(scene.reinitialisations - before, 1);
  }
  ASSERT_EQ(CloseIt(m.Get()), S_OK);
}

TEST(ScopeLogTest, TraceLinesCarryNameAndTextAsArguments) {
  tstest::CapturingLogger processLogger(qvrlog::kFatal);
  {
    // Takes the records while it is alive, and the inner scopes end each ScopeLog before they are
    // read, so the leaving lines are included.
    tstest::CapturingLogger logger(qvrlog::kTrace);
    { nox::ScopeLog one("A::b"); }
    { nox::ScopeLog two("%s%n", "face %d"); }
    std::vector<std::string> lines;
    for (const auto& r : logger.Records()) {
      EXPECT_EQ(r.level, qvrlog::kTrace);
      lines.push_back(r.message);
    }
    // Entering without a text omits the separator, while leaving keeps it, hence the trailing " -
    // " after A::b. The percent signs come out as written, which shows that name and text are
    // never used as a format themselves.
    EXPECT_EQ(lines, (std::vector<std::string>{"++ A::b", "-- A::b - ", "++ %s%n - face %d",
                                               "-- %s%n - face %d"}));
  }
  // One level above trace is enough to silence both lines.
  tstest::CapturingLogger debugOnly(qvrlog::kDebug);
  { nox::ScopeLog quiet("A::b"); }
  EXPECT_TRUE(debugOnly.Records().empty());
  // Far longer than a log line may be: the 5000 characters must be cut so that the message stays
  // within 1023, and both lines must still be written.
  std::string longName(5000, 'n');
  tstest::CapturingLogger logger(qvrlog::kTrace);
  { nox::ScopeLog big(longName); }
  // ASSERT, because the next line indexes the first record.
  ASSERT_EQ(logger.Records().size(), 2u);
  EXPECT_LE(logger.Records()[0].message.size(), 1023u);
}

}  // namespace
