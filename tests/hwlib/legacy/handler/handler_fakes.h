// Doubles for the older stream state machine's tests: a HAL that records the stream calls asked
// of it and answers as set, with a small property table; a camera slot (HandlerHost) with a real
// recursive camera mutex and in-use flags; and streams that count orders and hold wrappers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/declining_hal.h"
#include "hwlib/legacy/handler/handler_host.h"
#include "hwlib/legacy/handler/handler_stream.h"
#include "hwlib/legacy/handler/streams_handler_fsm.h"
#include "platform/win32/paths.h"
#include "tests/support/host_fakes.h"

namespace handlertest {

// One property as the fake camera knows it.
struct FakeProperty {
  // An entry made by props[id] alone has these values: manual, supported, range 0 to 100, value
  // 50, with both reads succeeding. A test then changes just the fields it is about.
  RangeF32 range{0, 100};
  float step = 1;
  float defaultValue = 50;
  bool autoCapable = false;
  bool isAuto = false;
  float value = 50;
  bool supported = true;  // IsPropertySupported
  // infoResult answers QueryPropertyInfo and queryResult answers QueryProperty, so a description
  // and a value can be made to fail separately. QueryPropertyAuto looks at neither.
  TZANTO_STATUS infoResult = zantoSuccess;
  TZANTO_STATUS queryResult = zantoSuccess;
};

// Calls are kept as text, the name followed by its arguments, and tests compare these strings
// exactly, so a changed spelling here breaks their expectations. The result fields are read at the
// time of the call, so a test may switch an answer between two calls.
class FakeHal : public DecliningHal {
 public:
  FakeHal() : DecliningHal(0, "FakeHal") {}

  TZANTO_STATUS InitCamera(TStreamType type) override {
    // A type outside 0 to 2 is refused whatever initResult says, but the attempt is still
    // recorded.
    if (type < 0 || type > 2) return Record("InitCamera " + std::to_string(type), zantoFailure);
    return Record("InitCamera " + std::to_string(type), initResult);
  }
  TZANTO_STATUS CloseCamera(TStreamType type, bool immediate) override {
    return Record("CloseCamera " + std::to_string(type) + (immediate ? " immediate" : ""),
                  closeResult);
  }
  TZANTO_STATUS SetColorStream(TCameraOutputType type, TSurfaceResolution res, int fps) override {
    return Record("SetColorStream " + std::to_string(type) + " " + std::to_string(res) + " " +
                      std::to_string(fps),
                  setResult);
  }
  TZANTO_STATUS SetDepthStream(TCameraOutputType type, TSurfaceResolution res, int fps) override {
    return Record("SetDepthStream " + std::to_string(type) + " " + std::to_string(res) + " " +
                      std::to_string(fps),
                  setResult);
  }
  TZANTO_STATUS ActivateCurrentHwColorConfiguration() override {
    return Record("ActivateColor", zantoSuccess);
  }
  TZANTO_STATUS ActivateCurrentHwDepthConfiguration() override {
    return Record("ActivateDepth", zantoSuccess);
  }
  TZANTO_STATUS StartDepthStream() override { return Record("StartDepth", startResult); }
  TZANTO_STATUS StartColorStream() override { return Record("StartColor", startResult); }
  TZANTO_STATUS EnableTimeStamp(bool color, bool depth) override {
    return Record(std::string("EnableTimeStamp ") + (color ? "1" : "0") + (depth ? "1" : "0"),
                  zantoSuccess);
  }
  // The version bytes are filled in before gvdResult is returned, so they are set even when the
  // call reports a failure.
  TZANTO_STATUS GetGVD(TGVDInfo& gvd) override {
    gvd.FirmewareVersion[3] = static_cast<uint8_t>(fwMajor);
    gvd.FirmewareVersion[2] = static_cast<uint8_t>(fwMinor);
    return gvdResult;
  }
  TZANTO_STATUS GetIRLEM(bool& on) override {
    on = irLem;
    return irLemResult;
  }

  // Properties; their reads are not recorded, their writes are.
  bool IsPropertySupported(Property p) override {
    // Looked up with find, because operator[] would add the missing id and so make it supported
    // from then on.
    auto it = props.find(p);
    return it != props.end() && it->second.supported;
  }
  TZANTO_STATUS QueryPropertyInfo(Property p, RangeF32& range, float& step, float& def,
                                  bool& autoCapable) override {
    // Counted before the lookup, so failed queries count too; tests rely on this to see how many
    // entries a cache fill tried.
    ++infoQueries;
    auto it = props.find(p);
    if (it == props.end()) return zantoNotSupported;
    if (it->second.infoResult != zantoSuccess) return it->second.infoResult;
    range = it->second.range;
    step = it->second.step;
    def = it->second.defaultValue;
    autoCapable = it->second.autoCapable;
    return zantoSuccess;
  }
  TZANTO_STATUS QueryProperty(Property p, float& value) override {
    auto it = props.find(p);
    if (it == props.end()) return zantoNotSupported;
    // Written before queryResult is returned, so a failing read still hands out the value and the
    // caller has to go by the status.
    value = it->second.value;
    return it->second.queryResult;
  }
  TZANTO_STATUS QueryPropertyAuto(Property p, bool& isAuto, float& value) override {
    auto it = props.find(p);
    if (it == props.end()) return zantoNotSupported;
    isAuto = it->second.isAuto;
    value = it->second.value;
    return zantoSuccess;
  }
  TZANTO_STATUS SetProperty(Property p, float value) override {
    // The value is cut towards zero for the record only: -9.7 is noted as -9 and 0.5 as 0, while
    // the table keeps the full float.
    Record("SetProperty " + std::to_string(p) + " " + std::to_string(static_cast<int>(value)),
           zantoSuccess);
    auto it = props.find(p);
    if (it == props.end()) return setPropertyResult;
    // Stored even when setPropertyResult is a failure, so the table shows what was sent and not
    // what was accepted.
    it->second.value = value;
    return setPropertyResult;
  }
  TZANTO_STATUS SetPropertyAuto(Property p, bool isAuto, float value) override {
    Record("SetPropertyAuto " + std::to_string(p) + (isAuto ? " auto" : " manual"), zantoSuccess);
    auto it = props.find(p);
    if (it == props.end()) return zantoNotSupported;
    it->second.isAuto = isAuto;
    it->second.value = value;
    return zantoSuccess;
  }
  int GetNumberOfCameraProfiles() override { return static_cast<int>(modes.size()); }
  TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile* list) override {
    // Copies all modes and has no way to check the room, so the caller must pass an array of at
    // least modes.size() entries.
    for (size_t i = 0; i < modes.size(); ++i) list[i] = modes[i];
    return zantoSuccess;
  }

  // Every property of the 49-entry record, manual, range 0..100.
  void AddAllCachedProperties() {
    AllProperties all;
    // operator[] adds a default entry only where the id is missing. Ids that stand twice in the
    // record share one entry, and properties a test set up earlier keep their values.
    for (const TPropertyEntry& e : all.entries) props[e.id];
  }

  // Hands over the calls recorded since the last Take, so a test can drop the calls of its
  // preparation and then compare only those of the step it checks.
  std::vector<std::string> Take() { return m_calls.Take(); }

  std::map<Property, FakeProperty> props;
  std::vector<TZANTOCameraProfile> modes;
  TZANTO_STATUS initResult = zantoSuccess;
  TZANTO_STATUS closeResult = zantoSuccess;
  TZANTO_STATUS setResult = zantoSuccess;
  TZANTO_STATUS startResult = zantoSuccess;
  TZANTO_STATUS gvdResult = zantoSuccess;
  TZANTO_STATUS irLemResult = zantoSuccess;
  TZANTO_STATUS setPropertyResult = zantoSuccess;
  int fwMajor = 3;
  int fwMinor = 0;
  bool irLem = false;
  int infoQueries = 0;

 private:
  TZANTO_STATUS Record(const std::string& call, TZANTO_STATUS result) {
    return m_calls.Record(call, result);
  }
  tstest::CallLog m_calls;
};

class FakeHost : public HandlerHost {
 public:
  std::recursive_mutex& CameraMutex() override { return cameraMutex; }
  void WaitUntilNotInUse(int part) override { parts.WaitUntilNotInUse(part); }
  void MarkInUse(int part) override { parts.MarkInUse(part); }
  void MarkNotInUse(int part) override { parts.MarkNotInUse(part); }
  bool IsInUse(int part) override { return parts.IsInUse(part); }
  ZANTOHal* Hal() override { return &hal; }
  bool PartConnected(int part) override { return part == 0 ? colorConnected : depthConnected; }
  void StartThermalLoop() override { ++thermalLoops; }
  void SignalDepthStarted() override { ++depthStarted; }
  void SetColorImageSize(int w, int h) override { colorSize = {w, h}; }
  void SetDepthImageSize(int w, int h) override { depthSize = {w, h}; }

  // Whether every part is free again and the mutex is not held by anyone.
  bool Settled() { return parts.Settled(); }

  FakeHal hal;
  std::recursive_mutex cameraMutex;
  bool colorConnected = true;
  bool depthConnected = true;
  int thermalLoops = 0;
  int depthStarted = 0;
  std::pair<int, int> colorSize{0, 0};
  std::pair<int, int> depthSize{0, 0};

 private:
  // Built on cameraMutex, so it has to stay declared after it: members are constructed in order of
  // declaration and destroyed in reverse.
  tstest::PartsInUse parts{cameraMutex};
};

// A stream of the stream layer without a chain that answers depth samples with a set status,
// counts the samples it was handed and holds a few wrappers (addresses of its own array; never
// read). Its orders are the stream's own pending-order counter.
class FakeStream : public Stream {
 public:
  // The base and the member are both initialised from the parameter, which hides the member of the
  // same name. The string behind deleted must outlive the stream, as the destructor appends to it;
  // null turns the note off.
  FakeStream(const StreamSetup& setup, std::string* deleted)
      : Stream(setup), setup(setup), m_deleted(deleted) {}
  // Notes its kind ('0' colour, '1' depth, '2' synchronised) among the deleted.
  ~FakeStream() override {
    if (m_deleted) *m_deleted += static_cast<char>('0' + setup.profile.streamType);
  }
  TZANTO_STATUS OnDepthImage(const VideoSample&) override {
    ++depthImages;
    return depthAnswer;
  }
  TZANTO_STATUS OnColorImage(const VideoSample&) override {
    ++colorImages;
    return zantoSuccess;
  }
  bool OwnsWrapper(const TZANTOStreamWrapper* w) const override {
    const auto* p = reinterpret_cast<const char*>(w);
    // The range is half open: Wrapper(0) to Wrapper(3) belong to this stream, while Wrapper(4) is
    // the address just past the array and is rejected.
    return p >= wrappers && p < wrappers + sizeof(wrappers);
  }
  TZANTO_STATUS ReleaseFrame(TZANTOStreamWrapper*) override {
    ++released;
    return zantoSuccess;
  }
  TZANTOStreamWrapper* Wrapper(int i) {
    return reinterpret_cast<TZANTOStreamWrapper*>(wrappers + i);
  }
  int orders() const { return pendingRequests(); }

  StreamSetup setup;
  int depthImages = 0;
  int colorImages = 0;
  int released = 0;
  TZANTO_STATUS depthAnswer = zantoSuccess;

 private:
  char wrappers[4] = {};
  std::string* m_deleted;
};

class FakeMaker : public StreamMaker {
 public:
  TZANTO_STATUS MakeColorStream(const StreamSetup& s, std::unique_ptr<Stream>& out) override {
    return Make(s, out, color);
  }
  TZANTO_STATUS MakeDepthStream(const StreamSetup& s, std::unique_ptr<Stream>& out) override {
    return Make(s, out, depth);
  }
  TZANTO_STATUS MakeSyncStream(const StreamSetup& s, std::unique_ptr<Stream>& out) override {
    return Make(s, out, sync);
  }

  // These pointers are not cleared when the state machine deletes a stream, so they may be
  // followed only while that stream is still registered; `deleted` tells which kinds are gone.
  FakeStream* color = nullptr;  // the last made of each kind (owned by the state machine)
  FakeStream* depth = nullptr;
  FakeStream* sync = nullptr;
  TZANTO_STATUS makeResult = zantoSuccess;
  std::string deleted;  // kinds of the deleted streams, in order

 private:
  TZANTO_STATUS Make(const StreamSetup& s, std::unique_ptr<Stream>& out, FakeStream*& last) {
    // On a set failure both the caller's pointer and the last-made pointer stay as they were.
    if (makeResult != zantoSuccess) return makeResult;
    auto stream = std::make_unique<FakeStream>(s, &deleted);
    // Taken before the move, after which the local pointer is empty.
    last = stream.get();
    out = std::move(stream);
    return zantoSuccess;
  }
};

// How often the text stands in the file log written so far.
inline size_t CountInLog(const std::string& text) {
  const std::string name = LogService::Instance().FileName();
  // A log that cannot be opened counts as no hits, so an expected count of 0 does not prove that a
  // log exists.
  FILE* f = std::fopen(platform::TranslatePath(std::string_view(name)).c_str(), "r");
  if (!f) return 0;
  std::string all;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) all.append(buffer, n);
  std::fclose(f);
  size_t count = 0;
  // The search goes on one character after each hit, so overlapping hits count as well: "aa"
  // stands twice in "aaa".
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
  return count;
}

inline TZANTOStreamProfile Profile(TStreamType type, int fps = 30,
                                   TDepthFormat depth = DepthFormat_Z,
                                   TSurfaceResolution color = Res_640x480) {
  TZANTOStreamProfile p{};
  p.streamType = type;
  p.depthResolution = Res_640x480;
  p.colorResolution = color;
  p.fps = fps;
  // The side a single stream does not carry gets the None format, so the depth argument has no
  // effect for a colour stream. Both resolutions are filled in regardless.
  p.depthFormat = type == StreamType_Color ? DepthFormat_None : depth;
  p.colorFormat = type == StreamType_Depth ? ColorFormat_None : ColorFormat_YUY2;
  return p;
}

// A state machine over the fakes, with helpers to register and start streams.
class HandlerFixture : public ::testing::Test {
 protected:
  TZANTO_STATUS Register(const TZANTOStreamProfile& p, int& handle) {
    return fsm.RegisterStream(nullptr, nullptr, nullptr, nullptr, p, handle);
  }
  int Register(TStreamType type) {
    int handle = -1;
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. After a failure the
    // test goes on with whatever handle was left, -1 if none was written.
    EXPECT_EQ(zantoSuccess, Register(Profile(type), handle));
    return handle;
  }
  // Registers and starts what is needed to reach `state`; the handles of the colour, depth and
  // synchronised streams made on the way.
  void Reach(unsigned state);

  FakeHost host;
  FakeMaker maker;
  // Declared last because it refers to host and maker: it is destroyed first, and the streams it
  // still owns can then append to maker.deleted while that string exists.
  StreamsHandlerFSM fsm{0, host, maker};
  int colorHandle = -1;
  int depthHandle = -1;
  int syncHandle = -1;
};

// Works out which parts must be set and which must stream, then registers them in an order that
// leads there. For kColorStreamingDepthSet the colour stream is registered and started first, and
// depth is registered afterwards without a GetFrame. A failed ASSERT leaves only this function, so
// the calling test carries on.
inline void HandlerFixture::Reach(unsigned state) {
  using S = StreamsHandlerFSM;
  // The comparison relies on the numbering of the states: those from kDepthStreamingColorSet
  // upwards are taken to include colour.
  const bool color =
      state == S::kColorSet || state == S::kBothSet || state >= S::kDepthStreamingColorSet;
  const bool depth = state == S::kDepthSet || state == S::kBothSet || state == S::kDepthStreaming ||
                     state == S::kDepthStreamingColorSet || state == S::kColorStreamingDepthSet ||
                     state == S::kBothStreaming;
  const bool colorStreams = state == S::kColorStreaming || state == S::kColorStreamingDepthSet ||
                            state == S::kBothStreaming;
  const bool depthStreams = state == S::kDepthStreaming || state == S::kDepthStreamingColorSet ||
                            state == S::kBothStreaming;
  // Start the streaming part before the other is registered, as importers do.
  if (depthStreams) {
    depthHandle = Register(StreamType_Depth);
    // The first GetFrame is what moves a registered stream to streaming.
    ASSERT_EQ(zantoSuccess, fsm.GetFrame(depthHandle));
  }
  if (colorStreams) {
    colorHandle = Register(StreamType_Color);
    ASSERT_EQ(zantoSuccess, fsm.GetFrame(colorHandle));
  }
  if (color && !colorStreams) colorHandle = Register(StreamType_Color);
  if (depth && !depthStreams) depthHandle = Register(StreamType_Depth);
  // Also catches a state the conditions above do not cover: nothing is registered for it, so the
  // machine is not in the state asked for.
  ASSERT_EQ(state, fsm.GetState());
  host.hal.Take();
}

}  // namespace handlertest
