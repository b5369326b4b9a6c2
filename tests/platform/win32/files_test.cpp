// File search (wildcards, ".dll" patterns over shared libraries) and mailslots between a server
// and its clients, in one process and across two.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "platform/device/files.h"
#include "platform/win32/windows.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Gathers names in the order the search gives them, so the table below checks order as well as
// content. A failed first call gives an empty list whatever the reason; FindFileErrors tells the
// reasons apart.
std::vector<std::u16string> Find(const std::u16string& pattern) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.emplace_back(data.cFileName);
  } while (FindNextFileW(search, &data));
  // The loop ends on any failure, so the error must show that the names ran out. It is read before
  // FindClose, which could change it.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(search));
  return names;
}

struct FindCase {
  const char* name;
  const char16_t* pattern;
  std::vector<std::u16string> expected;
};

class FindFiles : public testing::TestWithParam<FindCase> {
 protected:
  static void SetUpTestSuite() {
    const std::string folder = platform::TranslatePath(u"C:\\Find");
    fs::create_directories(folder + "/sub");
    // Each name has a part to play: the .so files should be listed as .dll, plain.dll keeps its
    // name, and the .bak file must not match a pattern ending in .wxi. The capital in
    // Libqvrcase.so shows that matching respects case, since libqvr*.dll must not list it.
    for (const char* file : {"libqvrone.so", "libqvrtwo.so", "libother.so", "plain.dll",
                             "a_components.wxi", "b_components.wxi.bak", "Libqvrcase.so"}) {
      std::ofstream(folder + "/" + file) << "x";
    }
  }
};

TEST_P(FindFiles, Lists) { EXPECT_EQ(Find(GetParam().pattern), GetParam().expected); }

// Expected lists are in code unit order, so Libqvrcase.dll comes before libother.dll: 'L' is 0x4C
// and 'l' is 0x6C.
INSTANTIATE_TEST_SUITE_P(
    Table, FindFiles,
    testing::Values(FindCase{"DllPatternMatchesSharedLibraries",
                             u"C:\\Find\\libqvr*.dll",
                             {u"libqvrone.dll", u"libqvrtwo.dll"}},
                    FindCase{"AllDlls",
                             u"C:\\Find\\*.dll",
                             {u"Libqvrcase.dll", u"libother.dll", u"libqvrone.dll",
                              u"libqvrtwo.dll", u"plain.dll"}},
                    FindCase{"SuffixPattern", u"C:\\Find\\*_components.wxi", {u"a_components.wxi"}},
                    FindCase{"QuestionMark", u"C:\\Find\\libqvr?ne.dll", {u"libqvrone.dll"}},
                    FindCase{"Folder", u"C:\\Find\\su*", {u"sub"}},
                    FindCase{"NothingMatches", u"C:\\Find\\*.xyz", {}},
                    FindCase{"MissingFolder", u"C:\\Nowhere\\*.dll", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindFileErrors, SayWhatIsMissing) {
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(u"C:\\Nowhere\\*.dll", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  fs::create_directories(platform::TranslatePath(u"C:\\Empty"));
  // The folder exists but is empty, so even * finds nothing: no "." or ".." entry is expected. The
  // error differs from that of a missing folder.
  EXPECT_EQ(FindFirstFileW(u"C:\\Empty\\*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(nullptr, &data), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FindNextFileW(nullptr, &data));
}

// The tests and the child process share this one name, so a test must close its server before the
// next can create the slot.
constexpr const char16_t* kSlot = u"\\\\.\\mailslot\\someone\\pnt_mailslot";

// OPEN_EXISTING makes the open fail when no server has created the slot, which the tests use to
// see whether one is there.
HANDLE OpenClient() {
  return CreateFileW(kSlot, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Mailslot, ClientNeedsAServer) {
  EXPECT_EQ(OpenClient(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Mailslot, MessagesArriveWholeAndInOrder) {
  // The third argument is the read timeout; with 0, reading an empty slot fails at once with
  // ERROR_SEM_TIMEOUT instead of waiting.
  HANDLE server = CreateMailslotW(kSlot, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateMailslotW(kSlot, 0, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE client = OpenClient();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(client, "first", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  ASSERT_TRUE(WriteFile(client, "second!", 7, &written, nullptr));
  DWORD next = 0, count = 0;
  ASSERT_TRUE(GetMailslotInfo(server, nullptr, &next, &count, nullptr));
  // The size is that of the next message alone, 5, not the 12 bytes waiting in both.
  EXPECT_EQ(next, 5u);
  char small[3];
  DWORD read = 0;
  // Three bytes cannot hold the five of "first". The failed read must leave the message in place,
  // as the next read gets it whole.
  EXPECT_FALSE(ReadFile(server, small, sizeof(small), &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char buffer[64];
  ASSERT_TRUE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "first");
  ASSERT_TRUE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "second!");
  EXPECT_FALSE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  EXPECT_FALSE(ReadFile(client, buffer, sizeof(buffer), &read, nullptr));  // clients only write
  CloseHandle(server);
  // A client opened earlier does not keep the slot alive: once the server closes, writes fail and
  // the name can't be opened.
  EXPECT_FALSE(WriteFile(client, "late", 4, &written, nullptr));
  CloseHandle(client);
  EXPECT_EQ(OpenClient(), INVALID_HANDLE_VALUE);
}

TEST(Mailslot, FolderIsPrivate) {
  HANDLE server = CreateMailslotW(kSlot, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  struct stat st {};
  ASSERT_EQ(stat((platform::SystemRoot() + "/.mailslots").c_str(), &st), 0);
  // The mask 077 keeps the group and other bits, so 0700 passes and 0750 would leave 050.
  EXPECT_EQ(st.st_mode & 077, 0u);
  CloseHandle(server);
}

// Exit code 2 means the slot could not be opened, 3 that the write failed.
TS_CHILD_MAIN(mailslot_writer) {
  HANDLE client = OpenClient();
  if (client == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  return WriteFile(client, "from the child", 14, &written, nullptr) ? 0 : 3;
}

TEST(Mailslot, CarriesMessagesBetweenProcesses) {
  // The server must exist before the child starts, or the child's open fails and it exits with 2.
  HANDLE server = CreateMailslotW(kSlot, 0, 5000, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  tstest::ChildProcess child("mailslot_writer");
  // The writer has exited before the read, so the slot must keep a message whose sender is gone.
  EXPECT_EQ(child.WaitFor(10000), std::optional<int>(0));
  char buffer[64];
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "from the child");
  CloseHandle(server);
}

TEST(ThreadErrorMode, IsKeptPerThreadAndGivenBack) {
  // Starts at a value the call must overwrite, so the 0 below is known to come from it.
  DWORD old = 99;
  ASSERT_TRUE(SetThreadErrorMode(SEM_FAILCRITICALERRORS, &old));
  EXPECT_EQ(old, 0u);
  // A refused mode must leave the one set before in force.
  EXPECT_FALSE(SetThreadErrorMode(0x4, nullptr));
  EXPECT_EQ(GetThreadErrorMode(), SEM_FAILCRITICALERRORS);
  ASSERT_TRUE(SetThreadErrorMode(old, nullptr));
  EXPECT_EQ(GetThreadErrorMode(), 0u);
}

TEST(UserName, FitsOrSaysHowMuchItNeeds) {
  DWORD size = 0;
  EXPECT_FALSE(GetUserNameW(nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The needed size counts the null, so more than 1 means a name of at least one character.
  ASSERT_GT(size, 1u);
  std::u16string name(size, u'\0');
  DWORD given = size;
  ASSERT_TRUE(GetUserNameW(name.data(), &given));
  EXPECT_EQ(given, size);
  EXPECT_EQ(name[size - 1], u'\0');
}

}  // namespace
