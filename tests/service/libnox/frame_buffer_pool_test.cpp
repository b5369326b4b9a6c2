// The frame pools as the camera side and the clients use them: sections a second process maps by
// the name a buffer reports, their access, how buffers are handed out and grown into clones, the
// refusal of layouts that hold less than the camera writes, the limit on clones, the lookup of a
// frame address, and what a misbehaving client can and cannot change.
#include "service/libnox/frame_buffer_pool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/win32/internal.h"
#include "platform/win32/security.h"
#include "platform/win32/windows.h"
#include "tests/service/capturing_logger.h"
#include "tests/support/test_support.h"

namespace {

using platform::ComPtr;

// 614400 bytes of frame; with the 2112-byte header a full buffer takes 616512 bytes, and the small
// one below 6208.
constexpr ULONG kFrameSize = 640 * 480 * 2;
constexpr ULONG kBufferSize = kFrameSize + nox::kFrameHeaderSize;
constexpr ULONG kSmallBuffer = 4096 + nox::kFrameHeaderSize;

// The step of 7 makes neighbouring bytes differ, so a frame read at a slightly wrong offset fails,
// and the seed tells buffers apart. Seed 1 at index 3 gives 22; the cast wraps larger sums to one
// byte.
uint8_t PatternByte(uint32_t seed, size_t i) { return static_cast<uint8_t>(seed + i * 7); }

std::string Narrow(const std::u16string& s) { return platform::Utf16ToUtf8(s); }
std::u16string Wide(const std::string& s) { return platform::Utf8ToUtf16(s); }

// The ids start at -1, which no buffer has, so a GetContext that failed to fill them cannot pass
// for buffer 0 of context 0.
struct Context {
  LONG bufId = -1;
  LONG ctxId = -1;
  std::u16string name;
  ULONG size = 0;
  ULONG count = 0;
};

Context ContextOf(IJv3dBuffer* buffer) {
  Context c;
  BSTR name = nullptr;
  EXPECT_EQ(buffer->GetContext(&c.bufId, &c.ctxId, &name, &c.size, &c.count), S_OK);
  // Copied before the BSTR is freed, which is the caller's duty. SysFreeString accepts null, so a
  // call that gave no name needs no branch.
  if (name) c.name = name;
  SysFreeString(name);
  return c;
}

// The buffer's start in the service's own mapping.
unsigned char* StartOf(CJvBufferQvr* buffer) {
  // Stays null if the call fails, as it does once the buffer's pool is gone, so this helper is for
  // buffers of a living pool.
  void* data = nullptr;
  int bufId = 0, ctxId = 0, recorded = 0, size = 0;
  EXPECT_EQ(buffer->GetBufferData(&data, &bufId, &ctxId, &recorded, &size), S_OK);
  return static_cast<unsigned char*>(data);
}

// Takes `n` buffers in a row; the caller unlocks them.
std::vector<CJvBufferQvr*> Take(CJvBufferPoolQvrEx& set, size_t n) {
  std::vector<CJvBufferQvr*> taken;
  for (size_t i = 0; i < n; ++i) {
    CJvBufferQvr* b = set.GetFreeBuffer();
    EXPECT_NE(b, nullptr) << "buffer " << i;
    // A refused buffer is left out rather than stored as null, so callers compare the size with
    // `n` before they index the result.
    if (b) taken.push_back(b);
  }
  return taken;
}

// Expects each buffer to be locked still: one already given back would answer kBufferNotLocked and
// fail here. Clearing the list keeps a second call from unlocking the same buffers twice.
void UnlockAll(std::vector<CJvBufferQvr*>& buffers) {
  for (CJvBufferQvr* b : buffers) EXPECT_EQ(b->UnLock(), S_OK);
  buffers.clear();
}

}  // namespace

// A client process: maps section args[0] by name as a client does and checks the frame at
// base + ctxSize (args[1]) x bufId (args[2]) + 2112 + dataOffset (args[3]): args[4] bytes of the
// pattern of seed args[5]. It also finds the camera's header words in front of it.
TS_CHILD_MAIN(read_frame) {
  HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, Wide(args.at(0)).c_str());
  // Each failed step has its own exit code: 1 no section, 2 no view, 3 wrong header words, 4 wrong
  // frame byte. The parent expects 0, so the reported code names the step.
  if (!section) return 1;
  const auto* base =
      static_cast<const unsigned char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  if (!base) return 2;
  const size_t ctxSize = std::stoul(args.at(1)), bufId = std::stoul(args.at(2));
  const size_t dataOffset = std::stoul(args.at(3)), length = std::stoul(args.at(4));
  const uint32_t seed = static_cast<uint32_t>(std::stoul(args.at(5)));
  const unsigned char* buffer = base + ctxSize * bufId;
  // Preset to values the check below refuses, so only words really read from the section can pass.
  uint32_t word0 = 7, word1 = 7;
  std::memcpy(&word0, buffer, 4);
  std::memcpy(&word1, buffer + 4, 4);
  if (word0 != 0 || word1 != 1) return 3;
  // For buffer 2 of 616512 bytes with data offset 128, the frame starts 1233024 + 2112 + 128 =
  // 1235264 bytes into the section.
  const unsigned char* frame = buffer + nox::kFrameHeaderSize + dataOffset;
  for (size_t i = 0; i < length; ++i) {
    if (frame[i] != PatternByte(seed, i)) return 4;
  }
  UnmapViewOfFile(base);
  CloseHandle(section);
  return 0;
}

// A client process that writes over the whole section args[0] of args[2] buffers of args[1]
// bytes: buffer 0's object slot gets buffer 1's (a pointer the service really made), everything
// else a fill.
TS_CHILD_MAIN(scribble) {
  HANDLE section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide(args.at(0)).c_str());
  if (!section) return 1;
  auto* base = static_cast<unsigned char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!base) return 2;
  const size_t size = std::stoul(args.at(1)), count = std::stoul(args.at(2));
  unsigned char slot[8];
  // Read before the fill, which would destroy it. Buffer 1's slot lies one buffer size further on
  // than buffer 0's.
  std::memcpy(slot, base + size + nox::kHeaderObjectOffset, sizeof slot);
  std::memset(base, 0xA5, size * count);
  // Put back into buffer 0, so a service that trusted the slot would find a plausible pointer to
  // the wrong buffer instead of an obviously broken one.
  std::memcpy(base + nox::kHeaderObjectOffset, slot, sizeof slot);
  UnmapViewOfFile(base);
  CloseHandle(section);
  return 0;
}

namespace {

TEST(FramePoolAcrossProcesses, AClientMapsTheSectionByItsContextNameAndReadsTheFrame) {
  CJvBufferPoolQvrEx set;
  ASSERT_EQ(set.Initialize(kBufferSize, 4, TRUE), S_OK);
  std::vector<CJvBufferQvr*> taken = Take(set, 3);
  ASSERT_EQ(taken.size(), 3u);
  for (size_t n = 0; n < taken.size(); ++n) {
    // The write goes through the service's mapping, and the child later reads the same bytes
    // through its own, which works only if both map one section.
    unsigned char* frame = taken[n]->HandToCamera();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame, StartOf(taken[n]) + nox::kFrameHeaderSize);
    // The camera's planes start dataOffset bytes into the frame area.
    const size_t dataOffset = 64 * n;
    for (size_t i = 0; i < 4096; ++i)
      frame[dataOffset + i] = PatternByte(static_cast<uint32_t>(n), i);
  }
  for (size_t n = 0; n < taken.size(); ++n) {
    const Context c = ContextOf(taken[n]);
    EXPECT_EQ(c.bufId, static_cast<LONG>(n));
    EXPECT_EQ(c.ctxId, 0);
    EXPECT_EQ(c.size, kBufferSize);
    EXPECT_EQ(c.count, 4u);
    // The child gets nothing but the values GetContext reported plus the test's own offset, length
    // and seed, so wrong context values make it read the wrong place and fail.
    tstest::ChildProcess client("read_frame",
                                {Narrow(c.name), std::to_string(c.size), std::to_string(c.bufId),
                                 std::to_string(64 * n), "4096", std::to_string(n)});
    EXPECT_EQ(client.WaitFor(20000), std::optional<int>(0)) << "buffer " << n;
  }
  UnlockAll(taken);
}

TEST(FramePoolAcrossProcesses, SectionsAreSharedByTheCameraGroupOnly) {
  CJvBufferPoolQvrEx set;
  ASSERT_EQ(set.Initialize(kSmallBuffer, 1, TRUE), S_OK);
  std::vector<CJvBufferQvr*> taken = Take(set, 2);  // the second from a clone
  ASSERT_EQ(taken.size(), 2u);
  for (CJvBufferQvr* b : taken) {
    const Context c = ContextOf(b);
    struct stat st {};
    ASSERT_EQ(::stat(platform::detail::NamedObjectPath('s', c.name).c_str(), &st), 0)
        << Narrow(c.name);
    // Read and write for owner and group and nothing for others. The 07777 mask keeps the set-id
    // and sticky bits in the comparison, so those must be clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, platform::CameraGroup());
  }
  UnlockAll(taken);
}

// Accepts the 7 characters of the prefix followed by a 36-character GUID in lower case, 43 in
// total. Upper-case digits or surrounding braces are refused.
bool IsSectionName(const std::u16string& name) {
  const std::string text = Narrow(name);
  if (text.rfind("Global\\", 0) != 0 || text.size() != 7 + 36) return false;
  for (size_t i = 7; i < text.size(); ++i) {
    const size_t at = i - 7;
    const char c = text[i];
    // Positions count from the start of the GUID, so the dash at 8 is text[15]. The chosen branch
    // is true when the character is wrong for its place.
    if (at == 8 || at == 13 || at == 18 || at == 23
            ? c != '-'
            : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

TEST(FramePoolSet, ClonesGetNewSectionsAndIdsThatContinueAcrossAReinitialisation) {
  CJvBufferPoolQvrEx set;
  ASSERT_EQ(set.Initialize(kSmallBuffer, 2, TRUE), S_OK);
  // Twice what one pool holds: the first two buffers come from the initial pool, the third makes a
  // clone, and the fourth is that clone's second buffer.
  std::vector<CJvBufferQvr*> taken = Take(set, 4);
  ASSERT_EQ(taken.size(), 4u);
  const Context first = ContextOf(taken[0]);
  const Context clone0 = ContextOf(taken[2]);
  const Context clone1 = ContextOf(taken[3]);
  EXPECT_EQ(first.ctxId, 0);
  EXPECT_EQ(ContextOf(taken[1]).bufId, 1);
  EXPECT_EQ(clone0.ctxId, 1);
  EXPECT_EQ(clone0.bufId, 0);
  EXPECT_EQ(clone1.ctxId, 1);
  EXPECT_EQ(clone1.bufId, 1);
  EXPECT_EQ(clone0.size, kSmallBuffer);
  EXPECT_EQ(clone0.count, 2u);
  EXPECT_TRUE(IsSectionName(first.name)) << Narrow(first.name);
  EXPECT_TRUE(IsSectionName(clone0.name)) << Narrow(clone0.name);
  EXPECT_NE(first.name, clone0.name);
  EXPECT_EQ(set.PoolCount(), 2u);
  UnlockAll(taken);

  // The same size again, another count: nothing changes.
  tstest::CapturingLogger capture(qvrlog::kDebug);
  // Only the size decides whether the set is rebuilt, so the count of 9 is ignored and the clone
  // survives as well.
  EXPECT_EQ(set.Initialize(kSmallBuffer, 9, TRUE), S_OK);
  EXPECT_EQ(set.PoolCount(), 2u);
  bool logged = false;
  for (const auto& r : capture.Records())
    logged |= r.level == qvrlog::kDebug && r.message == "Already initialized at the same size\n";
  EXPECT_TRUE(logged);
  CJvBufferQvr* again = set.GetFreeBuffer();
  ASSERT_NE(again, nullptr);
  // With both pools free the first pool serves again, so finding its old section name shows that
  // it was kept and not rebuilt.
  EXPECT_EQ(ContextOf(again).name, first.name);
  EXPECT_EQ(again->UnLock(), S_OK);

  // A new size: every pool goes, the new one numbers on.
  ASSERT_EQ(set.Initialize(kSmallBuffer + 64, 2, TRUE), S_OK);
  EXPECT_EQ(set.PoolCount(), 1u);
  // One more than the pool holds, to force a clone. Contexts 0 and 1 were used before the new
  // size, so the new pool is 2 and its clone 3.
  taken = Take(set, 3);
  ASSERT_EQ(taken.size(), 3u);
  const Context renewed = ContextOf(taken[0]);
  EXPECT_EQ(renewed.ctxId, 2);
  EXPECT_EQ(renewed.size, kSmallBuffer + 64);
  EXPECT_NE(renewed.name, first.name);
  EXPECT_NE(renewed.name, clone0.name);
  EXPECT_EQ(ContextOf(taken[2]).ctxId, 3);
  UnlockAll(taken);
  // The old pools' sections are gone with them.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, first.name.c_str()), nullptr);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, clone0.name.c_str()), nullptr);
}

TEST(FramePoolSet, TheOldestPoolsLowestFreeBufferWins) {
  CJvBufferPoolQvrEx set;
  ASSERT_EQ(set.Initialize(kSmallBuffer, 3, FALSE), S_OK);
  std::vector<CJvBufferQvr*> taken = Take(set, 5);  // pool 0: 0, 1, 2; clone: 0, 1
  ASSERT_EQ(taken.size(), 5u);
  // Freed out of order: the clone's buffer 0, then the first pool's 2 and 1.
  for (int i : {3, 2, 1}) ASSERT_EQ(taken[i]->UnLock(), S_OK);
  // Buffer 0 of the first pool and buffer 1 of the clone are still locked, so the order skips
  // them: first the older pool's 1 and 2, then the clone's 0 and its never used 2.
  const struct { LONG ctxId, bufId; } expected[] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}};
  // Starts with the two buffers that were not freed above, so the final unlock covers exactly what
  // is locked by then.
  std::vector<CJvBufferQvr*> still = {taken[0], taken[4]};
  for (const auto& e : expected) {
    CJvBufferQvr* b = set.GetFreeBuffer();
    ASSERT_NE(b, nullptr);
    still.push_back(b);
    EXPECT_EQ(b->ContextId(), e.ctxId);
    EXPECT_EQ(b->Index(), e.bufId);
  }
  EXPECT_EQ(set.PoolCount(), 2u);
  UnlockAll(still);
}

TEST(FramePoolSet, ABufferAClientHoldsIsNeverReusedNorOverwritten) {
  CJvBufferPoolQvrEx set;
  ASSERT_EQ(set.Initialize(kSmallBuffer, 3, TRUE), S_OK);
  CJvBufferQvr* held = set.GetFreeBuffer();
  ASSERT_NE(held, nullptr);
  unsigned char* heldFrame = held->HandToCamera();
  // Marks the held frame with a value the loop below never writes, since its fills run from 0 to
  // 49, while 0x5C is 92.
  std::memset(heldFrame, 0x5C, 4096);
  // The client locks during its callback; then the camera gives the buffer back.
  ASSERT_EQ(held->Lock(), S_OK);
  // GetFreeBuffer hands a buffer out with one lock, the client's makes two, and this takes the
  // camera's away. The remaining one keeps the buffer from being chosen again.
  ASSERT_EQ(held->UnLock(), S_OK);
  EXPECT_EQ(held->LockCount(), 1);

  for (int frame = 0; frame < 50; ++frame) {
    CJvBufferQvr* b = set.GetFreeBuffer();
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, held) << "frame " << frame;
    // Writes to every frame handed out, so a buffer that overlapped the held one would show in the
    // byte check after the loop.
    std::memset(b->HandToCamera(), frame, 4096);
    ASSERT_EQ(b->UnLock(), S_OK);
  }
  for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(heldFrame[i], 0x5C) << i;
  EXPECT_EQ(set.PoolCount(), 1u);  // two free buffers were enough

  ASSERT_EQ(held->UnLock(), S_OK);
  CJvBufferQvr* back = set.GetFreeBuffer();
  EXPECT_EQ(back, held);  // the lowest free buffer again
  ASSERT_EQ(back->UnLock(), S_OK);
}

// Frame-address lookup: only a frame area's exact start in one of the set's pools names a
// buffer; the offsets are from a pool's base.
struct LookupCase {
  const char* name;
  size_t pool;
  size_t offset;
  LONG bufId;  // -1: no buffer
};

constexpr size_t kLookupCount = 3;

// With buffers of 6208 bytes and a header of 2112, the frames of a pool start at 2112, 8320 and
// 14528. The last row asks for 20736, where a fourth buffer's frame would be.
const LookupCase kLookups[] = {
    {"first frame", 0, nox::kFrameHeaderSize, 0},
    {"second frame", 0, kSmallBuffer + nox::kFrameHeaderSize, 1},
    {"last frame", 0, 2 * kSmallBuffer + nox::kFrameHeaderSize, 2},
    {"a clones frame", 1, kSmallBuffer + nox::kFrameHeaderSize, 1},
    {"the pools base", 0, 0, -1},
    {"a buffers header", 0, kSmallBuffer, -1},
    {"the object slot", 0, nox::kHeaderObjectOffset, -1},
    {"one byte into a frame", 0, nox::kFrameHeaderSize + 1, -1},
    {"one byte before a frame", 0, kSmallBuffer + nox::kFrameHeaderSize - 1, -1},
    {"a frame past the last", 0, kLookupCount* kSmallBuffer + nox::kFrameHeaderSize, -1},
};

class FrameLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(FrameLookup, FindsTheBufferFromTheSetsOwnRecords) {
  const LookupCase& c = GetParam();
  CJvBufferPoolQvrEx set;
  ASSERT_EQ(set.Initialize(kSmallBuffer, kLookupCount, TRUE), S_OK);
  // One buffer more than a pool holds, so the last comes from a clone. The first and last buffers
  // are each number 0 of their pool, so their starts are the two pool bases.
  std::vector<CJvBufferQvr*> taken = Take(set, kLookupCount + 1);
  ASSERT_EQ(taken.size(), kLookupCount + 1);
  unsigned char* bases[] = {StartOf(taken[0]), StartOf(taken[kLookupCount])};
  // Added up as an integer because some rows point past the pool's memory, where pointer
  // arithmetic would not be defined.
  const uintptr_t address = reinterpret_cast<uintptr_t>(bases[c.pool]) + c.offset;
  ComPtr<CJvBufferQvr> found = set.FindBuffer(reinterpret_cast<const unsigned char*>(address));
  if (c.bufId < 0) {
    EXPECT_FALSE(found);
  } else {
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Index(), c.bufId);
    // A new set numbers its pools from 0, so here the context id equals the index into `bases`.
    EXPECT_EQ(found->ContextId(), static_cast<LONG>(c.pool));
  }
  UnlockAll(taken);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameLookup, testing::ValuesIn(kLookups),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(FrameLookupOutsideTheSet, NullAndForeignAddressesNameNoBuffer) {
  CJvBufferPoolQvrEx set;
  // Asked before any pool exists: an empty set answers with no buffer rather than failing.
  EXPECT_FALSE(set.FindBuffer(nullptr));
  ASSERT_EQ(set.Initialize(kSmallBuffer, 2, FALSE), S_OK);
  std::vector<unsigned char> elsewhere(2 * kSmallBuffer);
  EXPECT_FALSE(set.FindBuffer(nullptr));
  // The offset is one a real frame has from its pool's base, so only the address itself can tell
  // that this memory is not the set's.
  EXPECT_FALSE(set.FindBuffer(elsewhere.data() + nox::kFrameHeaderSize));
}

TEST(FramePoolAcrossProcesses, AClientScribblingOverTheSectionChangesNothingTheServiceDoes) {
  CJvBufferPoolQvrEx set;
  ASSERT_EQ(set.Initialize(kSmallBuffer, 2, TRUE), S_OK);
  std::vector<CJvBufferQvr*> taken = Take(set, 2);
  ASSERT_EQ(taken.size(), 2u);
  unsigned char* frames[2];
  // Handing out writes the header words and keeps the frame addresses, which are all the test
  // needs to look the buffers up after the overwrite.
  for (int i = 0; i < 2; ++i) frames[i] = taken[i]->HandToCamera();
  const Context before = ContextOf(taken[0]);

  tstest::ChildProcess client("scribble", {Narrow(before.name), std::to_string(kSmallBuffer), "2"});
  ASSERT_EQ(client.WaitFor(20000), std::optional<int>(0));
  // Reads the first byte of the buffer, in front of the frame, to prove that the client's fill
  // arrived in the service's view; without this the checks below could pass untested. The cast to
  // a signed type is needed before the minus, as an unsigned value would wrap.
  ASSERT_EQ(frames[0][-static_cast<ptrdiff_t>(nox::kFrameHeaderSize)], 0xA5);

  // The frames still map back to their own buffers, whatever the slots now say.
  for (int i = 0; i < 2; ++i) {
    ComPtr<CJvBufferQvr> found = set.FindBuffer(frames[i]);
    ASSERT_TRUE(found);
    EXPECT_EQ(found.Get(), taken[i]);
  }
  // The name, size and count must come from the service's own records: the shared memory now holds
  // only the fill and one misplaced pointer.
  const Context after = ContextOf(taken[0]);
  EXPECT_EQ(after.name, before.name);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.count, before.count);
  EXPECT_EQ(after.bufId, 0);
  // Given back and handed out again, in order, with a fresh header.
  UnlockAll(taken);
  CJvBufferQvr* next = set.GetFreeBuffer();
  ASSERT_EQ(next, set.FindBuffer(frames[0]).Get());
  // HandToCamera is what restores the header, so the words and the object slot are read only after
  // it.
  ASSERT_EQ(next->HandToCamera(), frames[0]);
  const unsigned char* start = frames[0] - nox::kFrameHeaderSize;
  uint32_t word0 = 9, word1 = 9;
  std::memcpy(&word0, start, 4);
  std::memcpy(&word1, start + 4, 4);
  EXPECT_EQ(word0, 0u);
  EXPECT_EQ(word1, 1u);
  const CJvBufferQvr* slot = nullptr;
  std::memcpy(&slot, start + nox::kHeaderObjectOffset, sizeof slot);
  // The slot held buffer 1's pointer after the overwrite; it must name buffer 0 again.
  EXPECT_EQ(slot, next);
  EXPECT_EQ(next->UnLock(), S_OK);
  EXPECT_EQ(set.PoolCount(), 1u);
}

// Layouts that hold less than the camera writes, as the pin's signed arithmetic makes them.
struct LayoutCase {
  const char* name;
  ULONG bufferSize;
  ULONG count;
  HRESULT result;
};

// Wraps as unsigned 32-bit arithmetic does. A frame of -1 gives 2111, just short of a header,
// while -5000 gives 4294964408, which a check for a minimum size alone would accept.
ULONG FromSignedFrame(int32_t frameSize) {
  return static_cast<ULONG>(static_cast<uint32_t>(frameSize) + nox::kFrameHeaderSize);
}

// The two rows past 32 bits show why the product needs a wider type: 0x10000 times 0x10000 would
// wrap to 0, and 67648 times 0x10000 to 138412032, which looks like a usable section size.
const LayoutCase kLayouts[] = {
    {"zero size", 0, 4, E_INVALIDARG},
    {"frame of zero bytes", FromSignedFrame(0), 4, E_INVALIDARG},
    {"frame of minus one byte", FromSignedFrame(-1), 4, E_INVALIDARG},
    {"frame of minus 5000 bytes", FromSignedFrame(-5000), 4, E_INVALIDARG},
    {"size past the signed range", 0x80000000u, 1, E_INVALIDARG},
    {"largest size", 0xFFFFFFFFu, 1, E_INVALIDARG},
    {"zero count", kSmallBuffer, 0, E_INVALIDARG},
    {"minus one count", kSmallBuffer, static_cast<ULONG>(-1), E_INVALIDARG},
    {"count past the signed range", nox::kFrameHeaderSize + 1, 0x80000000u, E_INVALIDARG},
    {"section past 32 bits", 0x10000 + nox::kFrameHeaderSize, 0x10000, E_INVALIDARG},
    {"section just past 32 bits", 0x10000, 0x10000, E_INVALIDARG},
    {"one byte frame", nox::kFrameHeaderSize + 1, 1, S_OK},
    {"the usual frame", kBufferSize, 4, S_OK},
};

// Pairs each layout with both kinds of memory, so the 13 rows run as 26 tests and a check made for
// only one kind would show.
class PoolLayout : public testing::TestWithParam<std::tuple<LayoutCase, bool>> {};

TEST_P(PoolLayout, IsRefusedUnlessItHoldsWhatTheCameraWrites) {
  const auto& [c, shared] = GetParam();
  CJvBufferPoolQvr pool;
  EXPECT_EQ(pool.Initialize(0, c.bufferSize, c.count, shared), c.result);
  EXPECT_EQ(pool.IsInitialized(), c.result == S_OK);

  // Through the set: a refused new size leaves the set empty, never with buffers of the old one.
  CJvBufferPoolQvrEx set;
  // This size is in no row of the table. If it were, the next call would count as the same size
  // and return S_OK without checking the count.
  ASSERT_EQ(set.Initialize(kSmallBuffer + 8, 2, shared), S_OK);
  EXPECT_EQ(set.Initialize(c.bufferSize, c.count, shared), c.result);
  CJvBufferQvr* b = set.GetFreeBuffer();
  EXPECT_EQ(b != nullptr, c.result == S_OK);
  if (b) {
    EXPECT_EQ(ContextOf(b).size, c.bufferSize);
    EXPECT_EQ(b->UnLock(), S_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolLayout,
                         testing::Combine(testing::ValuesIn(kLayouts), testing::Bool()),
                         [](const auto& info) {
                           // The suffix keeps the names unique, since each layout occurs once for
                           // shared and once for heap memory.
                           return tstest::ReadableName(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Shared" : "Heap");
                         });

TEST(FramePoolLimit, ASetStopsGrowingAtItsLimitAndHandsOutAgainWhenABufferIsFree) {
  // The limit counts the first pool too: with 1 the set never clones, and with 3 it reaches two
  // clones, or six buffers in all.
  const struct {
    size_t limit;  // 0: the default
    size_t pools;
  } cases[] = {{0, CJvBufferPoolQvrEx::kDefaultMaxPools}, {3, 3}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pools);
    tstest::CapturingLogger capture(qvrlog::kWarn);
    auto set = c.limit ? std::make_unique<CJvBufferPoolQvrEx>(c.limit)
                       : std::make_unique<CJvBufferPoolQvrEx>();
    ASSERT_EQ(set->Initialize(kSmallBuffer, 2, FALSE), S_OK);
    std::vector<CJvBufferQvr*> taken = Take(*set, 2 * c.pools);
    ASSERT_EQ(taken.size(), 2 * c.pools);
    // A client that never unlocks: no more pools, no buffer.
    EXPECT_EQ(set->GetFreeBuffer(), nullptr);
    EXPECT_EQ(set->GetFreeBuffer(), nullptr);
    EXPECT_EQ(set->PoolCount(), c.pools);
    ASSERT_EQ(taken.back()->UnLock(), S_OK);
    // Takes the freed buffer again, so it is locked once more and its entry in `taken` stays right
    // for the final unlock.
    EXPECT_EQ(set->GetFreeBuffer(), taken.back());
    EXPECT_EQ(set->GetFreeBuffer(), nullptr);  // a new stall
    // One warning per stall, not one per frame the camera asks for.
    const auto records = capture.Records();
    // Three requests came back empty, but the first two belong to one stall. Handing out a buffer
    // in between ends that stall, so the third request earns the second warning.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, qvrlog::kWarn);
    EXPECT_NE(records[0].message.find("Pool limit"), std::string::npos);
    UnlockAll(taken);
  }
}

TEST(FramePool, InitialisingAgainKeepsTheMemoryAndName) {
  CJvBufferPoolQvr pool;
  ASSERT_EQ(pool.Initialize(5, kSmallBuffer, 2, TRUE), S_OK);
  const std::u16string name = pool.Name();
  CJvBufferQvr* b = pool.ClaimFreeBuffer();
  ASSERT_NE(b, nullptr);
  unsigned char* start = StartOf(b);
  // Every argument differs from the first call, yet the answer is S_OK and nothing is applied.
  // Buffers already handed out point into this memory, so replacing it would leave them dangling.
  EXPECT_EQ(pool.Initialize(9, kSmallBuffer * 2, 7, FALSE), S_OK);
  EXPECT_EQ(pool.Name(), name);
  EXPECT_EQ(pool.ContextId(), 5);
  EXPECT_EQ(StartOf(b), start);
  EXPECT_EQ(b->UnLock(), S_OK);
}

TEST(FramePool, ClonesKeepTheKindAndRefuseWhatTheyCannotCopy) {
  tstest::CapturingLogger capture(qvrlog::kError);
  CJvBufferPoolQvr empty;
  std::unique_ptr<CJvBufferPoolQvr> out;
  // A pool that was never initialised has no layout to copy, so the call fails and `out` stays
  // empty.
  EXPECT_EQ(empty.Clone(1, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(empty.Clone(1, nullptr), E_POINTER);
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "NULL pointer");

  CJvBufferPoolQvr heap, shared;
  ASSERT_EQ(heap.Initialize(0, kSmallBuffer, 2, FALSE), S_OK);
  ASSERT_EQ(shared.Initialize(0, kSmallBuffer, 2, TRUE), S_OK);
  EXPECT_EQ(heap.Name(), u"malloc");
  ASSERT_EQ(heap.Clone(4, &out), S_OK);
  EXPECT_EQ(out->Name(), u"malloc");
  EXPECT_EQ(out->ContextId(), 4);
  // Reuses `out`, which destroys the heap clone. The checks above are done with it by then.
  ASSERT_EQ(shared.Clone(5, &out), S_OK);
  EXPECT_TRUE(IsSectionName(out->Name()));
  // A shared clone needs a name of its own, because clients find a section by name alone.
  EXPECT_NE(out->Name(), shared.Name());
  CJvBufferQvr* b = out->ClaimFreeBuffer();
  ASSERT_NE(b, nullptr);
  const Context c = ContextOf(b);
  EXPECT_EQ(c.size, kSmallBuffer);
  EXPECT_EQ(c.count, 2u);
  EXPECT_EQ(c.ctxId, 5);
  EXPECT_EQ(b->UnLock(), S_OK);
}

TEST(FramePoolSet, AFailedInitialisationIsLoggedWithItsCode) {
  tstest::CapturingLogger capture(qvrlog::kError);
  CJvBufferPoolQvrEx set;
  // A buffer of exactly the header size leaves a frame of zero bytes, the smallest layout that is
  // still refused. 0x80070057 in the message is E_INVALIDARG.
  EXPECT_EQ(set.Initialize(nox::kFrameHeaderSize, 4, TRUE), E_INVALIDARG);
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Failed to initialize pool\n, hr = 0x80070057\n");
  EXPECT_EQ(set.GetFreeBuffer(), nullptr);
  EXPECT_EQ(set.PoolCount(), 0u);
}

// A scene for the calls clients make: a set with one buffer handed to the camera and given back,
// which the client keeps by a COM reference.
struct ClientScene {
  ClientScene() {
    set = std::make_unique<CJvBufferPoolQvrEx>();
    EXPECT_EQ(set->Initialize(kSmallBuffer, 2, TRUE), S_OK);
    CJvBufferQvr* b = set->GetFreeBuffer();
    b->HandToCamera();
    // Taken while the camera's lock still holds. After the unlock two references remain, the
    // pool's and this one, and the lock count is 0.
    buffer = b;  // the client's own reference
    EXPECT_EQ(b->UnLock(), S_OK);
  }
  // Destroys the pools while the client keeps its reference, so the buffer object lives on without
  // the memory it described.
  void DropPool() { set.reset(); }
  std::unique_ptr<CJvBufferPoolQvrEx> set;
  ComPtr<CJvBufferQvr> buffer;
};

struct ClientCallCase {
  const char* name;
  bool poolGone;
  // A plain function pointer, which the lambdas in the table convert to because they capture
  // nothing.
  HRESULT (*call)(ClientScene&);
  HRESULT result;
};

const ClientCallCase kClientCalls[] = {
    {"unpaired UnLock", false, [](ClientScene& s) { return s.buffer->UnLock(); },
     nox::kBufferNotLocked},
    {"second UnLock of one Lock", false,
     [](ClientScene& s) {
       s.buffer->Lock();
       s.buffer->UnLock();
       // The first UnLock brings the count from 1 to 0; this one finds no lock and must be refused
       // without going below zero.
       return s.buffer->UnLock();
     },
     nox::kBufferNotLocked},
    {"unpaired UnLock after the pool went", true, [](ClientScene& s) { return s.buffer->UnLock(); },
     nox::kBufferNotLocked},
    {"Lock and UnLock after the pool went", true,
     [](ClientScene& s) {
       const HRESULT locked = s.buffer->Lock();
       // Locking only counts on the buffer object, so the pair still works without a pool. A
       // refused Lock is returned as it is, so the UnLock cannot hide it.
       return FAILED(locked) ? locked : s.buffer->UnLock();
     },
     S_OK},
    {"GetContext after the pool went", true,
     [](ClientScene& s) {
       const Context c = ContextOf(s.buffer.Get());
       return c.size == kSmallBuffer && c.count == 2 && c.bufId == 0 ? S_OK : E_FAIL;
     },
     S_OK},
    {"GetBufferData after the pool went", true,
     [](ClientScene& s) {
       // The outputs start with recognisable values, and the refused call must leave all five
       // alone. A changed one turns the result into E_UNEXPECTED, which does not match the
       // expected code.
       void* data = &s;
       int bufId = 77, ctxId = 77, recorded = 77, size = 77;
       const HRESULT hr = s.buffer->GetBufferData(&data, &bufId, &ctxId, &recorded, &size);
       const bool untouched =
           data == &s && bufId == 77 && ctxId == 77 && recorded == 77 && size == 77;
       return untouched ? hr : E_UNEXPECTED;
     },
     nox::kBufferPoolGone},
    {"HandToCamera after the pool went", true,
     [](ClientScene& s) { return s.buffer->HandToCamera() ? S_OK : E_FAIL; }, E_FAIL},
    {"GetContext with a null output", false,
     [](ClientScene& s) {
       LONG bufId = 0, ctxId = 0;
       ULONG size = 0;
       BSTR name = nullptr;
       HRESULT worst = S_OK;
       ULONG count = 0;
       const HRESULT results[] = {
           s.buffer->GetContext(nullptr, &ctxId, &name, &size, &count),
           s.buffer->GetContext(&bufId, nullptr, &name, &size, &count),
           s.buffer->GetContext(&bufId, &ctxId, nullptr, &size, &count),
           s.buffer->GetContext(&bufId, &ctxId, &name, nullptr, &count),
           s.buffer->GetContext(&bufId, &ctxId, &name, &size, nullptr),
       };
       for (HRESULT hr : results) worst = hr != E_POINTER ? hr : worst;
       // The five calls share their outputs. A refused call that still filled them would show
       // here, as this buffer's size is 6208 and its count 2.
       if (name || bufId || ctxId || size || count) return E_UNEXPECTED;
       return worst == S_OK ? E_POINTER : worst;
     },
     E_POINTER},
    {"GetBufferData with a null output", false,
     [](ClientScene& s) {
       void* data = nullptr;
       int v = 0;
       return s.buffer->GetBufferData(&data, &v, &v, nullptr, &v);
     },
     E_POINTER},
};

class BadClientCalls : public testing::TestWithParam<ClientCallCase> {};

TEST_P(BadClientCalls, AreAnsweredWithoutHarm) {
  const ClientCallCase& c = GetParam();
  ClientScene scene;
  if (c.poolGone) scene.DropPool();
  EXPECT_EQ(c.call(scene), c.result);
  // Holds for every row: a refused UnLock leaves the count at 0, and the calls that lock also
  // unlock.
  EXPECT_EQ(scene.buffer->LockCount(), 0);
  if (!c.poolGone) {
    // The pool's own reference is intact: the buffer is still handed out, lowest first.
    CJvBufferQvr* again = scene.set->GetFreeBuffer();
    EXPECT_EQ(again, scene.buffer.Get());
    if (again) {
      // Needed only when a buffer came back; the lock it undoes is the one GetFreeBuffer took.
      EXPECT_EQ(again->UnLock(), S_OK);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadClientCalls, testing::ValuesIn(kClientCalls),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(FrameBuffer, AnUnLockThatReleasesTheLastReferenceDestroysItCleanly) {
  auto set = std::make_unique<CJvBufferPoolQvrEx>();
  ASSERT_EQ(set->Initialize(kSmallBuffer, 2, TRUE), S_OK);
  // Kept as a raw pointer on purpose. Each lock carries a reference, so the two locks alone keep
  // the object alive after the set is gone.
  CJvBufferQvr* b = set->GetFreeBuffer();
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->Lock(), S_OK);  // a client's lock beside the camera's
  set.reset();                 // the pool's reference goes
  EXPECT_EQ(b->UnLock(), S_OK);
  EXPECT_EQ(b->UnLock(), S_OK);  // the last reference: under ASan a touch afterwards shows
}

struct InterfaceCase {
  const char* name;
  IID iid;
  int face;  // 0 none, 1 IJv3dBuffer, 2 IJv3dBufferInternal
};

// IUnknown is answered with the IJv3dBuffer face, which gives the object one fixed identity. The
// last row differs from a real id by one bit, so a partial comparison of ids would fail.
const InterfaceCase kInterfaces[] = {
    {"IUnknown", IID_IUnknown, 1},
    {"IJv3dBuffer", platform::IidOf<IJv3dBuffer>(), 1},
    {"IJv3dBufferInternal", platform::IidOf<IJv3dBufferInternal>(), 2},
    {"IJv3dBufferCb", platform::IidOf<IJv3dBufferCb>(), 0},
    {"IClassFactory", IID_IClassFactory, 0},
    {"null IID", IID_NULL, 0},
    {"IJv3dBuffer with one bit changed",
     platform::GuidFromText("F7C74E79-5A14-4365-B4BD-33A434E2AD29"), 0},
};

class BufferInterfaces : public testing::TestWithParam<InterfaceCase> {};

TEST_P(BufferInterfaces, AnswerTheBuffersFacesAndNothingElse) {
  const InterfaceCase& c = GetParam();
  ClientScene scene;
  IJv3dBuffer* face = scene.buffer.Get();
  // Starts non-null, so the check for null proves that a refusal clears the output.
  void* out = &scene;
  const HRESULT hr = face->QueryInterface(c.iid, &out);
  if (c.face == 0) {
    EXPECT_EQ(hr, E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    return;
  }
  ASSERT_EQ(hr, S_OK);
  if (c.face == 1) {
    EXPECT_EQ(out, static_cast<void*>(static_cast<IJv3dBuffer*>(scene.buffer.Get())));
  } else {
    // The two interfaces are separate bases of the buffer and may sit at different addresses, so
    // the pointer is compared with the exact base that was asked for.
    EXPECT_EQ(out, static_cast<void*>(static_cast<IJv3dBufferInternal*>(scene.buffer.Get())));
  }
  // The answer carries a reference of its own.
  EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferInterfaces, testing::ValuesIn(kInterfaces),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(FrameBuffer, TheCamerasHandOutRecordsTheLengthAndTheInternalFaceGivesTheStart) {
  CJvBufferPoolQvrEx set;
  ASSERT_EQ(set.Initialize(kSmallBuffer, 2, TRUE), S_OK);
  CJvBufferQvr* b0 = set.GetFreeBuffer();
  CJvBufferQvr* b1 = set.GetFreeBuffer();
  ASSERT_TRUE(b0 && b1);
  ComPtr<IJv3dBufferInternal> internal;
  // Asks through the public interface, as a client does, and holds its own reference to the
  // internal face until the end of the test.
  ASSERT_EQ(ComPtr<IJv3dBuffer>(b1).As(&internal), S_OK);
  void* data = nullptr;
  int bufId = -1, ctxId = -1, recorded = -1, size = -1;
  ASSERT_EQ(internal->GetBufferData(&data, &bufId, &ctxId, &recorded, &size), S_OK);
  // The recorded length is 0 until HandToCamera sets it to the whole buffer size, header included:
  // 6208 here.
  EXPECT_EQ(recorded, 0);  // not yet handed to the camera
  EXPECT_EQ(internal->Reserved(), 0);
  unsigned char* frame = b1->HandToCamera();
  ASSERT_EQ(internal->GetBufferData(&data, &bufId, &ctxId, &recorded, &size), S_OK);
  EXPECT_EQ(bufId, 1);
  EXPECT_EQ(ctxId, 0);
  EXPECT_EQ(size, static_cast<int>(kSmallBuffer));
  EXPECT_EQ(recorded, static_cast<int>(kSmallBuffer));
  // Buffers of one pool lie back to back, so buffer 1 starts exactly one buffer size after buffer
  // 0. The internal face gives that start, while the camera gets the address behind the header.
  EXPECT_EQ(static_cast<unsigned char*>(data), StartOf(b0) + kSmallBuffer);
  EXPECT_EQ(frame, static_cast<unsigned char*>(data) + nox::kFrameHeaderSize);
  EXPECT_EQ(b0->UnLock(), S_OK);
  EXPECT_EQ(b1->UnLock(), S_OK);
}

}  // namespace
