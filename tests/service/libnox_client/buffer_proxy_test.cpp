// The frame-pool view over a real named section that another process creates, and the pool
// descriptions of the service taken as outside input.
#include "service/libnox_client/buffer_proxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "platform/com/oleauto.h"
#include "platform/win32/sections.h"
#include "platform/win32/strings.h"
#include "tests/support/test_support.h"

namespace {

// Bytes per buffer. The child process and the tests share these two constants, which make the
// section 3 * 4096 = 12288 bytes long.
constexpr uint32_t kSize = 4096;
constexpr uint32_t kCount = 3;

// A pool of kCount buffers, each starting with its index byte, kept until told to go.
TS_CHILD_MAIN(pool_owner) {
  // The parent chooses the section name and passes it as the only argument. The two then go in
  // step: "ready", "release", "released", "end". The exit codes 1 to 4 tell which step failed.
  const std::u16string name = platform::Utf8ToUtf16(args.at(0));
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      kSize * kCount, name.c_str());
  if (!section) return 1;
  auto* view = static_cast<unsigned char*>(
      MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kSize * kCount));
  if (!view) return 2;
  // Buffer 0 starts with 0xA0 at offset 0, buffer 1 with 0xA1 at 4096 and buffer 2 with 0xA2 at
  // 8192, so a wrong offset is noticed.
  for (uint32_t i = 0; i < kCount; ++i) view[i * kSize] = static_cast<unsigned char>(0xA0 + i);
  tstest::child::Signal("ready");
  // A named section lives only while a handle or view refers to it, so both stay open until the
  // parent has mapped it.
  if (!tstest::child::WaitFor("release")) return 3;
  UnmapViewOfFile(view);
  CloseHandle(section);
  tstest::child::Signal("released");
  // The process stays alive after letting go, so the parent can check the section's lifetime
  // separately from the end of the process.
  return tstest::child::WaitFor("end") ? 0 : 4;
}

// Describes a pool as scripted and counts the descriptions asked for.
class FakeBuffer final : public IJv3dBuffer {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts: the object belongs to the fixture or to a test's stack, and releasing it never
  // destroys it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // The context id is always 7, so metadata matches this buffer only with ctxId 7. The outputs are
  // filled even when `result` is a failure, which means the caller has to go by the result and not
  // by the values.
  HRESULT STDMETHODCALLTYPE GetContext(LONG* id, LONG* ctx, BSTR* name, ULONG* size,
                                       ULONG* count) override {
    // Failed calls count too. The tests use the number to tell a kept mapping from a new
    // description.
    ++calls;
    *id = 1;
    *ctx = 7;
    *name = SysAllocString(section.c_str());
    *size = bufferSize;
    *count = bufferCount;
    return result;
  }
  HRESULT STDMETHODCALLTYPE Lock() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnLock() override { return S_OK; }

  std::u16string section;
  ULONG bufferSize = kSize;
  ULONG bufferCount = kCount;
  HRESULT result = S_OK;
  int calls = 0;
};

// Starts the child that owns the pool and points the scripted buffer at its section. The process
// id in the name keeps test runs in parallel from sharing a section. Waiting for "ready" matters,
// as the section does not exist before that.
class BufferProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "Local\\pool-" + std::to_string(::getpid());
    owner_.emplace("pool_owner", std::vector<std::string>{name_});
    ASSERT_TRUE(owner_->WaitForMessage("ready"));
    buffer_.section = platform::Utf8ToUtf16(name_);
  }
  std::string name_;
  std::optional<tstest::ChildProcess> owner_;
  FakeBuffer buffer_;
};

TEST_F(BufferProxyTest, FindsEachBufferOnceMappedAndMapsOnce) {
  {
    BufferProxy proxy;
    EXPECT_EQ(proxy.GetData(0), nullptr);
    ASSERT_EQ(proxy.Map(&buffer_), S_OK);
    EXPECT_EQ(proxy.ContextId(), 7);
    for (int32_t i = 0; i < static_cast<int32_t>(kCount); ++i) {
      ASSERT_NE(proxy.GetData(i), nullptr);
      EXPECT_EQ(*proxy.GetData(i), 0xA0 + i);
    }
    // The last index is chosen for its offset: 2^30 * 4096 is 2^42, which wraps to 0 in 32 bits
    // and would then pass for buffer 0.
    for (int32_t outside : {-1, static_cast<int32_t>(kCount), 1 << 30}) {
      EXPECT_EQ(proxy.GetData(outside), nullptr) << outside;
    }
    // A second Map succeeds without asking for the description again, so the call count stays at
    // 1.
    EXPECT_EQ(proxy.Map(&buffer_), S_OK);
    EXPECT_EQ(buffer_.calls, 1);
    // The owner lets go; the proxy's own handle keeps the pool readable.
    owner_->Send("release");
    // The child sends this only after closing its view and handle, so from here on the proxy alone
    // keeps the section alive.
    ASSERT_TRUE(owner_->WaitForMessage("released"));
    EXPECT_EQ(*proxy.GetData(2), 0xA2);
  }
  // Created after the block, because the first proxy has to be destroyed before the section can
  // disappear.
  BufferProxy late;
  EXPECT_EQ(late.Map(&buffer_), E_FAIL);  // nobody holds the section any more
  EXPECT_EQ(late.GetData(0), nullptr);
  owner_->Send("end");
  EXPECT_EQ(owner_->Wait(), 0);
}

// `context` is what GetContext answers and `mapped` what Map must then return.
struct DescriptionCase {
  const char* name;
  ULONG size, count;
  HRESULT context;
  HRESULT mapped;
};

// 0x10000 * 0x10001 is 0x100010000, which cut to 32 bits would be a plausible 65536, so it has to
// be refused before mapping. One buffer too many asks for 16384 bytes of a 12288-byte section and
// fails in the mapping itself. S_FALSE counts as success and is handed on unchanged.
const DescriptionCase kDescriptions[] = {
    {"OtherSuccessCodeKept", kSize, kCount, S_FALSE, S_FALSE},
    {"FailedContext", kSize, kCount, E_ACCESSDENIED, E_ACCESSDENIED},
    {"EmptyBuffers", 0, kCount, S_OK, E_UNEXPECTED},
    {"NoBuffers", kSize, 0, S_OK, E_UNEXPECTED},
    {"LengthPast32Bits", 0x10000, 0x10001, S_OK, E_UNEXPECTED},
    {"LongerThanTheSection", kSize, kCount + 1, S_OK, E_FAIL},
};

class Descriptions : public BufferProxyTest,
                     public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(Descriptions, MapOnlyWhatThePoolHolds) {
  const DescriptionCase& c = GetParam();
  buffer_.bufferSize = c.size;
  buffer_.bufferCount = c.count;
  buffer_.result = c.context;
  BufferProxy proxy;
  EXPECT_EQ(proxy.Map(&buffer_), c.mapped);
  EXPECT_EQ(proxy.GetData(0) != nullptr, SUCCEEDED(c.mapped));
  // Both messages can go at once, since the child takes them one after the other.
  owner_->Send("release");
  owner_->Send("end");
  EXPECT_EQ(owner_->Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pools, Descriptions, ::testing::ValuesIn(kDescriptions),
                         [](const auto& info) { return std::string(info.param.name); });

_JvSampleMetaData Meta(LONG bufId, LONG ctxId, UINT scope) {
  _JvSampleMetaData meta{};
  meta.bufId = bufId;
  meta.ctxId = ctxId;
  meta.streamTypeScope = scope;
  return meta;
}

// A pool of this process, its first byte `mark`.
struct LocalPool {
  // Only the first byte is marked, so tests can recognise such a pool by its buffer 0 alone. A
  // failed creation leaves null members, which the destructor checks for.
  LocalPool(const std::u16string& poolName, unsigned char mark) : name(poolName) {
    section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize * kCount,
                                 name.c_str());
    view = static_cast<unsigned char*>(
        MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kSize * kCount));
    if (view) view[0] = mark;
  }
  ~LocalPool() {
    if (view) UnmapViewOfFile(view);
    if (section) CloseHandle(section);
  }
  std::u16string name;
  HANDLE section = nullptr;
  unsigned char* view = nullptr;
};

// Follows one pool from its first frame to its retirement. Views are kept per pool and scope, and
// a returned frame holds its view for as long as the frame exists.
TEST_F(BufferProxyTest, PoolViewsMapEachPoolOnceAndRetireItWhenItsScopeMoves) {
  {
    PoolViews views;
    // Buffer 1 comes twice, so the pool must serve repeated and out-of-order indexes from a single
    // mapping.
    for (LONG id : {0, 1, 2, 1}) {
      const PoolViews::Frame frame = views.Find(&buffer_, Meta(id, 7, 2));
      ASSERT_NE(frame.buffer, nullptr) << id;
      EXPECT_EQ(*frame.buffer, 0xA0 + id);
      EXPECT_EQ(frame.size, kSize);
    }
    EXPECT_EQ(buffer_.calls, 4);  // one description per frame
    EXPECT_EQ(views.Mapped(), 1u);
    // Outside input that names no buffer of the pool, or another pool than the buffer's.
    EXPECT_EQ(views.Find(&buffer_, Meta(static_cast<LONG>(kCount), 7, 2)).buffer, nullptr);
    EXPECT_EQ(views.Find(&buffer_, Meta(-1, 7, 2)).buffer, nullptr);
    // The index is valid here, but context 8 contradicts the 7 that the buffer reports.
    EXPECT_EQ(views.Find(&buffer_, Meta(0, 8, 2)).buffer, nullptr);
    EXPECT_EQ(views.Find(nullptr, Meta(0, 7, 2)).buffer, nullptr);

    // The owner lets go: the kept view still serves the pool's frames.
    owner_->Send("release");
    ASSERT_TRUE(owner_->WaitForMessage("released"));
    const PoolViews::Frame held = views.Find(&buffer_, Meta(2, 7, 2));
    ASSERT_NE(held.buffer, nullptr);

    LocalPool colour(u"Local\\pool-colour-" + platform::Utf8ToUtf16(std::to_string(::getpid())),
                     0xC0);
    FakeBuffer other;
    other.section = colour.name;
    // Same context id, different scope: the new pool is added beside the first one.
    ASSERT_NE(views.Find(&other, Meta(0, 7, 1)).buffer, nullptr);
    EXPECT_EQ(views.Mapped(), 2u);  // another scope: both stay

    LocalPool rebuilt(u"Local\\pool-rebuilt-" + platform::Utf8ToUtf16(std::to_string(::getpid())),
                      0xB0);
    FakeBuffer next;
    next.section = rebuilt.name;
    // Scope 2 now names another section under the unchanged context id 7, so the id alone cannot
    // identify a pool. One view is added and one dropped, leaving the count at 2.
    const PoolViews::Frame moved = views.Find(&next, Meta(0, 7, 2));
    ASSERT_NE(moved.buffer, nullptr);
    EXPECT_EQ(*moved.buffer, 0xB0);  // the same context id in a new pool is the new pool
    EXPECT_EQ(views.Mapped(), 2u);   // scope 2's old pool retired
    EXPECT_EQ(*held.buffer, 0xA2);   // a frame still being read keeps its view
  }
  // The block has ended both `views` and the held frame, the last two holders of the first
  // section.
  BufferProxy late;
  EXPECT_EQ(late.Map(&buffer_), E_FAIL);  // nothing kept the first pool past the views
  owner_->Send("end");
  EXPECT_EQ(owner_->Wait(), 0);
}

// Each pool gets a scope bit of its own, so no pool is retired through a change of scope and only
// the limit can keep the number down. Two pools more than the limit are mapped.
TEST(PoolViewsLimit, AtMostKMaxPoolsStayMapped) {
  PoolViews views;
  // Keeps every section alive to the end, so that a dropped view is the doing of the views and not
  // of a vanished pool.
  std::vector<std::unique_ptr<LocalPool>> pools;
  for (UINT scope = 0; scope < PoolViews::kMaxPools + 2; ++scope) {
    pools.push_back(std::make_unique<LocalPool>(
        u"Local\\pool-limit-" + platform::Utf8ToUtf16(std::to_string(::getpid())) + u"-" +
            platform::Utf8ToUtf16(std::to_string(scope)),
        static_cast<unsigned char>(scope)));
    FakeBuffer buffer;
    buffer.section = pools.back()->name;
    const PoolViews::Frame frame = views.Find(&buffer, Meta(0, 7, 1u << scope));
    ASSERT_NE(frame.buffer, nullptr);
    // A pool past the limit is still served at once, so an older view has to make way for it.
    EXPECT_EQ(*frame.buffer, scope);
  }
  EXPECT_EQ(views.Mapped(), PoolViews::kMaxPools);
}

// Covers a proxy destroyed without ever having mapped anything, and a null buffer, which is
// answered with an error code.
TEST(BufferProxyUnmapped, NeverMappedGoesQuietly) {
  BufferProxy proxy;
  EXPECT_EQ(proxy.GetData(0), nullptr);
  EXPECT_EQ(proxy.Map(nullptr), E_POINTER);
}

}  // namespace
