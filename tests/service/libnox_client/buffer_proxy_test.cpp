// The frame-pool view over a real named section that another process creates, and the pool
// descriptions of the service taken as outside input.
#include "service/libnox_client/buffer_proxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/oleauto.h"
#include "platform/win32/sections.h"
#include "platform/win32/strings.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t kSize = 4096;
constexpr uint32_t kCount = 3;

// A pool of kCount buffers, each starting with its index byte, kept until told to go.
TS_CHILD_MAIN(pool_owner) {
  const std::u16string name = platform::Utf8ToUtf16(args.at(0));
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      kSize * kCount, name.c_str());
  if (!section) return 1;
  auto* view = static_cast<unsigned char*>(
      MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kSize * kCount));
  if (!view) return 2;
  for (uint32_t i = 0; i < kCount; ++i) view[i * kSize] = static_cast<unsigned char>(0xA0 + i);
  tstest::child::Signal("ready");
  if (!tstest::child::WaitFor("release")) return 3;
  UnmapViewOfFile(view);
  CloseHandle(section);
  tstest::child::Signal("released");
  return tstest::child::WaitFor("end") ? 0 : 4;
}

// Describes a pool as scripted and counts the descriptions asked for.
class FakeBuffer final : public IJv3dBuffer {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetContext(LONG* id, LONG* ctx, BSTR* name, ULONG* size,
                                       ULONG* count) override {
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
    for (int32_t outside : {-1, static_cast<int32_t>(kCount), 1 << 30}) {
      EXPECT_EQ(proxy.GetData(outside), nullptr) << outside;
    }
    EXPECT_EQ(proxy.Map(&buffer_), S_OK);
    EXPECT_EQ(buffer_.calls, 1);
    // The owner lets go; the proxy's own handle keeps the pool readable.
    owner_->Send("release");
    ASSERT_TRUE(owner_->WaitForMessage("released"));
    EXPECT_EQ(*proxy.GetData(2), 0xA2);
  }
  BufferProxy late;
  EXPECT_EQ(late.Map(&buffer_), E_FAIL);  // nobody holds the section any more
  EXPECT_EQ(late.GetData(0), nullptr);
  owner_->Send("end");
  EXPECT_EQ(owner_->Wait(), 0);
}

struct DescriptionCase {
  const char* name;
  ULONG size, count;
  HRESULT context;
  HRESULT mapped;
};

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
  owner_->Send("release");
  owner_->Send("end");
  EXPECT_EQ(owner_->Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pools, Descriptions, ::testing::ValuesIn(kDescriptions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BufferProxyUnmapped, NeverMappedGoesQuietly) {
  BufferProxy proxy;
  EXPECT_EQ(proxy.GetData(0), nullptr);
  EXPECT_EQ(proxy.Map(nullptr), E_POINTER);
}

}  // namespace
