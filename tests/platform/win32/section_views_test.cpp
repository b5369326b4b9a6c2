// Views of named sections that a process maps for every frame and unmaps again: the process keeps
// them for its next view of the same object, which must never show a section that was made anew
// under the name, nor keep a section's memory once its holders are gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/internal.h"
#include "platform/win32/windows.h"
#include "tests/support/test_support.h"

namespace {

constexpr char16_t kPool[] = u"Global\\TsFramePool";
constexpr DWORD kPoolBytes = 4u << 20;

std::u16string Wide(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Makes section `name` of `bytes` bytes filled with `fill`; null on failure.
HANDLE MakeFilled(const std::u16string& name, DWORD bytes, char fill) {
  HANDLE section =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, name.c_str());
  void* view = section ? MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
  if (!view) return nullptr;
  std::memset(view, fill, bytes);
  UnmapViewOfFile(view);
  return section;
}

// What a client reads of a frame, the way the camera module does it: open, map the whole pool,
// read, unmap, close. 0 when the pool cannot be opened or mapped.
char ReadFrame(const std::u16string& name, DWORD bytes = kPoolBytes) {
  HANDLE section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
  if (!section) return 0;
  auto* view =
      static_cast<const char*>(MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, bytes));
  const char first = view ? view[0] : 0;
  const char last = view ? view[bytes - 1] : 0;
  if (view) UnmapViewOfFile(view);
  CloseHandle(section);
  return first == last ? first : 0;
}

// An observer of a section's file in shared memory: whether its name is still there and whether
// it still holds memory, whoever maps it.
class FileWatch {
 public:
  explicit FileWatch(const std::u16string& name)
      : fd_(::open(platform::detail::NamedObjectPath('s', name).c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return fd_ >= 0; }
  bool Named() const { return Stat().st_nlink > 0; }
  bool HoldsMemory() const { return Stat().st_blocks > 0; }

 private:
  struct stat Stat() const {
    struct stat st {};
    ::fstat(fd_, &st);
    return st;
  }
  int fd_;
};

}  // namespace

// The service's side of a pool: makes section args[0] filled with args[1][0], says "made"; on
// "drop" closes it and says "dropped"; on "remake" makes it anew filled with args[2][0] and says
// "remade"; then waits to be told "exit".
TS_CHILD_MAIN(serve_pool) {
  const std::u16string name = Wide(args.at(0));
  HANDLE pool = MakeFilled(name, kPoolBytes, args.at(1)[0]);
  if (!pool) return 1;
  tstest::child::Signal("made");
  if (!tstest::child::WaitFor("drop")) return 2;
  CloseHandle(pool);
  tstest::child::Signal("dropped");
  if (!tstest::child::WaitFor("remake")) return 3;
  pool = MakeFilled(name, kPoolBytes, args.at(2)[0]);
  if (!pool) return 4;
  tstest::child::Signal("remade");
  tstest::child::WaitFor("exit");
  CloseHandle(pool);
  return 0;
}

// A client that keeps its view: maps section args[0], says "mapped" with it still mapped, and on
// "exit" unmaps, closes and ends.
TS_CHILD_MAIN(keep_view) {
  HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, Wide(args.at(0)).c_str());
  void* view = section ? MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0) : nullptr;
  if (!view) return 1;
  tstest::child::Signal("mapped");
  tstest::child::WaitFor("exit");
  UnmapViewOfFile(view);
  CloseHandle(section);
  return 0;
}

TEST(SectionViews, ASectionMadeAnewUnderItsNameIsMappedAnew) {
  tstest::ChildProcess service("serve_pool", {"Global\\TsFramePool", "a", "b"});
  ASSERT_TRUE(service.WaitForMessage("made"));
  EXPECT_EQ(ReadFrame(kPool), 'a');
  EXPECT_EQ(ReadFrame(kPool), 'a');  // from the view kept since the first frame

  ASSERT_TRUE(service.Send("drop"));
  ASSERT_TRUE(service.WaitForMessage("dropped"));
  SetLastError(0);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, kPool), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(service.Send("remake"));
  ASSERT_TRUE(service.WaitForMessage("remade"));
  EXPECT_EQ(ReadFrame(kPool), 'b');
  EXPECT_EQ(ReadFrame(kPool), 'b');
  ASSERT_TRUE(service.Send("exit"));
  EXPECT_EQ(service.Wait(), 0);
}

TEST(SectionViews, ASectionMadeAnewInThisProcessIsMappedAnew) {
  for (char fill : {'x', 'y', 'z'}) {
    HANDLE pool = MakeFilled(kPool, kPoolBytes, fill);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(ReadFrame(kPool), fill);
    EXPECT_EQ(ReadFrame(kPool), fill);
    CloseHandle(pool);  // the last holder: the name goes
  }
}

TEST(SectionViews, APoolsMemoryGoesWhenTheServiceDropsItAndItsLastClientExits) {
  tstest::ChildProcess service("serve_pool", {"Global\\TsFramePool", "p", "q"});
  ASSERT_TRUE(service.WaitForMessage("made"));
  FileWatch pool(kPool);
  ASSERT_TRUE(pool.open());
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(ReadFrame(kPool), 'p');
  tstest::ChildProcess client("keep_view", {"Global\\TsFramePool"});
  ASSERT_TRUE(client.WaitForMessage("mapped"));

  ASSERT_TRUE(service.Send("drop"));
  ASSERT_TRUE(service.WaitForMessage("dropped"));
  EXPECT_TRUE(pool.Named());  // the client's view holds it, as on Windows
  EXPECT_TRUE(pool.HoldsMemory());
  EXPECT_EQ(ReadFrame(kPool), 'p');

  ASSERT_TRUE(client.Send("exit"));
  EXPECT_EQ(client.Wait(), 0);
  // This process still keeps the view of its last frame: it keeps neither name nor memory.
  EXPECT_FALSE(pool.Named());
  EXPECT_FALSE(pool.HoldsMemory());
  EXPECT_EQ(ReadFrame(kPool), 0);
}

TEST(SectionViews, AHolderKilledWithSigkillIsStillReclaimed) {
  HANDLE made = MakeFilled(kPool, kPoolBytes, 'k');
  ASSERT_NE(made, nullptr);
  FileWatch pool(kPool);
  ASSERT_TRUE(pool.open());
  EXPECT_EQ(ReadFrame(kPool), 'k');
  tstest::ChildProcess client("keep_view", {"Global\\TsFramePool"});
  ASSERT_TRUE(client.WaitForMessage("mapped"));
  CloseHandle(made);  // dropped by its maker while a client maps it
  EXPECT_TRUE(pool.Named());

  client.Kill(SIGKILL);  // no chance to unmap or close
  // The next object made in the root finds the dead pool and removes it, memory and all.
  HANDLE other = CreateEventW(nullptr, TRUE, FALSE, u"Global\\TsSomethingNew");
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(pool.Named());
  EXPECT_FALSE(pool.HoldsMemory());
  EXPECT_EQ(ReadFrame(kPool), 0);
  CloseHandle(other);
}

TEST(SectionViews, ADeadPoolOpenedByNameCountsAsAbsent) {
  tstest::ChildProcess service("serve_pool", {"Global\\TsFramePool", "d", "e"});
  ASSERT_TRUE(service.WaitForMessage("made"));
  FileWatch pool(kPool);
  EXPECT_EQ(ReadFrame(kPool), 'd');
  service.Kill(SIGKILL);
  SetLastError(0);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, kPool), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(pool.HoldsMemory());
}

TEST(SectionViews, AnUnmappedViewIsNoViewForTheCaller) {
  HANDLE pool = MakeFilled(kPool, 65536, 'u');
  ASSERT_NE(pool, nullptr);
  void* view = MapViewOfFile(pool, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(UnmapViewOfFile(view));
  SetLastError(0);
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_FALSE(FlushViewOfFile(view, 0));
  // Two views at once are two views, each unmapped on its own.
  void* a = MapViewOfFile(pool, FILE_MAP_READ, 0, 0, 0);
  void* b = MapViewOfFile(pool, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_TRUE(UnmapViewOfFile(a));
  EXPECT_EQ(static_cast<const char*>(b)[65535], 'u');
  EXPECT_TRUE(UnmapViewOfFile(b));
  CloseHandle(pool);
}

TEST(SectionViews, ACopyOnWriteViewKeepsNoWritesForTheNextView) {
  HANDLE pool = MakeFilled(kPool, 65536, 'c');
  ASSERT_NE(pool, nullptr);
  for (int round = 0; round < 2; ++round) {
    auto* view = static_cast<char*>(MapViewOfFile(pool, FILE_MAP_COPY, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 'c');
    view[0] = 'w';
    EXPECT_TRUE(UnmapViewOfFile(view));
  }
  EXPECT_EQ(ReadFrame(kPool, 65536), 'c');
  CloseHandle(pool);
}

TEST(SectionViews, ThreadsReadingOnePoolFrameByFrameEachSeeIt) {
  HANDLE pool = MakeFilled(kPool, 65536, 't');
  ASSERT_NE(pool, nullptr);
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int frame = 0; frame < 200; ++frame) {
        if (ReadFrame(kPool, 65536) != 't') ++wrong;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  CloseHandle(pool);
  EXPECT_EQ(ReadFrame(kPool, 65536), 0);
}
