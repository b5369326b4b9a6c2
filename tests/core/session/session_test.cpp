// The session: its interfaces, coordinate system, the implementation list with its order and
// template matching, module loading by name and ordinal, unloading, creation through the shared
// scheduler and allocator, and discovery from the registry and the service folders.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "core/qvr_audio_conversion.h"
#include "core/qvr_capture.h"
#include "core/qvr_ids.h"
#include "core/qvr_image_pool.h"
#include "core/qvr_status.h"
#include "core/session/session.h"
#include "platform/registry/winreg.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"
#include "platform/win32/windows.h"

namespace {

namespace fs = std::filesystem;
using DLLExportTable = QVRSessionService::DLLExportTable;
using ImplDesc = QVRSession::ImplDesc;

// Used in two places that have to agree: as the id the Scheduler class answers, and as cuids[0] of
// its record in each Record() call that registers it.
constexpr int kSch2 = 0x32484353;

std::u16string W(const std::string& text) { return platform::Utf8ToUtf16(text); }

// The Windows name of a test module: "<dir>/lib<target>.dll".
std::u16string ModulePath(const std::string& target) {
  // The built file ends in .so, as Place() further down shows. The tests pass the .dll name and
  // rely on the platform layer to map it when a module is loaded or its handle is looked up.
  return W(std::string(TEST_MODULE_DIR) + "/lib" + target + ".dll");
}

// Reads the whole file on each call, so a test can ask again after a later load or unload.
// QVRTEST_EVENTS has to be set first, which the SetUp methods do, because a string cannot be built
// from a null getenv result. If the file does not exist yet, nothing is inserted and the result is
// an empty string.
std::string Events() {
  std::ifstream in(std::string(std::getenv("QVRTEST_EVENTS")));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The field is cleared first so that a shorter name leaves no tail of an older one, and so that a
// terminator follows it. The copy is not bounded: the name has to be shorter than the field.
void SetName(ImplDesc& d, const std::u16string& name) {
  std::memset(d.friendlyName, 0, sizeof(d.friendlyName));
  std::copy(name.begin(), name.end(), d.friendlyName);
}

// A built-in-style record whose create function makes a counted object answering `cuid`.
struct Counted : QVRAddRefImpl<QVRBaseImpl<QVRCapture>> {
  // The records built on this class are used here for listing, ordering and matching, so the
  // answers only have to fill the interface: no devices, a null device and negative statuses.
  int QueryDeviceNum() override { return 0; }
  qvrStatus QueryDeviceInfo(int, DeviceInfo*) override { return -2; }
  Device* CreateDevice(int) override { return nullptr; }
  qvrStatus SubscribeHandler(Handler*) override { return -1; }
  qvrStatus UnsubscribeHandler(Handler*) override { return -1; }
};
// Wraps a number as an interface type with a static CUID, so that QVRBaseImpl can be given an id
// for which these tests have no interface class.
template <int Cuid>
struct CountedAs : QVRBase {
  static constexpr int CUID = Cuid;
};
// Adds no methods of its own. The tests need an object that can be created, counted and asked for
// under this id, and nothing here schedules work.
struct Scheduler : QVRAddRefImpl<QVRBaseImpl<CountedAs<kSch2>>> {};

// Reached through the createFunc field of a record. The session, service, accelerator, table and
// index arguments are ignored; the new object goes out through `instance`, and the status 0 says
// that it was set.
qvrStatus CreateScheduler(QVRSession*, QVRSchedulerService*, QVRAccelerator*, DLLExportTable*, int,
                          QVRBase** instance) {
  *instance = new Scheduler;
  return 0;
}
// Follows the same contract as CreateScheduler: set `instance`, then return 0.
qvrStatus CreateCounted(QVRSession*, QVRSchedulerService*, QVRAccelerator*, DLLExportTable*, int,
                        QVRBase** instance) {
  *instance = new Counted;
  return 0;
}
// An allocator that refuses before it touches the out pointer.
struct EarlyRefusingAllocator : QVRAddRefImpl<QVRBaseImpl<QVRAllocator>> {
  qvrStatus Reserved1() override { return 0; }
  qvrStatus Reserved2() override { return 0; }
  qvrStatus Reserved3() override { return -1; }
  qvrStatus Reserved4() override { return -1; }
  qvrStatus Reserved5() override { return -1; }
  // Returns without writing the image pointer, so whatever the caller put there stays.
  // AllocatorRefusingEarlyGivesNull depends on this to show that the session starts from null.
  qvrStatus CreateImage(QVRImage::ImageInfo*, int32_t, QVRImage::ImageData*, QVRImage**) override {
    return QVR_STATUS_HANDLE_INVALID;
  }
  // The audio side refuses in the same way. It reads none of its arguments, so the test may pass a
  // null AudioInfo.
  qvrStatus CreateAudio(QVRAudio::AudioInfo*, int32_t, QVRAudio::AudioData*, QVRAudio**) override {
    return QVR_STATUS_HANDLE_INVALID;
  }
};
qvrStatus CreateEarlyRefusing(QVRSession*, QVRSchedulerService*, QVRAccelerator*, DLLExportTable*,
                              int, QVRBase** instance) {
  *instance = new EarlyRefusingAllocator;
  return 0;
}

// Value-initialising the record leaves `next` null, so it is a chain of one, and leaves every cuid
// after the first at zero. The record comes back by value, but registration takes an address, so
// the caller has to store it in a variable before passing it on.
DLLExportTable Record(QVRSessionService::CreateFunc create, uint32_t group, uint32_t subgroup,
                      uint32_t iuid, int16_t major, int16_t minor, int32_t merit, uint32_t cuid,
                      const char16_t* name = u"") {
  DLLExportTable r{};
  r.createFunc = create;
  r.suid = QVRSessionService::kSuid;
  r.desc.group = group;
  r.desc.subgroup = subgroup;
  r.desc.iuid = iuid;
  r.desc.version = {major, minor};
  r.desc.merit = merit;
  r.desc.cuids[0] = cuid;
  SetName(r.desc, name);
  return r;
}

// The allocator's chain of the core's built-in records, as the session holds it.
DLLExportTable* BuiltinAllocatorChain(QVRSessionService* service) {
  // Asks the service and not the session, because the session's own QueryImpl hides records of
  // group 0x80000000, as QueryImplNeverListsBuiltIns checks. Index 0 takes the first match; a
  // negative status becomes a null pointer.
  QVRSession::ImplDesc templ{};
  templ.group = 0x80000000u;
  templ.subgroup = 0x80000000u;
  DLLExportTable* table = nullptr;
  return service->QueryImpl(&templ, 0, &table, nullptr) >= 0 ? table : nullptr;
}

// A scheduler and the allocator, as the built-in chain gives them; creations need
// both. Where the chain is built in already, its records stay first.
void RegisterBuiltins(QVRSession* session, DLLExportTable& scheduler) {
  // QueryInstance returns the address of the asked interface typed as QVRBase, so the cast has to
  // take the address as it is and must not shift it.
  auto* service =
      reinterpret_cast<QVRSessionService*>(session->QueryInstance(QVRSessionService::CUID));
  DLLExportTable* allocator = BuiltinAllocatorChain(service);
  // An ASSERT in a helper leaves only the helper. The calling test runs on, with the failure
  // recorded.
  ASSERT_NE(allocator, nullptr);
  // The merit of -1000 sorts this record behind any with a higher merit, so a scheduler already
  // built in is found first and this one serves as a fallback.
  scheduler = Record(&CreateScheduler, 0x80000000u, 0x40000000, 1, 1, 0, -1000, kSch2);
  ASSERT_GE(service->RegisterTables(&scheduler), 0);
  // The chain was obtained from this same session, so registering it may change nothing. That is
  // reported with a status other than 0, hence the check for zero or above instead of equality.
  ASSERT_GE(service->RegisterTables(allocator), 0);
}

class SessionTest : public testing::Test {
 protected:
  // The events file is named and emptied before the session exists, so that anything a module
  // writes while loading lands in this test's file and no line of an earlier test can satisfy a
  // search in Events().
  void SetUp() override {
    events_ = platform::SystemRoot() + "/events.txt";
    setenv("QVRTEST_EVENTS", events_.c_str(), 1);
    std::remove(events_.c_str());
    ASSERT_EQ(QVRSession_Create(&session_), 0);
    ASSERT_NE(session_, nullptr);
    // impl_ and service_ are other views of the object behind session_. They are not released on
    // their own, and they must not be used once session_ has been released.
    impl_ = qvrsession::Internals(session_);
    ASSERT_NE(impl_, nullptr);
    service_ =
        reinterpret_cast<QVRSessionService*>(session_->QueryInstance(QVRSessionService::CUID));
  }
  void TearDown() override {
    // Some tests release the session themselves, to look at what happens then, and set the pointer
    // to null so that it is not released a second time here.
    if (session_) session_->Release();
  }
  // The scheduler and the allocator, as the built-in chain gives them.
  void RegisterSchedulerAndAllocator() { RegisterBuiltins(session_, scheduler_); }
  // Walks the indexes from 0 until QueryImpl fails: with two matching records, 0 and 1 succeed and
  // 2 ends the loop. A null template sets no condition. Names are copied out on each round because
  // `desc` is reused. Since QueryImpl may load modules to resolve a description, calling this can
  // have side effects.
  std::vector<std::u16string> Listed(ImplDesc* templ = nullptr) {
    std::vector<std::u16string> names;
    ImplDesc desc{};
    for (int i = 0; session_->QueryImpl(templ, i, &desc) >= 0; ++i) {
      names.emplace_back(desc.friendlyName);
    }
    return names;
  }

  std::string events_;
  QVRSession* session_ = nullptr;
  qvrsession::SessionInternals* impl_ = nullptr;
  QVRSessionService* service_ = nullptr;
  // A member and not a local of the test, so that the registered record still exists when TearDown
  // releases the session.
  DLLExportTable scheduler_{};
};

TEST_F(SessionTest, FreshSessionReportsVersionAndCoordinateSystem) {
  EXPECT_EQ(session_->QueryVersion().major, 6);
  EXPECT_EQ(session_->QueryVersion().minor, 0);
  // This is the value a new session starts with; the Coordinates cases below count on it.
  EXPECT_EQ(session_->QueryCoordinateSystem(), 0x101);
  unsigned char version[16];
  auto* md = reinterpret_cast<QVRMetadata*>(session_->QueryInstance(QVRMetadata::CUID));
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->QueryBuffer(QVR_METADATA_APP_VERSION, version, 16), 0);
  auto* paths = reinterpret_cast<SDKPaths*>(session_->QueryInstance(SDKPaths::CUID));
  const std::u16string user = paths->QueryUserFolder();
  // rfind with position 0 can match only at the start, which makes this a prefix test that does
  // not search the rest of the string.
  EXPECT_EQ(user.rfind(u"C:\\Users\\", 0), 0u);
  // The expected ending has 12 characters, six for each of its two parts with their backslashes.
  // The user name in between is left open.
  EXPECT_EQ(user.substr(user.size() - 12), u"\\Kolva\\TSSDK");
  // Asking for the folder is not enough: it also has to exist on disk under the test's system
  // root, so the session must have created it.
  EXPECT_TRUE(fs::is_directory(platform::TranslatePath(user)));
  EXPECT_EQ(std::u16string(paths->QueryDataFolder()), u"C:\\ProgramData\\Kolva\\TSSDK\\v6\\data");
  const std::u16string module = paths->QueryModuleFolder();
  ASSERT_FALSE(module.empty());
  // The module folder is a native path with a closing slash, unlike the two Windows-style folders
  // above. Callers append a file name directly, as the next check does.
  EXPECT_EQ(module.back(), u'/');
  EXPECT_TRUE(fs::exists(platform::Utf16ToUtf8(module) + "libqvrsession.so"));
}

TEST_F(SessionTest, AnswersItsIdsAndNotTheTemplatesSecondOne) {
  // Id 0 stands for the object itself and gives the same pointer as the session's own CUID. Both
  // sides are compared as QVRBase pointers.
  EXPECT_EQ(session_->QueryInstance(0), static_cast<QVRBase*>(session_));
  EXPECT_EQ(session_->QueryInstance(QVRSession::CUID), static_cast<QVRBase*>(session_));
  // Only presence is checked, since the address may differ from one interface to the next.
  for (int cuid : {QVRSessionService::CUID, QVRMetadata::CUID, QVRMetadataInternal::CUID,
                   QVRDataAccessNotification::CUID, SDKPaths::CUID, QVRAddRef::CUID}) {
    EXPECT_NE(session_->QueryInstance(cuid), nullptr) << std::hex << cuid;
  }
  // The id is larger than the greatest signed int, so it needs the cast to match the parameter
  // type. An id that is not supported gives null.
  EXPECT_EQ(session_->QueryInstance(static_cast<int>(0x81E25E5D)), nullptr);
  // Metadata is found under CUID alone; the interface's second id is not answered.
  EXPECT_EQ(session_->QueryInstance(QVRMetadata::CUID2), nullptr);
}

// One call on a new session: the value passed in, the status expected, and the coordinate system
// reported afterwards.
struct CoordinateCase {
  int32_t value;
  qvrStatus status;
  int32_t after;
};
class Coordinates : public SessionTest, public testing::WithParamInterface<CoordinateCase> {};
TEST_P(Coordinates, SetsTheKnownParts) {
  EXPECT_EQ(session_->SetCoordinateSystem(QVRSession::CoordinateSystem(GetParam().value)),
            GetParam().status);
  EXPECT_EQ(session_->QueryCoordinateSystem(), GetParam().after);
}
// Every case starts from 0x101. The value 0x201 is taken as it is, and 0 succeeds with 0x101 still
// reported. 0x300, 0x2 and 0x301 each return -2 and change nothing; 0x301 shows that a known low
// part does not save an unknown high one. 0x10201 succeeds and reads back as 0x201, so bits above
// the low sixteen are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, Coordinates,
    testing::Values(CoordinateCase{0x201, 0, 0x201}, CoordinateCase{0, 0, 0x101},
                    CoordinateCase{0x300, -2, 0x101}, CoordinateCase{0x2, -2, 0x101},
                    CoordinateCase{0x301, -2, 0x101}, CoordinateCase{0x10201, 0, 0x201}));

// Nothing is registered first, so these creations have to work with what a new session already
// contains.
TEST_F(SessionTest, ImagesAndAudioComeFromTheBuiltInAllocator) {
  QVRAudio::AudioInfo info{};
  info.bufferSize = 16;
  info.format = QVRAudio::AUDIO_FORMAT_PCM;
  info.sampleRate = 8000;
  info.nchannels = 1;
  QVRAudio* audio = session_->CreateAudio(&info, nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->QueryInfo().sampleRate, 8000);
  QVRImage::ImageInfo imageInfo{4, 4, QVRImage::PIXEL_FORMAT_Y8, 0};
  QVRImage* image = session_->CreateImage(&imageInfo, nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->QueryInfo().width, 4);
  image->Release();
  QVRAudio::AudioData data{};
  // Write access has to hand out a sample buffer, and each successful AcquireAccess is paired with
  // a ReleaseAccess on the same data struct before the object itself is released.
  EXPECT_EQ(audio->AcquireAccess(QVRAudio::ACCESS_WRITE, QVRAudio::AUDIO_FORMAT_PCM, 0, &data), 0);
  EXPECT_NE(data.samples, nullptr);
  EXPECT_EQ(audio->ReleaseAccess(&data), 0);
  audio->Release();
}

// An application converting float sound to PCM at its own rate and layout gets the copy path,
// whose object keeps the source's description (float): read in the format it asked for, PCM,
// it hands out the PCM form of the same samples, converted on access, and in its own format the
// floats themselves.
TEST_F(SessionTest, FloatSoundConvertedToPcmAtItsOwnRateReadsBackAsThoseSamples) {
  void* made = nullptr;
  // With no description given, the interface id alone selects what is created. The caller owns the
  // reference it receives and drops it at the end of the test.
  ASSERT_EQ(session_->CreateImpl(nullptr, 0, QVRAudioConversion::CUID, &made), 0);
  auto* converter = static_cast<QVRAudioConversion*>(made);
  ASSERT_NE(converter, nullptr);
  // The values cover zero, exact fractions, the negative limit, a value just under 1, one above
  // the range and one close to zero, so that scaling, rounding and saturation each show.
  const std::vector<float> floats = {0.0f, 0.5f, -0.5f, 0.25f, -1.0f, 0.999f, 1.5f, -0.0001f};
  QVRAudio::AudioInfo info{};
  // The size counts samples over all channels, not bytes or frames: 8 here, which is four frames
  // of two channels.
  info.bufferSize = static_cast<int32_t>(floats.size());
  info.format = QVRAudio::AUDIO_FORMAT_FLOAT;
  info.sampleRate = 48000;
  info.nchannels = 2;
  info.channelMask = 3;
  QVRAudio* src = session_->CreateAudio(&info, nullptr);
  ASSERT_NE(src, nullptr);
  QVRAudio::AudioData data{};
  ASSERT_EQ(src->AcquireAccess(QVRAudio::ACCESS_WRITE, QVRAudio::AUDIO_FORMAT_FLOAT, 0, &data), 0);
  std::memcpy(data.samples, floats.data(), floats.size() * sizeof(float));
  // dataSize also counts samples, so it is 8 and not the 32 bytes just copied. It is set before
  // ReleaseAccess, which receives the struct and with it the amount written.
  data.dataSize = static_cast<int32_t>(floats.size());
  ASSERT_EQ(src->ReleaseAccess(&data), 0);

  // Copies the rate and the layout so that only the format differs, which is the case under test.
  // The size of 0 leaves the length to the converter; the read below still finds all 8 samples.
  QVRAudio::AudioInfo wanted = info;
  wanted.format = QVRAudio::AUDIO_FORMAT_PCM;
  wanted.bufferSize = 0;
  QVRAudio* dst = nullptr;
  ASSERT_EQ(converter->ConvertAudio(src, wanted, dst), 0);
  ASSERT_NE(dst, nullptr);
  // What the application reads in the format it asked for: each float scaled by 2^15, rounded to
  // nearest and saturated.
  QVRAudio::AudioData pcm{};
  ASSERT_EQ(dst->AcquireAccess(QVRAudio::ACCESS_READ, QVRAudio::AUDIO_FORMAT_PCM, 0, &pcm), 0);
  ASSERT_EQ(pcm.dataSize, static_cast<int32_t>(floats.size()));
  // Worked from the input: 0.5 x 32768 = 16384 and 0.25 x 32768 = 8192; -1.0 reaches -32768
  // exactly; 0.999 gives 32735.2, so 32735; 1.5 would give 49152 and is held at 32767; -0.0001
  // gives -3.28, so -3.
  const std::vector<int16_t> expected = {0, 16384, -16384, 8192, -32768, 32735, 32767, -3};
  EXPECT_EQ(std::vector<int16_t>(static_cast<const int16_t*>(pcm.samples),
                                 static_cast<const int16_t*>(pcm.samples) + pcm.dataSize),
            expected);
  EXPECT_EQ(dst->ReleaseAccess(&pcm), 0);
  QVRAudio::AudioData own{};
  // Format 0 asks for whatever format the object itself has. The comparison with `floats` is exact
  // and includes 1.5, so the stored samples must be neither clipped nor passed through PCM and
  // back.
  ASSERT_EQ(dst->AcquireAccess(QVRAudio::ACCESS_READ, QVRAudio::AudioFormat(0), 0, &own), 0);
  EXPECT_EQ(own.format, QVRAudio::AUDIO_FORMAT_FLOAT);
  EXPECT_EQ(std::vector<float>(static_cast<const float*>(own.samples),
                               static_cast<const float*>(own.samples) + own.dataSize),
            floats);
  EXPECT_EQ(dst->ReleaseAccess(&own), 0);
  dst->Release();
  src->Release();
  converter->Release();
}

TEST_F(SessionTest, APoolIsMadeForItsInterfaceAndReusesImages) {
  void* made = nullptr;
  ASSERT_EQ(session_->CreateImpl(nullptr, 0, QVRImagePool::CUID, &made), 0);
  auto* pool = static_cast<QVRImagePool*>(made);
  ASSERT_NE(pool, nullptr);
  // The pool also answers its service interface; only its presence is checked here.
  EXPECT_NE(pool->QueryInstance(QVRImagePoolService::CUID), nullptr);
  QVRImage::ImageInfo info{16, 8, QVRImage::PIXEL_FORMAT_YUY2, 0};
  QVRImage* first = pool->CreateImage(&info, 3);
  ASSERT_NE(first, nullptr);
  // Releasing the image gives it back to the pool instead of ending its life. The next request
  // with the same description must receive it again, which is why the pointers are equal and the
  // pool size stays 1 after two creations.
  first->Release();
  QVRImage* second = pool->CreateImage(&info, 3);
  EXPECT_EQ(second, first);
  second->Release();
  EXPECT_EQ(pool->QueryPoolSize(), 1);
  pool->Release();
  // A null out pointer is answered with a status and is not written through.
  EXPECT_EQ(session_->CreateImpl(nullptr, 0, QVRImagePool::CUID, nullptr),
            QVR_STATUS_HANDLE_INVALID);
}

TEST_F(SessionTest, AllocatorRefusingEarlyGivesNull) {
  scheduler_ = Record(&CreateScheduler, 0x80000000u, 0x40000000, 1, 1, 0, 0, kSch2);
  ASSERT_GE(service_->RegisterTables(&scheduler_), 0);
  // The merit of 5000 places this record ahead of the built-in allocator, which answers the same
  // group, subgroup and interface. The session therefore meets the refusal.
  DLLExportTable refusing =
      Record(&CreateEarlyRefusing, 0x80000000u, 0x80000000u, 2, 1, 0, 5000, QVRAllocator::CUID);
  ASSERT_EQ(service_->RegisterTables(&refusing), 0);
  QVRImage::ImageInfo info{4, 4, QVRImage::PIXEL_FORMAT_Y8, 0};
  for (int i = 0; i < 8; ++i) {  // a stack slot with an old pointer in it would show
    EXPECT_EQ(session_->CreateImage(&info, nullptr), nullptr);
    EXPECT_EQ(session_->CreateAudio(nullptr, nullptr), nullptr);
  }
  // Released here and not in TearDown, while the local record `refusing` still exists.
  session_->Release();
  session_ = nullptr;
}

TEST_F(SessionTest, SharedAllocatorIsHandedOutWithOneMoreReference) {
  RegisterSchedulerAndAllocator();
  QVRImage::ImageInfo info{4, 4, QVRImage::PIXEL_FORMAT_Y8, 0};
  // Making an image first gets the session to set up its shared allocator before the test asks for
  // it. The image is released at once so that it plays no part in the count below.
  QVRImage* image = session_->CreateImage(&info, nullptr);
  ASSERT_NE(image, nullptr);
  image->Release();
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(impl_->CreateImpl2(nullptr, 0, QVRAllocator::CUID, &first), 0);
  ASSERT_EQ(impl_->CreateImpl2(nullptr, 0, QVRAllocator::CUID, &second), 0);
  EXPECT_EQ(first, second);
  // QueryAddRef only gives access to the counter and adds no reference, as the count of 4 on the
  // next AddRef shows.
  QVRAddRef* counted = QueryAddRef(static_cast<QVRBase*>(first));
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(counted->AddRef(), 4);  // the session's, two handed out, this one
  // Gives back the two references from CreateImpl2 and the one from AddRef. A fourth release would
  // take the session's own.
  for (int i = 0; i < 3; ++i) static_cast<QVRBase*>(first)->Release();
}

TEST_F(SessionTest, CreateImplForTheSessionAddsAReference) {
  void* again = nullptr;
  // Asking for the session's interface makes no second session: the same object comes back with
  // one more reference. The test drops that one, and TearDown drops the original.
  ASSERT_EQ(session_->CreateImpl(nullptr, 0, QVRSession::CUID, &again), 0);
  EXPECT_EQ(again, static_cast<void*>(session_));
  session_->Release();
}

TEST_F(SessionTest, ListIsOrderedByMeritThenVersion) {
  // Registered out of order on purpose. Merit decides first, so 301 leads; among the records of
  // merit 100 the higher version goes first, so v1.4 is next; the last two tie on both and keep
  // their order of registration.
  DLLExportTable records[] = {
      Record(&CreateCounted, 4, 2, 10, 1, 0, 100, 0x83F72A50u, u"merit 100"),
      Record(&CreateCounted, 4, 2, 11, 1, 0, 301, 0x83F72A50u, u"merit 301"),
      Record(&CreateCounted, 4, 2, 12, 1, 0, 100, 0x83F72A50u, u"merit 100 again"),
      Record(&CreateCounted, 4, 2, 13, 1, 4, 100, 0x83F72A50u, u"merit 100 v1.4"),
  };
  for (auto& r : records) ASSERT_EQ(service_->RegisterTables(&r), 0);
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"merit 301", u"merit 100 v1.4", u"merit 100",
                                                   u"merit 100 again"}));
  // A record already in the list is recognised and not added twice.
  EXPECT_EQ(service_->RegisterTables(&records[2]), QVR_STATUS_DATA_NOT_CHANGED);
  EXPECT_EQ(service_->UnregisterTables(&records[1]), 0);
  // Removing what is no longer listed gives -3, the same status as a null record, so a repeated
  // removal does no harm.
  EXPECT_EQ(service_->UnregisterTables(&records[1]), -3);
  EXPECT_EQ(service_->UnregisterTables(nullptr), -3);
}

TEST_F(SessionTest, ChainLeadingBackEndsTheWalk) {
  DLLExportTable a = Record(&CreateCounted, 4, 2, 10, 1, 0, 100, 0x83F72A50u, u"a");
  DLLExportTable b = Record(&CreateCounted, 4, 2, 11, 1, 0, 100, 0x83F72A50u, u"b");
  // The two records form a ring. Registering `a` follows `next` to `b` and then arrives at `a`
  // again, where the walk has to stop with each record listed once.
  a.next = &b;
  b.next = &a;
  EXPECT_GE(service_->RegisterTables(&a), 0);
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"a", u"b"}));
  // Removal follows the chain too: starting at `b` it goes on to `a`, so both are gone whichever
  // record is named.
  EXPECT_EQ(service_->UnregisterTables(&b), 0);
  EXPECT_TRUE(Listed().empty());
}

TEST_F(SessionTest, QueryImplNeverListsBuiltIns) {
  RegisterSchedulerAndAllocator();
  ImplDesc all{};
  ImplDesc builtinGroup{};
  builtinGroup.group = 0x80000000u;
  // Three ways of asking, none of which may reveal a built-in: no template, an empty template, and
  // one that names the built-in group outright.
  EXPECT_TRUE(Listed().empty());
  EXPECT_TRUE(Listed(&all).empty());
  EXPECT_TRUE(Listed(&builtinGroup).empty());
  DLLExportTable* table = nullptr;
  EXPECT_EQ(service_->QueryImpl(nullptr, 0, &table, nullptr), 0);  // the service lists them
}

TEST_F(SessionTest, QueryImplPastTheMatchesLeavesTheDescription) {
  DLLExportTable one = Record(&CreateCounted, 4, 2, 10, 1, 0, 100, 0x83F72A50u, u"only");
  ASSERT_EQ(service_->RegisterTables(&one), 0);
  ImplDesc desc{};
  // A marker value. With one record in the list, index 1 is past the end, and the caller's struct
  // must come back untouched.
  desc.merit = 4242;
  EXPECT_EQ(session_->QueryImpl(nullptr, 1, &desc), -3);
  EXPECT_EQ(desc.merit, 4242);
  EXPECT_EQ(session_->QueryImpl(nullptr, 0, nullptr), QVR_STATUS_HANDLE_INVALID);
}

// `set` is a plain function pointer, so the lambdas in the table must not capture anything.
// `expected` lists the names in list order: merit first, then version.
struct TemplateCase {
  const char* name;
  void (*set)(ImplDesc&);
  std::vector<std::u16string> expected;
};
class Templates : public SessionTest, public testing::WithParamInterface<TemplateCase> {};
TEST_P(Templates, Match) {
  DLLExportTable records[] = {
      Record(&CreateCounted, 4, 2, 10, 1, 2, 100, 0x83F72A50u, u"Depth v1.2"),
      Record(&CreateCounted, 4, 2, 11, 1, 4, 100, 0x83F72A50u, u"Depth v1.4"),
      Record(&CreateCounted, 4, 1, 12, 2, 0, 100, 0x1234u, u"Other v2.0"),
      Record(&CreateCounted, 8, 2, 13, 1, 1, 50, 0x83F72A50u, u"Depth v1.1"),
  };
  for (auto& r : records) ASSERT_EQ(service_->RegisterTables(&r), 0);
  // A field left at zero sets no condition, so each case tests just the field that its `set`
  // function fills in.
  ImplDesc templ{};
  GetParam().set(templ);
  EXPECT_EQ(Listed(&templ), GetParam().expected);
}
// Group and subgroup match on a shared bit: 0xC meets both 4 and 8 and so takes all four records,
// while subgroup 1 misses those with 2. The iuid must be equal. Merit is a lower limit, so 60
// drops the record with 50. An interface id matches wherever it stands: slot 2 of the template
// finds slot 0 of the record. A name matches as a part of the record's name.
INSTANTIATE_TEST_SUITE_P(
    Table, Templates,
    testing::Values(
        TemplateCase{"Version12",
                     [](ImplDesc& t) {
                       // The major number must be equal and the minor at least the one asked for:
                       // 1.2 accepts 1.2 and 1.4, but neither 1.1 nor 2.0.
                       t.version = {1, 2};
                     },
                     {u"Depth v1.4", u"Depth v1.2"}},
        TemplateCase{"GroupSharesABit",
                     [](ImplDesc& t) { t.group = 0xC; },
                     {u"Other v2.0", u"Depth v1.4", u"Depth v1.2", u"Depth v1.1"}},
        TemplateCase{"SubgroupBit", [](ImplDesc& t) { t.subgroup = 1; }, {u"Other v2.0"}},
        TemplateCase{"Iuid", [](ImplDesc& t) { t.iuid = 13; }, {u"Depth v1.1"}},
        TemplateCase{"Merit",
                     [](ImplDesc& t) { t.merit = 60; },
                     {u"Other v2.0", u"Depth v1.4", u"Depth v1.2"}},
        TemplateCase{"Cuid", [](ImplDesc& t) { t.cuids[2] = 0x1234u; }, {u"Other v2.0"}},
        TemplateCase{"NamePart",
                     [](ImplDesc& t) { SetName(t, u"v1."); },
                     {u"Depth v1.4", u"Depth v1.2", u"Depth v1.1"}},
        TemplateCase{"NameFillingItsField",
                     [](ImplDesc& t) {
                       // Fills the field to its last element. The comparison has to stop at the
                       // end of the field by itself and then find no match.
                       for (auto& c : t.friendlyName) c = u'x';  // no terminator
                     },
                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- modules ----

TEST_F(SessionTest, OrdinalRecordIsTakenWhenTheNamedOneIsBad) {
  EXPECT_EQ(session_->LoadImplFromFile(ModulePath("qvrtest_ordinal").c_str()), 0);
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"By ordinal"}));
  // Taking the record by ordinal must not skip the rest of the load: the module's init has run as
  // well.
  EXPECT_NE(Events().find("init qvrtest_ordinal"), std::string::npos);
}

TEST_F(SessionTest, ModuleWithoutAValidRecordRegistersNothing) {
  EXPECT_EQ(session_->LoadImplFromFile(ModulePath("qvrtest_badsig").c_str()),
            QVR_STATUS_INIT_FAILED);
  // The list has to stay empty, so a module that fails this check leaves nothing half registered.
  EXPECT_TRUE(Listed().empty());
}

TEST_F(SessionTest, MissingModuleFailsAndIsRetried) {
  EXPECT_EQ(session_->LoadImplFromFile(ModulePath("qvrtest_absent").c_str()),
            QVR_STATUS_INIT_FAILED);
  EXPECT_EQ(session_->LoadImplFromFile(nullptr), QVR_STATUS_HANDLE_INVALID);
  // 1100 characters is an overlong path. The test asks only for some failure and does not fix
  // which status.
  const std::u16string tooLong(1100, u'a');
  EXPECT_LT(session_->LoadImplFromFile(tooLong.c_str()), 0);
}

TEST_F(SessionTest, ChainIsRegisteredInMeritOrderAndOnlyOnce) {
  const std::u16string path = ModulePath("qvrtest_chain");
  EXPECT_EQ(session_->LoadImplFromFile(path.c_str()), 0);
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"Chain 301", u"Chain 100"}));
  // The second load meets the same records and reports that nothing changed. The list keeps its
  // two entries instead of growing to four.
  EXPECT_EQ(session_->LoadImplFromFile(path.c_str()), QVR_STATUS_DATA_NOT_CHANGED);
  EXPECT_EQ(Listed().size(), 2u);
}

TEST_F(SessionTest, CaptureModuleSetsItsIdAtLoadAndIsHandedOutDirectly) {
  RegisterSchedulerAndAllocator();
  ASSERT_EQ(session_->LoadImplFromFile(ModulePath("qvrtest_capture14").c_str()), 0);
  ImplDesc templ{};
  templ.group = 4;
  templ.subgroup = 2;
  ImplDesc desc{};
  ASSERT_EQ(session_->QueryImpl(&templ, 0, &desc), 0);
  // The description handed out must carry the id that the module sets while it loads, so it has to
  // be read after that step.
  EXPECT_EQ(desc.iuid, kZantoImplementationId);
  void* capture = nullptr;
  ASSERT_EQ(session_->CreateImpl(&desc, 0, QVRCapture::CUID, &capture), 0);
  // The module's own export names the last object it made. Comparing addresses proves that this
  // version is returned without a wrapper around it.
  auto last = reinterpret_cast<QVRBase* (*)()>(
      GetProcAddress(GetModuleHandleW(ModulePath("qvrtest_capture14").c_str()), "TestLastCreated"));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(capture, static_cast<void*>(last()));
  ImplDesc back{};
  // The session can tell which record an object came from, given just the object's pointer.
  EXPECT_EQ(session_->QueryModuleDesc(static_cast<QVRBase*>(capture), &back), 0);
  EXPECT_EQ(back.iuid, kZantoImplementationId);
  EXPECT_EQ(session_->QueryModuleDesc(static_cast<QVRBase*>(capture), nullptr), -101);
  // The address passed is that of a plain struct, not of an object. The lookup therefore has to
  // compare addresses and must not call through the pointer.
  EXPECT_EQ(session_->QueryModuleDesc(reinterpret_cast<QVRBase*>(&back), &back), -3);
  static_cast<QVRBase*>(capture)->Release();
}

class OlderCapture : public SessionTest, public testing::WithParamInterface<const char*> {};
TEST_P(OlderCapture, GoesThroughTheAdapter) {
  RegisterSchedulerAndAllocator();
  ASSERT_EQ(session_->LoadImplFromFile(ModulePath(GetParam()).c_str()), 0);
  ImplDesc desc{};
  ASSERT_EQ(session_->QueryImpl(nullptr, 0, &desc), 0);
  void* capture = nullptr;
  // The status is kept and not asserted, because both outcomes are accepted below. In either case
  // the module must have been asked for an object, since the check calls last().
  const qvrStatus status = session_->CreateImpl(&desc, 0, QVRCapture::CUID, &capture);
  auto last = reinterpret_cast<QVRBase* (*)()>(
      GetProcAddress(GetModuleHandleW(ModulePath(GetParam()).c_str()), "TestLastCreated"));
  ASSERT_NE(last, nullptr);
  // Never the module's own object: the adapter, or a failure when there is none.
  if (status >= 0) {
    EXPECT_NE(capture, static_cast<void*>(last()));
    static_cast<QVRBase*>(capture)->Release();
  } else {
    // A failed creation has to leave the out pointer null, so that no caller releases something it
    // was not given.
    EXPECT_EQ(capture, nullptr);
  }
}
INSTANTIATE_TEST_SUITE_P(Versions, OlderCapture,
                         testing::Values("qvrtest_capture12", "qvrtest_capture13"));

TEST_F(SessionTest, UnloadCallsCleanupAndForgetsTheLibrary) {
  const std::u16string path = ModulePath("qvrtest_chain");
  ASSERT_EQ(session_->LoadImplFromFile(path.c_str()), 0);
  EXPECT_EQ(session_->UnloadImplFromFile(path.c_str()), 0);
  EXPECT_NE(Events().find("cleanup qvrtest_chain"), std::string::npos);
  EXPECT_TRUE(Listed().empty());
  // The handle lookup shows that the library itself has left the process and not merely that its
  // records were removed.
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
  EXPECT_EQ(session_->UnloadImplFromFile(path.c_str()), -3);
  // Loaded again from the same record, the module's own handle is fresh.
  EXPECT_EQ(session_->LoadImplFromFile(path.c_str()), 0);
  EXPECT_EQ(Listed().size(), 2u);
}

TEST_F(SessionTest, DescriptionResolvedFromAnUnloadedModuleResolvesAgain) {
  RegisterSchedulerAndAllocator();
  const std::u16string path = ModulePath("qvrtest_capture14");
  // Filled in by hand to agree with the record inside the module, because InsertImplDLL stores the
  // description and the path without opening the library.
  ImplDesc desc{};
  desc.group = 4;
  desc.subgroup = 2;
  desc.iuid = kZantoImplementationId;
  desc.version = {1, 4};
  desc.cuids[0] = static_cast<uint32_t>(QVRCapture::CUID);
  SetName(desc, u"Test capture");
  ASSERT_EQ(impl_->InsertImplDLL(&desc, path.c_str(), nullptr, 0), 0);
  void* capture = nullptr;
  // The first creation loads the module and resolves the description to its create function.
  ASSERT_EQ(session_->CreateImpl(&desc, 0, QVRCapture::CUID, &capture), 0);
  static_cast<QVRBase*>(capture)->Release();
  // None of the module's own records is listed (-3), yet the library is freed; the description
  // stays and must not keep the freed create function.
  EXPECT_EQ(session_->UnloadImplFromFile(path.c_str()), -3);
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
  // Cleared so that the second creation cannot pass on the pointer left by the first.
  capture = nullptr;
  ASSERT_EQ(session_->CreateImpl(&desc, 0, QVRCapture::CUID, &capture), 0);
  EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
  static_cast<QVRBase*>(capture)->Release();
}

TEST_F(SessionTest, CreationsLookupsAndLoadsRunTogether) {
  RegisterSchedulerAndAllocator();
  ASSERT_EQ(session_->LoadImplFromFile(ModulePath("qvrtest_capture14").c_str()), 0);
  ImplDesc desc{};
  ASSERT_EQ(session_->QueryImpl(nullptr, 0, &desc), 0);
  // Holds an address for the lookup thread and no reference. It is null until the first creation
  // succeeds.
  std::atomic<QVRBase*> latest{nullptr};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      void* capture = nullptr;
      // CreateImpl takes a pointer to a writable description, so each round works on its own copy
      // and leaves `desc` as it was.
      ImplDesc copy = desc;
      if (session_->CreateImpl(&copy, 0, QVRCapture::CUID, &capture) == 0) {
        // Published before the release, so the other thread may ask about an object that is just
        // going away. That is the overlap the test wants, and the status of the lookup is ignored.
        latest = static_cast<QVRBase*>(capture);
        static_cast<QVRBase*>(capture)->Release();
      }
    }
    // Set after the last creation, which keeps the lookups running all the while and then lets
    // that thread finish. Without it the join below would wait for ever.
    done = true;
  });
  threads.emplace_back([&] {
    ImplDesc found{};
    while (!done) session_->QueryModuleDesc(latest.load(), &found);
  });
  threads.emplace_back([&] {
    // One of the 50 calls adds the chain's two records; the others find them there already.
    for (int i = 0; i < 50; ++i) session_->LoadImplFromFile(ModulePath("qvrtest_chain").c_str());
  });
  threads.emplace_back([&] {
    ImplDesc found{};
    // The indexes 0 to 3 reach past the end of a list of at most three entries, so the failing
    // path runs beside the others as well.
    for (int i = 0; i < 200; ++i) session_->QueryImpl(nullptr, i % 4, &found);
  });
  for (auto& t : threads) t.join();
  // One record from the capture module and two from the chain, whatever order the threads ran in.
  EXPECT_EQ(Listed().size(), 3u);
}

TEST_F(SessionTest, DependenciesArePreloadedAndAMissingOneDoesNotStopTheModule) {
  RegisterSchedulerAndAllocator();
  ImplDesc desc{};
  desc.group = 4;
  desc.iuid = kZantoImplementationId;
  desc.cuids[0] = static_cast<uint32_t>(QVRCapture::CUID);
  SetName(desc, u"Test capture");
  // Relative to the module's folder, split at ';' and NUL; the empty entry ends the list.
  const std::u16string dependencies(
      u"libqvrtest_absent.dll;libqvrtest_kr7.dll\0\0libqvrtest_chain.dll", 63);
  const std::u16string path = W(std::string(TEST_MODULE_DIR)) + u"\\libqvrtest_capture14.dll";
  // The length is passed because the text has NULs inside it, and c_str() alone would seem to end
  // at the first. The 63 characters are 21 for the absent name, 1 for the semicolon, 18 for kr7, 2
  // NULs, 20 for chain and the closing NUL.
  ASSERT_EQ(impl_->InsertImplDLL(&desc, path.c_str(), dependencies.c_str(),
                                 static_cast<int>(dependencies.size())),
            0);
  // Storing the description opens nothing. The dependencies and the module are loaded when
  // QueryImpl first has to resolve it.
  EXPECT_EQ(GetModuleHandleW(ModulePath("qvrtest_kr7").c_str()), nullptr);
  ImplDesc found{};
  ASSERT_EQ(session_->QueryImpl(nullptr, 0, &found), 0);
  EXPECT_NE(GetModuleHandleW(ModulePath("qvrtest_kr7").c_str()), nullptr);
  // The chain library stands after the empty entry, so it must not have been reached.
  EXPECT_EQ(GetModuleHandleW(ModulePath("qvrtest_chain").c_str()), nullptr);
  EXPECT_EQ(Events().find("init qvrtest_kr7"), std::string::npos);  // preloads run no init
}

// A null `framework` means that no value is attached at all. `unloaded` says whether the module's
// cleanup is expected when the session ends.
struct FrameworkCase {
  const char* name;
  const char16_t* framework;
  bool unloaded;
};
class Framework : public SessionTest, public testing::WithParamInterface<FrameworkCase> {};
TEST_P(Framework, DecidesWhetherModulesAreUnloaded) {
  ASSERT_EQ(session_->LoadImplFromFile(ModulePath("qvrtest_ordinal").c_str()), 0);
  if (GetParam().framework) {
    // AttachBuffer takes a pointer to writable bytes, so the text is copied first. Its size is in
    // bytes and includes the terminator: "Qt" gives (2 + 1) x 2 = 6.
    std::u16string text(GetParam().framework);
    auto* md = reinterpret_cast<QVRMetadata*>(session_->QueryInstance(QVRMetadata::CUID));
    ASSERT_EQ(
        md->AttachBuffer(QVR_METADATA_APP_FRAMEWORK, reinterpret_cast<unsigned char*>(text.data()),
                         static_cast<int>((text.size() + 1) * 2)),
        0);
  }
  // The decision is made as the session ends, so the session has to be released before the events
  // are read.
  session_->Release();
  session_ = nullptr;
  EXPECT_EQ(Events().find("cleanup qvrtest_ordinal") != std::string::npos, GetParam().unloaded);
}
// The two names that keep modules loaded are compared with regard to case: "Javascript" leaves the
// module in place, while "javascript" is treated like any other framework.
INSTANTIATE_TEST_SUITE_P(Table, Framework,
                         testing::Values(FrameworkCase{"None", nullptr, true},
                                         FrameworkCase{"Unity3D", u"Unity3D", false},
                                         FrameworkCase{"Javascript", u"Javascript", false},
                                         FrameworkCase{"LowerCaseJavascript", u"javascript", true},
                                         FrameworkCase{"Other", u"Qt", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- discovery ----

class Discovery : public testing::Test {
 protected:
  // Creates no session, unlike SessionTest. Discovery happens while a session is being created, so
  // each test first puts its files and registry values in place and then calls Start().
  void SetUp() override {
    setenv("QVRTEST_EVENTS", (platform::SystemRoot() + "/events.txt").c_str(), 1);
  }
  // The session goes first because it may have modules loaded from the folders removed here. The
  // registry trees and the C: drive are then cleared so that the next test starts without any of
  // them.
  void TearDown() override {
    if (session_) session_->Release();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Kolva");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\TessaviewNox");
    fs::remove_all(platform::SystemRoot() + "/C");
  }
  // Creates the key or opens the existing one. The caller has to close the handle.
  static HKEY Key(const std::u16string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  static void SetDword(HKEY key, const char16_t* name, uint32_t value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  }
  // Registry sizes are in bytes, so the count is doubled and the terminator is included.
  static void SetText(HKEY key, const char16_t* name, const std::u16string& text,
                      DWORD type = REG_SZ) {
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * 2));
  }
  // A module file under the system root's C: drive, linked to a built test module.
  static void Place(const std::string& windowsFolder, const std::string& file,
                    const std::string& target) {
    // The folder is given in Windows form and translated to its place on disk. The link is given a
    // .so name, while the registry paths that refer to it say .dll.
    const std::string folder = platform::TranslatePath(windowsFolder);
    fs::create_directories(folder);
    fs::create_symlink(std::string(TEST_MODULE_DIR) + "/lib" + target + ".so", folder + "/" + file);
  }
  // A description under "v<version>\Dispatch\<name>".
  static HKEY Describe(int version, const std::u16string& name, uint32_t iuid,
                       const std::u16string& path) {
    // Returns the key still open, so that a test can overwrite one value before closing it, as
    // BadValues does. Version 5 and the name "x" give "Software\Kolva\TSSDK\v5\Dispatch\x". No
    // merit is written.
    HKEY key =
        Key(u"Software\\Kolva\\TSSDK\\v" + W(std::to_string(version)) + u"\\Dispatch\\" + name);
    SetDword(key, u"group", 4);
    SetDword(key, u"subgroup", 2);
    SetDword(key, u"iuid", iuid);
    SetDword(key, u"versionMajor", 1);
    SetDword(key, u"versionMinor", 4);
    SetDword(key, u"cuid", 0x83F72A50u);
    SetText(key, u"friendlyName", name);
    SetText(key, u"path", path);
    return key;
  }
  void Start() { ASSERT_EQ(QVRSession_Create(&session_), 0); }
  // The list without the core's built-in services.
  std::vector<ImplDesc> Recorded(bool resolvedOnly = false) {
    std::vector<ImplDesc> list;
    // Reads the session's list as it stands. QueryImpl would load modules to resolve the entries;
    // this way a test can see what discovery recorded, and with resolvedOnly whether anything has
    // been resolved yet.
    for (const ImplDesc& d : qvrsession::Internals(session_)->ListSnapshot(resolvedOnly)) {
      if (d.group != 0x80000000u) list.push_back(d);
    }
    return list;
  }
  std::u16string Hidden() {
    auto* md = reinterpret_cast<QVRMetadata*>(session_->QueryInstance(QVRMetadata::CUID));
    const int size = md->QueryBufferSize(QVR_METADATA_HIDDEN_CAMERAS);
    if (size <= 0) return u"<none>";
    // The size is in bytes. Half of it plus one leaves a zero at the end even if the stored text
    // has no terminator, and the string returned ends at the first NUL.
    std::vector<char16_t> text(static_cast<size_t>(size) / 2 + 1, 0);
    md->QueryBuffer(QVR_METADATA_HIDDEN_CAMERAS, reinterpret_cast<unsigned char*>(text.data()),
                    size);
    return std::u16string(text.data());
  }

  QVRSession* session_ = nullptr;
  DLLExportTable scheduler_{};
  const std::u16string kModule = u"C:\\Program Files\\Kolva\\TSNOX\\x64\\libqvrtest_kr7.dll";
};

TEST_F(Discovery, ReadsVersionsSixToTwoOnly) {
  Place("C:\\Program Files\\Kolva\\TSNOX\\x64", "libqvrtest_kr7.so", "qvrtest_kr7");
  // Four descriptions, two of which may stay. Version 1 lies below the range that is read;
  // "outside" has a version in range, but its path leads to another folder.
  RegCloseKey(Describe(6, u"six", 6, kModule));
  RegCloseKey(Describe(2, u"two", 2, kModule));
  RegCloseKey(Describe(1, u"one", 1, kModule));
  RegCloseKey(Describe(3, u"outside", 3, u"C:\\Elsewhere\\libqvrtest_kr7.dll"));
  Start();
  std::vector<std::u16string> names;
  for (const auto& d : Recorded()) names.emplace_back(d.friendlyName);
  // The newest version comes first.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"six", u"two"}));
  // Lookups load the module and resolve the description from its record (same friendly name
  // or iuid); neither matches here, so nothing is created and nothing is counted.
  ImplDesc desc{};
  EXPECT_EQ(session_->QueryImpl(nullptr, 0, &desc), -3);
}

TEST_F(Discovery, DescriptionResolvesFromItsModule) {
  Place("C:\\Program Files\\Kolva\\TSNOX\\x64", "libqvrtest_kr7.so", "qvrtest_kr7");
  RegCloseKey(Describe(4, u"KR7 camera", kKr7ImplementationId, kModule));
  Start();
  // Nothing has been resolved by discovery alone; the QueryImpl call below is what loads the
  // module.
  EXPECT_TRUE(Recorded(true).empty());
  ImplDesc desc{};
  ASSERT_EQ(session_->QueryImpl(nullptr, 0, &desc), 0);
  EXPECT_EQ(desc.iuid, kKr7ImplementationId);
  EXPECT_EQ(Hidden(), u"\u0001>KR7 ");
}

TEST_F(Discovery, ServiceFolderModuleWinsOverItsDescription) {
  Place("C:\\Program Files\\Kolva\\TSNOX\\x64", "libqvrcamera_nox_m410.so", "qvrtest_capture14");
  // The service's program lies in a bin folder under "Program Files (x86)", while the module is in
  // the x64 folder under "Program Files". Discovery has to get from one to the other, and has to
  // cope with the quotes around the path.
  HKEY service = Key(u"SYSTEM\\CurrentControlSet\\Services\\TessaviewNox");
  SetText(service, u"ImagePath",
          u"\"C:\\Program Files (x86)\\Kolva\\TSNOX\\bin\\TessaviewNox.exe\"");
  RegCloseKey(service);
  // Has the same iuid and names the same library as the module found through the service, so only
  // one of the two may remain, and it is the module's own record.
  RegCloseKey(Describe(5, u"registry capture", kZantoImplementationId,
                       u"C:\\Program Files\\Kolva\\TSNOX\\x64\\libqvrcamera_nox_m410.dll"));
  Start();
  std::vector<std::u16string> names;
  for (const auto& d : Recorded()) names.emplace_back(d.friendlyName);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Test capture"}));
  // Compares the first 8 characters and leaves the rest of the list open.
  EXPECT_EQ(Hidden().substr(0, 8), u"=Cam RGB");
}

TEST_F(Discovery, DescriptionIsRecordedWithoutTheService) {
  Place("C:\\Program Files\\Kolva\\TSNOX\\x64", "libqvrcamera_nox_m410.so", "qvrtest_capture14");
  RegCloseKey(Describe(5, u"Test capture", kZantoImplementationId,
                       u"C:\\Program Files\\Kolva\\TSNOX\\x64\\libqvrcamera_nox_m410.dll"));
  Start();
  // With no service key in place, the registry description is the only way to this module.
  ASSERT_EQ(Recorded().size(), 1u);
  // Has to come before CreateImpl, which needs a scheduler and an allocator.
  RegisterBuiltins(session_, scheduler_);
  ImplDesc desc{};
  ASSERT_EQ(session_->QueryImpl(nullptr, 0, &desc), 0);
  void* capture = nullptr;
  ASSERT_EQ(session_->CreateImpl(&desc, 0, QVRCapture::CUID, &capture), 0);
  static_cast<QVRBase*>(capture)->Release();
}

class CameraSwitch : public Discovery, public testing::WithParamInterface<const char16_t*> {};
TEST_P(CameraSwitch, OneUnderEitherKeyPublishesNothing) {
  Place("C:\\Program Files\\Kolva\\TSNOX\\x64", "libqvrtest_kr7.so", "qvrtest_kr7");
  RegCloseKey(Describe(4, u"KR7 camera", kKr7ImplementationId, kModule));
  HKEY key = Key(GetParam());
  // Each parameter sets the value under one of the two keys, so either is enough by itself.
  SetDword(key, u"EnableAllMFCameras", 1);
  RegCloseKey(key);
  Start();
  EXPECT_EQ(Hidden(), u"<none>");
}
INSTANTIATE_TEST_SUITE_P(Keys, CameraSwitch,
                         testing::Values(u"Software\\Kolva\\TSSDK",
                                         u"Software\\Wow6432Node\\Kolva\\TSSDK"));

// Values of the wrong type or size leave their field as a missing value would.
struct ValueCase {
  // One registry value replaced by odd data. `recorded` says whether the description is still
  // listed, and `iuid` is the id it must then have.
  const char* name;
  const char16_t* value;
  DWORD type;
  std::vector<uint8_t> bytes;
  bool recorded;
  uint32_t iuid;
};
class BadValues : public Discovery, public testing::WithParamInterface<ValueCase> {};
TEST_P(BadValues, AreIgnored) {
  // Starts from a complete description and overwrites a single value, so any difference comes from
  // that value. The module file is not placed, which shows that a description is recorded without
  // its library being there.
  HKEY key = Describe(3, u"item", 77, kModule);
  const auto& c = GetParam();
  RegSetValueExW(key, c.value, 0, c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
  RegCloseKey(key);
  Start();
  const auto list = Recorded();
  ASSERT_EQ(list.size(), c.recorded ? 1u : 0u);
  if (c.recorded) {
    EXPECT_EQ(list[0].iuid, c.iuid);
    // A length below 256 means that a terminator lies inside the field, even for the names of 256
    // and 400 characters.
    EXPECT_LT(qvrsession::BoundedLength(list[0].friendlyName, 256), 256u);
  }
}
// Copies the text's raw bytes. The terminator is optional, because registry data may lack one and
// the reader has to cope with that.
std::vector<uint8_t> Utf16Bytes(const std::u16string& s, bool terminate) {
  std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>(s.data()),
                           reinterpret_cast<const uint8_t*>(s.data() + s.size()));
  if (terminate) out.insert(out.end(), {0, 0});
  return out;
}
// The iuid is judged by size and not by its declared type alone: four binary bytes are read as 5,
// while text, two bytes or eight bytes leave it 0. A bad name or dependency list costs only that
// field, and the id stays 77. A path that is binary or too long drops the whole description, since
// it then names no module.
INSTANTIATE_TEST_SUITE_P(
    Table, BadValues,
    testing::Values(
        ValueCase{"IuidAsText", u"iuid", REG_SZ, Utf16Bytes(u"77", true), true, 0},
        ValueCase{"IuidOfTwoBytes", u"iuid", REG_BINARY, {1, 2}, true, 0},
        ValueCase{"IuidOfEightBytes", u"iuid", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, true, 0},
        ValueCase{"IuidAsFourBinaryBytes", u"iuid", REG_BINARY, {5, 0, 0, 0}, true, 5},
        ValueCase{"NameAsNumber", u"friendlyName", REG_DWORD, {1, 0, 0, 0}, true, 77},
        ValueCase{"NameFillingItsField", u"friendlyName", REG_SZ,
                  Utf16Bytes(std::u16string(256, u'n'), false), true, 77},
        ValueCase{"NameTooLong", u"friendlyName", REG_SZ,
                  Utf16Bytes(std::u16string(400, u'n'), true), true, 77},
        ValueCase{"PathOfOddSizeUnterminated", u"path", REG_SZ,
                  [] {
                    // The path has 20 characters, so 40 bytes, and the extra byte makes 41. The
                    // odd byte and the missing terminator must not cost the description.
                    auto bytes = Utf16Bytes(u"C:\\Kolva\\TSNOX\\x.dll", false);
                    bytes.push_back('x');
                    return bytes;
                  }(),
                  true, 77},
        ValueCase{"PathAsBinary", u"path", REG_BINARY, {1, 2, 3}, false, 0},
        ValueCase{"PathTooLong", u"path", REG_SZ,
                  Utf16Bytes(u"C:\\Kolva\\TSNOX\\" + std::u16string(300, u'p'), true), false, 0},
        ValueCase{"DependenciesAsNumber", u"dependencies", REG_DWORD, {1, 0, 0, 0}, true, 77},
        ValueCase{"DependenciesUnterminated", u"dependencies", REG_MULTI_SZ,
                  Utf16Bytes(u"a.dll;b.dll", false), true, 77}),
    [](const auto& info) { return std::string(info.param.name); });

// The developer tree: a copy of the session library in "<tree>/sdk/bin/" reads the installer
// fragments of "<tree>/_workbench/qvrsdk_installer/runtime_installer/" and scans its folders.
class DeveloperTree : public testing::Test {
 protected:
  void SetUp() override {
    tree_ = platform::SystemRoot() + "/tree";
    bin_ = tree_ + "/sdk/bin";
    fs::create_directories(bin_ + "/Kolva.Tessaview");
    fs::create_directories(bin_ + "/face3d_lab");
    const std::string fragments = tree_ + "/_workbench/qvrsdk_installer/runtime_installer";
    fs::create_directories(fragments);
    const std::string lib = std::string(TEST_MODULE_DIR);
    // A copy and not a link. The loader recognises a library by its file, so a link would give
    // back the one already in the process, and the session would take its folder from there.
    fs::copy_file(lib + "/libqvrsession.so", bin_ + "/libqvrsession.so");
    Link(lib + "/libqvrtest_kr7.so", bin_ + "/libqvrtest_kr7.so");
    Link(lib + "/libqvrtest_chain.so", bin_ + "/libqvrtest_chain.so");
    // Placed in a subfolder, so the module is found only if that folder is scanned as well as bin
    // itself.
    Link(lib + "/libqvrtest_ordinal.so", bin_ + "/Kolva.Tessaview/libqvrtest_ordinal.so");
    Link(lib + "/libqvrtest_badsig.so", bin_ + "/libother.so");  // not a libqvr* name
    // The fragment mixes one usable entry with others to be passed over: a value before any key, a
    // dependency that does not exist, and a second key whose module is missing. The usable path
    // contains installer placeholders, which have to be replaced before the module can be found.
    std::ofstream(fragments + "/sdk_components.wxi")
        << "<Include>\n"
        << "  <RegistryValue Name=\"iuid\" Value=\"1\" Type=\"integer\"/>\n"  // before any key
        << "  <RegistryKey Key=\"Software\\Kolva\\TSSDK\\v6\\Dispatch\\kr7\" Root=\"HKLM\">\n"
        << "    <RegistryValue Name=\"group\" Value=\"4\" Type=\"integer\"/>\n"
        << "    <RegistryValue Name=\"iuid\" Value=\"" << kKr7ImplementationId
        << "\" Type=\"integer\"/>\n"
        << "    <RegistryValue Name=\"friendlyName\" Value=\"KR7 camera\" Type=\"string\"/>\n"
        << "    <RegistryValue Name=\"path\" "
           "Value=\"[INSTALLDIR]$(var.Product_arch)\\libqvrtest_kr7.dll\" "
           "Type=\"string\"/>\n"
        << "    <MultiStringValue>libqvrtest_absent.dll</MultiStringValue>\n"
        << "  </RegistryKey>\n"
        << "  <RegistryKey Key=\"k\" Root=\"HKLM\">\n"
        << "    <RegistryValue Name=\"iuid\" Value=\"5\" Type=\"integer\"/>\n"
        << "    <RegistryValue Name=\"path\" Value=\"libqvrtest_missing.dll\" Type=\"string\"/>\n"
        << "  </RegistryKey>\n"
        << "</Include>\n";
    // Names a module that does exist, so if this fragment were read, its entry "Skipped" could
    // turn up in the list.
    std::ofstream(fragments + "/zanto_components.wxi")
        << "<RegistryKey Key=\"k\" Root=\"HKLM\">\n"
        << "<RegistryValue Name=\"friendlyName\" Value=\"Skipped\" Type=\"string\"/>\n"
        << "<RegistryValue Name=\"path\" Value=\"libqvrtest_kr7.dll\" Type=\"string\"/>\n"
        << "</RegistryKey>\n";
    // RTLD_LOCAL keeps the copy's symbols apart from those of the library the test itself is
    // linked with, so its functions have to be fetched with dlsym.
    library_ = dlopen((bin_ + "/libqvrsession.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    create_ =
        reinterpret_cast<decltype(&QVRSession_CreateExt)>(dlsym(library_, "QVRSession_CreateExt"));
    ASSERT_NE(create_, nullptr);
    // Confirms that the function belongs to the copy. If both addresses were equal, the test would
    // be running the ordinary library outside the tree.
    ASSERT_NE(reinterpret_cast<void*>(create_), reinterpret_cast<void*>(&QVRSession_CreateExt));
  }
  // The order matters: the session's code lives in the copied library, so the session is released
  // before dlclose, and the files are removed last.
  void TearDown() override {
    if (session_) session_->Release();
    if (library_) dlclose(library_);
    fs::remove_all(tree_);
  }
  static void Link(const std::string& target, const std::string& link) {
    fs::create_symlink(target, link);
  }
  std::vector<std::u16string> Listed() {
    std::vector<std::u16string> names;
    ImplDesc desc{};
    for (int i = 0; session_->QueryImpl(nullptr, i, &desc) >= 0; ++i) {
      names.emplace_back(desc.friendlyName);
    }
    return names;
  }

  std::string tree_, bin_;
  void* library_ = nullptr;
  decltype(&QVRSession_CreateExt) create_ = nullptr;
  QVRSession* session_ = nullptr;
};

TEST_F(DeveloperTree, FragmentsAndFoldersGiveTheModules) {
  // The fifth argument is what turns the scan on; the test below passes 2 there. The chain and the
  // ordinal module come from the folders, and "KR7 camera" is the name given in the fragment.
  // "Skipped" and the entry with the missing module must not appear.
  ASSERT_EQ(create_(0, 0, 0, 0, 1, 0, &session_), 0);
  // The fragment's description has no merit of its own, so it comes last.
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"Chain 301", u"Chain 100", u"By ordinal",
                                                   u"KR7 camera"}));
  auto* paths = reinterpret_cast<SDKPaths*>(session_->QueryInstance(SDKPaths::CUID));
  EXPECT_EQ(std::u16string(paths->QueryModuleFolder()), W(bin_ + "/"));
  // The data folder is the module folder with two steps up appended and not resolved, which is why
  // both kinds of separator occur. From "sdk/bin" it leads to "data" at the top of the tree.
  EXPECT_EQ(std::u16string(paths->QueryDataFolder()), W(bin_ + "/..\\..\\data"));
}

TEST_F(DeveloperTree, IsNotScannedWithoutItsFlag) {
  // The tree is the same as in the test above and only the fifth argument differs, so an empty
  // list shows that the scan depends on it.
  ASSERT_EQ(create_(0, 0, 0, 0, 2, 0, &session_), 0);
  EXPECT_TRUE(Listed().empty());
}

}  // namespace
