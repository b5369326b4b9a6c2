// The service's COM objects from another process, through the generated proxies and stubs,
// against the objects server (server/objects_server.cpp): the client scenario, a second client's
// streaming, a killed client, malformed input, and a caller outside the camera group.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "idl/JvServiceQvr.h"
#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "platform/win32/modules.h"
#include "platform/win32/paths.h"
#include "platform/win32/sections.h"
#include "platform/win32/strings.h"
#include "service/common/image_wrapper.h"
#include "tests/idl/com_registration.h"
#include "tests/service/com/com_fakes.h"
#include "tests/service/com/server/objects_server_protocol.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

namespace {

using namespace objectsserver;
using platform::ComObject;
using platform::ComPtr;

using remote::RegisterProxyStubs;

// Exercises the camera objects through a real process boundary: the fixture registers the proxies
// and the server command, then connects, and the tests check near their end that the server still
// answers and holds no client. Frames and status updates come the other way, as calls from the
// server into FrameReader and StatusRecorder, which record under a mutex while the test polls
// them. Child processes play a client that gets killed and a user without rights. Streams must be
// shut down or released before the closing check, because it waits for the client counts to fall
// to zero.
LSTATUS SetLocalServer() {
  return remote::SetLocalServer(u"\"" + platform::Utf8ToUtf16(TS_OBJECTS_SERVER) + u"\"");
}

// Needs COM initialised on the calling side, so both the fixture and the child process do that
// first. On a failed activation the device pointer is left as it was, and the caller sees the
// activation's own HRESULT.
HRESULT Connect(ComPtr<IJv3dCamera>* camera, ComPtr<IJv3dDevice>* device) {
  HRESULT hr =
      CoCreateInstance(CLSID_Jv3dCamera, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&*camera));
  if (FAILED(hr)) return hr;
  return (*camera)->GetDevice(0, 0, &*device);
}

// A client's frame callback that finds every frame in the pool section it maps by name.
class FrameReader final : public ComObject<FrameReader, IJv3dBufferCb> {
 public:
  // Runs on a thread of the COM runtime while the test thread reads the results, so shared members
  // are touched only under the mutex. Pixels are not in the call: it carries a buffer id and a
  // section name, and the frame is then read straight from the mapped section.
  HRESULT STDMETHODCALLTYPE OnBufferAvailable(IJv3dBuffer* buffer,
                                              _JvSampleMetaData* meta) override {
    if (!buffer || !meta) return Fail("no buffer or metadata");
    LONG id = -1, ctx = -1;
    BSTR name = nullptr;
    ULONG size = 0, count = 0;
    if (FAILED(buffer->GetContext(&id, &ctx, &name, &size, &count))) return Fail("GetContext");
    const std::u16string section = name ? name : u"";
    // The name came back as an out parameter and so belongs to this side; it is freed once copied,
    // also when it is null.
    SysFreeString(name);
    const unsigned char* base = Map(section, size * count);
    // The id must lie below the count, or the slot address computed below would fall outside the
    // size * count bytes that were mapped.
    if (!base || id < 0 || static_cast<ULONG>(id) >= count) return Fail("mapping");
    if (meta->planes.vt != (VT_ARRAY | VT_VARIANT) || !meta->planes.parray) return Fail("planes");
    SAFEARRAY* planes = meta->planes.parray;
    auto* items = static_cast<VARIANT*>(planes->pvData);
    // Slots lie back to back: with id 2 the slot starts 2 * size bytes into the section. The fixed
    // 2112 bytes and the metadata's own offset are added to that, and each plane's offset counts
    // from the result.
    const unsigned char* frame = base + static_cast<size_t>(id) * size + 2112 + meta->dataOffset;
    for (ULONG i = 0; i < planes->rgsabound[0].cElements; ++i) {
      // The length must match exactly, since the copy below reads sizeof(nox::ImageInfo) bytes
      // from the element whatever its real size.
      if (items[i].vt != (VT_ARRAY | VT_UI1) || !items[i].parray ||
          items[i].parray->rgsabound[0].cElements != sizeof(nox::ImageInfo)) {
        return Fail("plane record");
      }
      nox::ImageInfo info;
      std::memcpy(&info, items[i].parray->pvData, sizeof info);
      uint32_t number = 0;
      // A plane starts with its frame number in four bytes, followed by fill bytes. The number
      // must equal the record's time stamp and the fill must be 0x11 for colour or 0x22 for depth,
      // so a record paired with another slot's or another frame's pixels shows up here.
      std::memcpy(&number, frame + info.offset, 4);
      const uint8_t fill = frame[info.offset + 4];
      const uint8_t expected =
          info.streamType == QVRCapture::STREAM_TYPE_COLOR ? kColourFill : kDepthFill;
      if (number != static_cast<uint32_t>(info.timeStamp) || fill != expected) {
        return Fail("frame content");
      }
      // Taken only now, per plane: Fail and Map lock the same mutex, which is not recursive, so
      // calling either with it held would deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      ++found_[info.streamType];
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnServiceMessage(_Jv3dBufferFlag) override { return S_OK; }

  // A stream type not seen yet reads as 0, because the lookup inserts a zero entry. That insertion
  // is a write, so this needs the lock too.
  int Found(int streamType) {
    std::lock_guard<std::mutex> lock(mutex_);
    return found_[streamType];
  }
  std::string Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }
  ~FrameReader() {
    for (auto& [name, view] : views_) UnmapViewOfFile(view.second);
  }

 private:
  // Keeps the first reason only, so that a later failure cannot hide the one that came first.
  HRESULT Fail(const char* what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_.empty()) error_ = what;
    return S_OK;  // keep streaming; the test reads the error
  }
  // Maps each section once and keeps the view for the life of the reader, so frames after the
  // first cost only a lookup. The size counts only on the first call for a name; a later call gets
  // the existing view, whatever size it asks for.
  const unsigned char* Map(const std::u16string& name, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = views_.find(name);
    if (found != views_.end()) return static_cast<const unsigned char*>(found->second.second);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (!mapping) return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, bytes);
    // The view keeps the section alive by itself, so the handle can go at once, whether or not the
    // mapping worked.
    CloseHandle(mapping);
    if (!view) return nullptr;
    // The handle half of the pair stays null because the handle is already closed; the destructor
    // uses only the view.
    views_[name] = {nullptr, view};
    return static_cast<const unsigned char*>(view);
  }

  std::mutex mutex_;
  std::map<int, int> found_;
  std::string error_;
  std::map<std::u16string, std::pair<HANDLE, void*>> views_;
};

class StatusRecorder final : public ComObject<StatusRecorder, IJv3dClientsStreamingStatusCb> {
 public:
  // Each update replaces the whole picture, so a reader sees the latest state and not the steps
  // between. The count tells apart no update and one that changed nothing.
  HRESULT STDMETHODCALLTYPE OnClientStreamingUpdate(_JvDeviceStreamingInfo info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = info;
    ++updates_;
    return S_OK;
  }
  // Clients of the stream at entry `index` in the last picture.
  int Clients(int index) {
    // The index is not checked, so the caller must stay within the streams array. Before the first
    // update the answer is 0.
    std::lock_guard<std::mutex> lock(mutex_);
    return last_.streams[index].numOfClients;
  }
  int Updates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return updates_;
  }

 private:
  std::mutex mutex_;
  _JvDeviceStreamingInfo last_{};
  int updates_ = 0;
};

class ObjectsRemoteTest : public testing::Test {
 protected:
  void SetUp() override {
    // S_OK is demanded, not mere success: S_FALSE would mean that COM was still initialised on
    // this thread from before, for instance by a test that did not balance its call.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(RegisterProxyStubs(), S_OK);
    ASSERT_EQ(SetLocalServer(), 0);
    // Comes last because activation needs the registrations above: the server command to launch
    // the process, and the proxies to marshal the interfaces it returns.
    ASSERT_EQ(Connect(&camera_, &device_), S_OK);
  }
  void TearDown() override {
    // The proxies must be released while COM is still up, so both pointers are reset before
    // CoUninitialize; left to the member destructors, they would be released after it.
    device_.Reset();
    camera_.Reset();
    CoUninitialize();
  }
  // The server still serves and holds no client.
  void ExpectServingWithNoClient() {
    INT n = -1;
    EXPECT_EQ(camera_->QueryDeviceNum(0, &n), S_OK);
    EXPECT_EQ(n, 1);
    // Polled, since the server may notice a client's end some time after the call or the kill that
    // caused it. A failed query counts as not yet there, and both stream entries must read 0.
    EXPECT_TRUE(tstest::Eventually([&] {
      _JvDeviceStreamingInfo info{};
      return SUCCEEDED(device_->QueryDeviceStreamingInfo(&info)) &&
             info.streams[0].numOfClients == 0 && info.streams[1].numOfClients == 0;
    }));
  }

  ComPtr<IJv3dCamera> camera_;
  ComPtr<IJv3dDevice> device_;
};

TEST_F(ObjectsRemoteTest, AClientListsReadsSetsAndStreamsDepthAndColour) {
  INT n = -1;
  ASSERT_EQ(camera_->QueryDeviceNum(0, &n), S_OK);
  EXPECT_EQ(n, 1);
  BSTR name = nullptr;
  ASSERT_EQ(device_->GetName(&name), S_OK);
  EXPECT_EQ(std::u16string(name), u"Kolva(R) Tessaview(TM) 3D Camera");
  SysFreeString(name);
  _DeviceBaseInfo info{};
  ASSERT_EQ(device_->GetDeviceInfo(&info), S_OK);
  EXPECT_EQ(info.deviceModel, 0x20000E);
  EXPECT_EQ(std::u16string(info.serial), u"FAKE0001");

  ComPtr<IJv3dDataEnum> profiles;
  ASSERT_EQ(device_->GetDataEnum(0, 1, &profiles), S_OK);
  std::vector<_JvProfileInfo> listed;
  _JvProfileInfo record;
  while (profiles->GetNext(&record) == S_OK) listed.push_back(record);
  // The two profiles the test server scripts, in the order it sets them.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].format, JV_VIDEO_FORMAT_YUY2);
  EXPECT_EQ(listed[1].format, JV_VIDEO_FORMAT_DEPTH);

  FLOAT value = 0;
  ASSERT_EQ(device_->QueryProperty(kProperty, &value), S_OK);
  EXPECT_EQ(value, kPropertyValue);
  ASSERT_EQ(device_->SetProperty(kProperty, 0.75f), S_OK);
  ASSERT_EQ(device_->QueryProperty(kProperty, &value), S_OK);
  // Exact comparison works here because 0.25 and 0.75 have exact binary forms and cross the
  // process boundary unchanged.
  EXPECT_EQ(value, 0.75f);
  _JvPlatformCameraInfo platformInfo{};
  // The status the test server scripts for this query; it comes through as it is, not turned into
  // another failure code.
  EXPECT_EQ(device_->QueryPlatformCameraInfo(&platformInfo), static_cast<HRESULT>(-1));

  INT size = 0;
  ASSERT_EQ(device_->GetSerializedProjectionSize(&size), S_OK);
  ASSERT_EQ(size, kProjectionSize);
  comtest::Variant data;
  // Starts as zeroes, so the non-zero byte checked below can only have come from the server.
  std::vector<unsigned char> zeros(static_cast<size_t>(size));
  data.v.vt = VT_ARRAY | VT_UI1;
  data.v.parray = comtest::ByteArray(zeros.data(), static_cast<ULONG>(size));
  INT written = 0;
  ASSERT_EQ(device_->GetSerializedProjectionData(&written, &data.v), S_OK);
  EXPECT_EQ(written, kProjectionSize);
  // The server fills byte i with i * 7, so byte 3 holds 21.
  EXPECT_EQ(static_cast<unsigned char*>(data.v.parray->pvData)[3], 21);

  ComPtr<FrameReader> reader = ComPtr<FrameReader>::Attach(new FrameReader);
  comtest::Variant set;
  comtest::FillProfileSet(&set.v, {comtest::ColourProfile(), comtest::DepthProfile()});
  ComPtr<IJv3dActiveStream> stream;
  ASSERT_EQ(device_->AddClient(7, 0, 0, set.v, reader.Get(), 1, &stream), S_OK);
  // The server pushes both planes every 5 ms or so, which makes 20 frames about 100 ms of
  // streaming; the ten seconds are slack for a loaded machine.
  EXPECT_TRUE(tstest::Eventually(
      [&] {
        return reader->Found(QVRCapture::STREAM_TYPE_COLOR) >= 20 &&
               reader->Found(QVRCapture::STREAM_TYPE_DEPTH) >= 20;
      },
      10000));
  // FrameReader answers S_OK even for a bad frame, so this is where a content or mapping error
  // makes the test fail.
  EXPECT_EQ(reader->Error(), "");
  EXPECT_EQ(stream->Shutdown(), S_OK);
  stream.Reset();
  ExpectServingWithNoClient();
}

// A second client process: streams colour until the parent kills it.
TS_CHILD_MAIN(colour_client) {
  // Every failing step has its own exit code, 1 to 4, which tells how far the child got.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  ComPtr<IJv3dCamera> camera;
  ComPtr<IJv3dDevice> device;
  if (FAILED(Connect(&camera, &device))) return 2;
  ComPtr<FrameReader> reader = ComPtr<FrameReader>::Attach(new FrameReader);
  comtest::Variant set;
  comtest::FillProfileSet(&set.v, {comtest::ColourProfile()});
  ComPtr<IJv3dActiveStream> stream;
  if (FAILED(device->AddClient(8, 0, 0, set.v, reader.Get(), 1, &stream))) return 3;
  // A subscriber of its own, which dies with it.
  ComPtr<StatusRecorder> status = ComPtr<StatusRecorder>::Attach(new StatusRecorder);
  ComPtr<IJv3dClientStreamingUpdatesSubscription> subscription;
  if (FAILED(device->SubscribeClientStreamingUpdate(status.Get(), &subscription))) return 4;
  // Sent only after the subscription is in place, so the parent kills a process that holds both a
  // live stream and a live subscription.
  tstest::child::Signal("streaming");
  // The parent does not send this message; the wait just keeps the process streaming, and its
  // limit of 60 seconds ends a child that nobody killed.
  tstest::child::WaitFor("never", 60000);
  return 0;
}

TEST_F(ObjectsRemoteTest, ASecondClientsStreamingIsSeenAndAKilledClientIsDropped) {
  ComPtr<StatusRecorder> status = ComPtr<StatusRecorder>::Attach(new StatusRecorder);
  ComPtr<IJv3dClientStreamingUpdatesSubscription> subscription;
  ASSERT_EQ(device_->SubscribeClientStreamingUpdate(status.Get(), &subscription), S_OK);
  // Shows that subscribing delivers the current picture from within the call, so a new subscriber
  // need not wait for the next change.
  EXPECT_EQ(status->Updates(), 1);  // before the call returned
  EXPECT_EQ(status->Clients(0), 0);
  {
    tstest::ChildProcess child("colour_client");
    ASSERT_TRUE(child.WaitForMessage("streaming"));
    EXPECT_TRUE(tstest::Eventually([&] { return status->Clients(0) == 1; }));
    // The child asked for colour only, so the depth entry must not count it.
    EXPECT_EQ(status->Clients(1), 0);
    child.Kill();
  }
  // Dropped at its next frame, or by the rundown of its connection, whichever comes first; its
  // dead subscription holds up nobody's updates.
  EXPECT_TRUE(tstest::Eventually([&] { return status->Clients(0) == 0; }, 10000));
  // Noted before the subscription is released. An update that still arrived afterwards would raise
  // the count above this value and fail the last check.
  const int updates = status->Updates();
  subscription.Reset();
  ExpectServingWithNoClient();
  EXPECT_EQ(status->Updates(), updates);
}

// Malformed input from another process: a clear HRESULT, and the service serves on.
struct BadInput {
  const char* name;
  std::function<void(VARIANT*)> fill;
  HRESULT expected;
};

std::vector<BadInput> BadInputs() {
  // Builds the outer array with a single element: a byte array with the given length and lower
  // bound, or an integer for any other type, in which case the bytes are ignored.
  auto one = [](VARIANT* v, VARTYPE vt, const void* bytes, ULONG n, LONG lower) {
    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    LONG i = 0;
    VARIANT item;
    VariantInit(&item);
    if (vt == (VT_ARRAY | VT_UI1)) {
      item.vt = vt;
      item.parray = comtest::ByteArray(bytes, n, lower);
    } else {
      item.vt = VT_I4;
    }
    SafeArrayPutElement(outer, &i, &item);
    // Putting the element stored a copy in the outer array, so the local one is cleared to avoid a
    // leak.
    VariantClear(&item);
    v->vt = VT_ARRAY | VT_VARIANT;
    v->parray = outer;
  };
  // Static, because the lambdas run long after this function has returned and still read these
  // bytes.
  static const _JvProfileInfo colour = comtest::ColourProfile();
  static unsigned char longer[25] = {};
  // One byte more than a profile record holds: the first 24 are a valid colour profile, so only
  // the length can be the reason for refusal.
  std::memcpy(longer, &colour, sizeof colour);
  return {
      {"Empty", [](VARIANT*) {}, E_INVALIDARG},
      {"Integer",
       [](VARIANT* v) {
         v->vt = VT_I4;
         v->lVal = 1;
       },
       E_INVALIDARG},
      {"NullArray", [](VARIANT* v) { v->vt = VT_ARRAY | VT_VARIANT; }, E_INVALIDARG},
      {"LowerBoundOne",
       [](VARIANT* v) {
         v->vt = VT_ARRAY | VT_VARIANT;
         v->parray = SafeArrayCreateVector(VT_VARIANT, 1, 1);
       },
       E_INVALIDARG},
      {"ElementInteger", [=](VARIANT* v) { one(v, VT_I4, nullptr, 0, 0); }, E_INVALIDARG},
      {"Element23Bytes", [=](VARIANT* v) { one(v, VT_ARRAY | VT_UI1, &colour, 23, 0); },
       E_INVALIDARG},
      {"Element25Bytes", [=](VARIANT* v) { one(v, VT_ARRAY | VT_UI1, longer, 25, 0); },
       E_INVALIDARG},
      {"FourCcFormat",
       [](VARIANT* v) {
         // Well formed in every way but the format, so it passes the shape checks and fails later,
         // with E_FAIL in place of E_INVALIDARG.
         _JvProfileInfo p = comtest::ColourProfile();
         p.format = JV_VIDEO_FORMAT_ZANTO_DEPTH;
         comtest::FillProfileSet(v, {p});
       },
       E_FAIL},
  };
}

class RemoteBadInput : public ObjectsRemoteTest, public testing::WithParamInterface<BadInput> {};

TEST_P(RemoteBadInput, IsRefusedClearlyAndTheServiceServesOn) {
  comtest::Variant set;
  GetParam().fill(&set.v);
  ComPtr<FrameReader> reader = ComPtr<FrameReader>::Attach(new FrameReader);
  // A raw pointer, so the test can see that a refused call leaves it null.
  IJv3dActiveStream* stream = nullptr;
  HRESULT hr = device_->AddClient(1, 0, 0, set.v, reader.Get(), 1, &stream);
  EXPECT_EQ(hr, GetParam().expected);
  EXPECT_EQ(stream, nullptr);
  // An arbitrary value that is neither true nor false: a refused query must leave the output
  // alone, so it still has to be 5 afterwards.
  LONG valid = 5;
  EXPECT_EQ(device_->IsStreamProfileSetValid(set.v, 0, &valid), GetParam().expected);
  EXPECT_EQ(valid, 5);
  ExpectServingWithNoClient();
}

INSTANTIATE_TEST_SUITE_P(Inputs, RemoteBadInput, testing::ValuesIn(BadInputs()),
                         [](const testing::TestParamInfo<BadInput>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ObjectsRemoteTest, ProjectionArraysThatDoNotFitAreRefused) {
  struct Row {
    VARTYPE element;
    ULONG length;
    HRESULT expected;
  };
  // One byte too few is refused, and so are 476 four-byte integers, which have room enough but the
  // wrong element type. An array ten bytes too long is accepted, and the reported size is still
  // 476.
  for (const Row& row :
       {Row{VT_UI1, kProjectionSize - 1, E_INVALIDARG}, Row{VT_I4, kProjectionSize, E_INVALIDARG},
        Row{VT_UI1, kProjectionSize + 10, S_OK}}) {
    comtest::Variant data;
    data.v.vt = VT_ARRAY | row.element;
    data.v.parray = SafeArrayCreateVector(row.element, 0, row.length);
    INT size = -1;
    EXPECT_EQ(device_->GetSerializedProjectionData(&size, &data.v), row.expected);
    EXPECT_EQ(size, row.expected == S_OK ? kProjectionSize : -1);
  }
  ExpectServingWithNoClient();
}

// A process outside the camera group (another user, no supplementary groups) cannot activate.
TS_CHILD_MAIN(outsider) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 10;
  ComPtr<IJv3dCamera> camera;
  const HRESULT hr =
      CoCreateInstance(CLSID_Jv3dCamera, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&camera));
  // Only a refused activation gives 0. A success gives 1 and a failed COM start 10, so a broken
  // setup cannot pass for a refusal.
  return SUCCEEDED(hr) ? 1 : 0;
}

TEST_F(ObjectsRemoteTest, ACallerOutsideTheCameraGroupCannotActivate) {
  if (geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  // The child drops its groups and user right after the fork, before anything else runs.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const gid_t nogroup = 65534;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups, so the user goes last. Without setgroups the child would keep the supplementary
    // groups of root.
    if (setgroups(0, nullptr) != 0 || setgid(nogroup) != 0 || setuid(65534) != 0) _exit(20);
    char self[4096];
    // readlink does not terminate the string, so one byte is kept free for the zero written below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) _exit(21);
    self[n] = 0;
    // Through the child helper, which keeps this system root.
    execl(self, self, "--ts-child=outsider", static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit skips the exit handlers and buffers copied from the
    // parent, which are not the child's to run.
    _exit(22);
  }
  int status = 0;
  bool ended = tstest::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
  // A child that hangs is killed and then reaped, before the assertion below can leave the test,
  // so that no process or zombie stays behind.
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectServingWithNoClient();
}

}  // namespace
