// The launch permission of a COM application id, read back entry by entry after each run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/msi/wcautil.h"
#include "platform/registry/winreg.h"
#include "platform/security/accesscontrol.h"
#include "platform/win32/sysinfo.h"
#include "tests/installer/qvrsdkCA2/action_fixture.h"

// Runs AllowLaunchFromLocalSystemCA against the LaunchPermission value of an AppID key and checks
// the access list it leaves there. Entry lists are built into self-relative descriptors and stored
// before the run; afterwards the value is decoded into the same entry form, so input and
// expectation read alike. A successful run must end the list with an allow entry for the service
// account. Runs that fail are checked by return code and log line, and a corrupt value must stay
// byte for byte as it was.
extern "C" UINT AllowLaunchFromLocalSystemCA(MSIHANDLE install);

namespace {

constexpr char16_t kId[] = u"{8A2E1F11-4C3B-4F0A-9D55-0123456789AB}";
const std::u16string kKey = std::u16string(u"APPID\\") + kId;

// An access entry in comparable form, with the SID as text so that no pointer into a descriptor is
// kept. The header's flags are not part of the comparison.
struct Entry {
  BYTE type;  // ACCESS_ALLOWED_ACE_TYPE or ACCESS_DENIED_ACE_TYPE
  DWORD mask;
  std::string sid;  // "S-1-..."
  bool operator==(const Entry&) const = default;
};
// Lets GoogleTest print entries readably when lists differ. std::hex sticks to the stream, so it
// is set back to decimal at the end.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << (e.type == ACCESS_ALLOWED_ACE_TYPE ? "allow " : "deny ") << e.sid << " 0x"
             << std::hex << e.mask << std::dec;
}

// S-1-5-19 is the account whose entries the action drops and appends. S-1-5-18 appears only in the
// default list that a new id receives.
const std::string kSystem = "S-1-5-18", kAdmins = "S-1-5-32-544", kInteractive = "S-1-5-4",
                  kLocalService = "S-1-5-19", kEveryone = "S-1-1-0";

// The conversion allocates the SID with LocalAlloc; it is copied into a vector and freed here, so
// callers own plain bytes.
std::vector<BYTE> Sid(const std::string& text) {
  PSID sid = nullptr;
  const std::u16string wide = platform::Utf8ToUtf16(text);
  EXPECT_TRUE(ConvertStringSidToSidW(wide.c_str(), &sid));
  std::vector<BYTE> bytes(static_cast<const BYTE*>(sid),
                          static_cast<const BYTE*>(sid) + GetLengthSid(sid));
  LocalFree(sid);
  return bytes;
}

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  // "?" equals no expected SID, so a failed conversion shows up as a differing entry.
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  const std::string out = platform::Utf16ToUtf8(text);
  LocalFree(text);
  return out;
}

// A self-relative descriptor owned by Administrators with these entries.
std::vector<BYTE> Descriptor(const std::vector<Entry>& entries) {
  // 32-bit units give the alignment an ACL needs; 256 of them are the 1024 bytes passed to
  // InitializeAcl.
  std::vector<uint32_t> acl(256, 0);
  auto* list = reinterpret_cast<PACL>(acl.data());
  EXPECT_TRUE(InitializeAcl(list, 1024, ACL_REVISION));
  std::vector<std::vector<BYTE>> sids;
  for (const Entry& e : entries) {
    sids.push_back(Sid(e.sid));
    if (e.type == ACCESS_ALLOWED_ACE_TYPE) {
      EXPECT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, e.mask, sids.back().data()));
    } else {
      EXPECT_TRUE(AddAccessDeniedAce(list, ACL_REVISION, e.mask, sids.back().data()));
    }
  }
  std::vector<BYTE> owner = Sid(kAdmins);
  // This absolute descriptor only points at the owner and the list, so both must stay alive until
  // MakeSelfRelativeSD has copied them into one block.
  SECURITY_DESCRIPTOR sd{};
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorOwner(&sd, owner.data(), FALSE);
  SetSecurityDescriptorGroup(&sd, owner.data(), FALSE);
  SetSecurityDescriptorDacl(&sd, TRUE, list, FALSE);
  DWORD size = 0;
  // With no buffer the call fails and only reports the size needed. That is rounded up to whole
  // 32-bit units (49 bytes would take 13), and the result is cut back to the exact size below.
  MakeSelfRelativeSD(&sd, nullptr, &size);
  std::vector<uint32_t> relative((size + 3) / 4);
  EXPECT_TRUE(MakeSelfRelativeSD(&sd, relative.data(), &size));
  const BYTE* bytes = reinterpret_cast<const BYTE*>(relative.data());
  return std::vector<BYTE>(bytes, bytes + size);
}

// Returns void because ASSERT_EQ needs it. A failed assertion leaves only this function; the
// calling test goes on.
void StorePermission(const std::vector<BYTE>& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, u"LaunchPermission", 0, REG_BINARY, bytes.data(),
                 static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
}

std::vector<BYTE> StoredBytes() {
  std::vector<BYTE> bytes(4096);
  DWORD size = static_cast<DWORD>(bytes.size());
  // A missing value, or one over 4096 bytes, gives an empty vector.
  if (RegGetValueW(HKEY_CLASSES_ROOT, kKey.c_str(), u"LaunchPermission", RRF_RT_REG_BINARY, nullptr,
                   bytes.data(), &size) != ERROR_SUCCESS) {
    return {};
  }
  bytes.resize(size);
  return bytes;
}

// The stored descriptor's owner, group and entries.
struct Stored {
  std::string owner, group;
  std::vector<Entry> entries;
};
Stored Read() {
  Stored out;
  std::vector<BYTE> bytes = StoredBytes();
  // A byte vector promises no alignment, so the value is copied into 32-bit units before the
  // security functions read it.
  std::vector<uint32_t> aligned((bytes.size() + 3) / 4);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  // A missing or invalid descriptor yields an empty result, which then fails the owner check
  // instead of being parsed.
  if (bytes.empty() || !platform::ValidSelfRelative(aligned.data(), bytes.size())) return out;
  PSECURITY_DESCRIPTOR sd = aligned.data();
  PSID owner = nullptr, group = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  GetSecurityDescriptorOwner(sd, &owner, &defaulted);
  GetSecurityDescriptorGroup(sd, &group, &defaulted);
  out.owner = owner ? SidText(owner) : "";
  out.group = group ? SidText(group) : "";
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  // A null list yields no entries, just as an empty one does.
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(dacl, i, &ace);
    // Allowed and denied entries share one layout, header, mask and then the SID from SidStart on,
    // so this cast serves both types.
    auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    out.entries.push_back({entry->Header.AceType, entry->Mask, SidText(&entry->SidStart)});
  }
  return out;
}

catest::ActionRun Allow(const std::u16string& id) {
  return catest::Run(AllowLaunchFromLocalSystemCA, {{u"CustomActionData", id}});
}

constexpr BYTE A = ACCESS_ALLOWED_ACE_TYPE;
constexpr BYTE D = ACCESS_DENIED_ACE_TYPE;

// after is compared in order, so an entry in the wrong place fails like a wrong mask.
struct Case {
  const char* name;
  std::vector<Entry> before;  // empty: no key at all
  std::vector<Entry> after;
};

class LaunchPermission : public testing::TestWithParam<Case> {};

TEST_P(LaunchPermission, DropsRelaxesAndAppendsTheServiceAccount) {
  if (!GetParam().before.empty()) StorePermission(Descriptor(GetParam().before));
  const catest::ActionRun run = Allow(kId);
  EXPECT_EQ(run.result, 0u) << run.Text();
  const Stored stored = Read();
  // Holds for the seeded descriptors and also for the default one that a new id receives.
  EXPECT_EQ(stored.owner, kAdmins);
  EXPECT_EQ(stored.group, kAdmins);
  EXPECT_EQ(stored.entries, GetParam().after);
  EXPECT_TRUE(run.Logged("AllowLaunchFromLocalSystem:  AllowLaunchFromLocalSystem success..."));
}

// Bit 0 is execute and 0x1E the finer rights. Without bit 0 the finer rights are cleared, so 0x1E
// becomes 0; with it they are all added, so 0x21 becomes 0x3F. A deny mask of 0x10000 first gains
// bit 0, then the rest: 0x1001F. Of the account's allow entries, 0x10000 has no launch bit and
// stays, while 0x3 is dropped and replaced by the appended 0x1F.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, LaunchPermission,
    testing::Values(Case{"NewIdGetsTheDefaultAndTheAccount",
                         {},
                         {{A, 0x1F, kSystem},
                          {A, 0x1F, kAdmins},
                          {A, 0x1F, kInteractive},
                          {A, 0x1F, kLocalService}}},
                    Case{"AnAllowEntryMovesToTheEnd",
                         {{A, 0x1F, kLocalService}, {A, 0x1F, kEveryone}},
                         {{A, 0x1F, kEveryone}, {A, 0x1F, kLocalService}}},
                    Case{"AllowEntriesWithoutLaunchRightsStay",
                         {{A, 0x10000, kLocalService}, {A, 0x3, kLocalService}},
                         {{A, 0x10000, kLocalService}, {A, 0x1F, kLocalService}}},
                    // Deny masks: 1 alone goes, 0x1F stays, 0x20 keeps 0x20, rights above the low
                    // 16 bits gain execute (and so the finer rights).
                    Case{"DenyMasks",
                         {{D, 0x1, kLocalService},
                          {D, 0x1F, kLocalService},
                          {D, 0x20, kLocalService},
                          {D, 0x10000, kLocalService},
                          {D, 0x1, kEveryone}},
                         {{D, 0x1F, kLocalService},
                          {D, 0x20, kLocalService},
                          {D, 0x1001F, kLocalService},
                          {D, 0x1F, kEveryone},
                          {A, 0x1F, kLocalService}}},
                    Case{"FinerRightsWithoutExecuteAreCleared",
                         {{A, 0x1E, kEveryone}, {A, 0x21, kInteractive}},
                         {{A, 0x0, kEveryone}, {A, 0x3F, kInteractive}, {A, 0x1F, kLocalService}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchPermissionIds, WithAndWithoutBracesAddressTheSameKey) {
  ASSERT_EQ(Allow(u"8A2E1F11-4C3B-4F0A-9D55-0123456789AB").result, 0u);
  ASSERT_EQ(Allow(kId).result, 0u);
  // The second run moved the account's entry to the end again: still one entry for it.
  const Stored stored = Read();
  // Three default entries and the account's own.
  ASSERT_EQ(stored.entries.size(), 4u);
  EXPECT_EQ(stored.entries.back(), (Entry{A, 0x1F, kLocalService}));
}

TEST(LaunchPermissionIds, BeforeWindows6MasksAreWrittenAsComputed) {
  // Must come before the run. Below version 6 the finer rights are not adjusted: 0x1E stays
  // instead of becoming 0, and the appended entry has only bit 0 instead of 0x1F.
  ASSERT_TRUE(platform::SetReportedWindowsVersion({5, 1, 2600}));
  StorePermission(Descriptor({{D, 0x20, kLocalService}, {A, 0x1E, kEveryone}}));
  ASSERT_EQ(Allow(kId).result, 0u);
  EXPECT_EQ(Read().entries,
            (std::vector<Entry>{
                {D, 0x20, kLocalService}, {A, 0x1E, kEveryone}, {A, 0x1, kLocalService}}));
}

// An id with the code and the log part its run must give. A result of 0 is allowed too, for the
// longest id that still succeeds.
struct BadCase {
  const char* name;
  std::u16string id;
  UINT result;
  const char* line;
};

class LaunchPermissionFailures : public testing::TestWithParam<BadCase> {};

TEST_P(LaunchPermissionFailures, EndWithTheirCode) {
  const catest::ActionRun run = Allow(GetParam().id);
  EXPECT_EQ(run.result, GetParam().result) << run.Text();
  EXPECT_EQ(run.Count(GetParam().line), 1u) << run.Text();
}

// 247 characters make 7 + 247 + 1 = 255, the longest key text accepted. One more fails with
// ERROR_INVALID_PARAMETER (87), which appears only in the log; the action itself returns
// 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Ids, LaunchPermissionFailures,
    testing::Values(
        BadCase{"DataOf259Characters", std::u16string(259, u'A'), 34u,
                "Error 0x22: AllowLaunchFromLocalSystem failed"},
        // "APPID\{" and "}" around 248 characters make 256: no key text over 255 is formed.
        BadCase{"KeyTextOver255", std::u16string(248, u'A'), 0xFFFFFFFFu,
                "Error 0xffffffff: ChangeAppIDLaunchAndActivateACL failed with WIN32 Error: 87"},
        BadCase{"KeyTextOf255", std::u16string(247, u'A'), 0u,
                "AllowLaunchFromLocalSystem success..."}),
    [](const auto& info) { return std::string(info.param.name); });

// Stored bytes that are no whole descriptor: the pass fails with the descriptor error and the
// value stays as it was.
class LaunchPermissionBadBytes : public testing::TestWithParam<int> {};

TEST_P(LaunchPermissionBadBytes, FailWithoutReadingPastTheValue) {
  // Uncorrupted, this list would be rewritten, as the account's entry would be dropped and
  // appended anew. Unchanged bytes at the end therefore show that nothing was written.
  std::vector<BYTE> bytes = Descriptor({{A, 0x1F, kEveryone}, {A, 0x1F, kLocalService}});
  switch (GetParam()) {
    case 0:
      bytes.resize(bytes.size() - 1);
      break;  // cut short
    case 1:
      // A self-relative header takes 20 bytes, so this cuts into its offsets.
      bytes.resize(12);
      break;  // a header cut short
    case 2:
      bytes[0] = 7;
      break;  // revision
    case 3:
      // Bytes 16 to 19 hold the list's offset, low byte first. 0xF0 is 240, while the whole
      // descriptor has 20 + 16 + 16 + 48 = 100 bytes.
      bytes[16] = 0xF0;
      break;   // DACL offset past the end
    case 4: {  // an entry's size past the list
      uint32_t dacl;
      std::memcpy(&dacl, bytes.data() + 16, 4);
      // 8 skips the list's header and 2 more reach the low byte of the first entry's size: 240 in
      // a list of 8 + 20 + 20 = 48 bytes.
      bytes[dacl + 8 + 2] = 0xF0;
      break;
    }
  }
  StorePermission(bytes);
  const catest::ActionRun run = Allow(kId);
  EXPECT_EQ(run.result, 0xFFFFFFFFu);
  // 1338 is ERROR_INVALID_SECURITY_DESCR, the same for each corruption.
  EXPECT_EQ(run.Count("WIN32 Error: 1338"), 1u) << run.Text();
  EXPECT_EQ(StoredBytes(), bytes);
}

// The end is exclusive: 0 to 4, one for each case of the switch. A new case needs a larger range
// to run.
INSTANTIATE_TEST_SUITE_P(Corruptions, LaunchPermissionBadBytes, testing::Range(0, 5));

}  // namespace
