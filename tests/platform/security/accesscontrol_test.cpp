// SIDs and their texts and names, access lists, descriptors in both forms, explicit entries and
// the access check over users and the camera group.
#include "platform/security/accesscontrol.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/strings.h"
#include "platform/win32/sysinfo.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The SID is copied out of the block the conversion allocates, so the length must be read and the
// bytes copied before LocalFree. A text that does not convert records a failure and yields an
// empty vector, so a caller that expects a SID sees a second mismatch instead of a stray pointer.
Bytes SidOf(const std::u16string& text) {
  PSID sid = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidW(text.c_str(), &sid)) << platform::Utf16ToUtf8(text);
  if (!sid) return {};
  const auto* p = static_cast<const uint8_t*>(sid);
  Bytes out(p, p + GetLengthSid(sid));
  LocalFree(sid);
  return out;
}

// A SID that cannot be printed comes back as the text "<invalid>" without a failure of its own.
// The caller's comparison then fails and shows that text in place of the expected SID.
std::string TextOf(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "<invalid>";
  std::string out = platform::Utf16ToUtf8(text);
  LocalFree(text);
  return out;
}

// One entry as the tests compare it.
struct Entry {
  BYTE type;
  std::string sid;
  DWORD mask;
  // Comparing whole entries lets EXPECT_EQ compare vectors of them, so the order of the list is
  // tested together with its contents.
  bool operator==(const Entry&) const = default;
};

// Reads the list back through GetAclInformation and GetAce instead of from raw bytes. The result
// holds its own copies of type, mask and SID text, so it stays usable after the list is changed or
// freed.
std::vector<Entry> EntriesOf(PACL acl) {
  std::vector<Entry> out;
  ACL_SIZE_INFORMATION info{};
  EXPECT_TRUE(GetAclInformation(acl, &info, sizeof info, AclSizeInformation));
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    EXPECT_TRUE(GetAce(acl, i, &ace));
    // Denied entries are read through the allowed type as well: both have the same layout of
    // header, mask and SID, and the type is taken from the header.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    out.push_back({allowed->Header.AceType, TextOf(&allowed->SidStart), allowed->Mask});
  }
  return out;
}

// gtest uses this operator to print entries when a comparison fails. The stream goes back to
// decimal at the end because the hex setting would otherwise stay on for whatever is printed next.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << (e.type == ACCESS_DENIED_ACE_TYPE ? "deny " : "allow ") << e.sid << " 0x" << std::hex
            << e.mask << std::dec;
}

// An ACL built from entries, in a buffer the test owns.
Bytes MakeAcl(const std::vector<Entry>& entries, DWORD room = 512) {
  // The list lives inside this buffer and its declared size is the whole room, not the bytes in
  // use. With the default, a list with one 20-byte entry uses 28 of 512 bytes, and the rest stays
  // zero.
  Bytes buffer(room);
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  EXPECT_TRUE(InitializeAcl(acl, room, ACL_REVISION));
  // Entries are appended in the order given, with no sorting of denials to the front. The access
  // check cases rely on this to place a denial behind a grant.
  for (const Entry& e : entries) {
    Bytes sid = SidOf(platform::Utf8ToUtf16(e.sid));
    if (e.type == ACCESS_DENIED_ACE_TYPE) {
      EXPECT_TRUE(AddAccessDeniedAce(acl, ACL_REVISION, e.mask, sid.data()));
    } else {
      EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, e.mask, sid.data()));
    }
  }
  return buffer;
}

// Short forms of the two entry types for the case tables. They are the values found in an entry's
// header, so expected lists compare directly with what EntriesOf returns.
constexpr BYTE A = ACCESS_ALLOWED_ACE_TYPE;
constexpr BYTE D = ACCESS_DENIED_ACE_TYPE;

// ---- SID texts ----

struct SidText {
  const char16_t* text;
  // What printing the parsed SID must give. It differs from the input for the two-letter aliases:
  // "WD" goes in and "S-1-1-0" comes out.
  const char* canonical;
  // Revision, number of sub-authorities, six authority bytes with the highest first, then four
  // bytes per sub-authority with the lowest first. So 544, which is 0x220, ends the Administrators
  // SID as 20 02 00 00.
  Bytes bytes;
};

class SidTexts : public ::testing::TestWithParam<SidText> {};

TEST_P(SidTexts, ParseToTheirBinaryFormAndPrintBack) {
  const Bytes sid = SidOf(GetParam().text);
  EXPECT_EQ(sid, GetParam().bytes);
  EXPECT_EQ(TextOf(const_cast<uint8_t*>(sid.data())), GetParam().canonical);
}

// The cases include the edges of the format: a SID without sub-authorities is 8 bytes long,
// 4294967295 is the largest sub-authority, and an authority that needs more than 32 bits is
// written in hex both ways.
INSTANTIATE_TEST_SUITE_P(
    Cases, SidTexts,
    ::testing::Values(
        SidText{u"S-1-1-0", "S-1-1-0", {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        SidText{u"WD", "S-1-1-0", {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        SidText{u"S-1-5-32-544",
                "S-1-5-32-544",
                {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0}},
        SidText{u"BA", "S-1-5-32-544", {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0}},
        SidText{u"LS", "S-1-5-19", {1, 1, 0, 0, 0, 0, 0, 5, 19, 0, 0, 0}},
        SidText{u"S-1-22-1-4294967295",
                "S-1-22-1-4294967295",
                {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        SidText{u"S-1-0", "S-1-0", {1, 0, 0, 0, 0, 0, 0, 0}},
        SidText{u"S-1-0x123456789ABC-7",
                "S-1-0x123456789ABC-7",
                {1, 1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 7, 0, 0, 0}}));

class BadSidTexts : public ::testing::TestWithParam<const char16_t*> {};

TEST_P(BadSidTexts, AreRefusedAsInvalidSids) {
  // A marker value that no conversion would return. Finding it unchanged at the end shows that a
  // refused text leaves the output pointer alone.
  PSID sid = reinterpret_cast<PSID>(1);
  // Clears an error left by an earlier call, so the code checked below must come from this
  // conversion.
  SetLastError(0);
  EXPECT_FALSE(ConvertStringSidToSidW(GetParam(), &sid));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
  EXPECT_EQ(sid, reinterpret_cast<PSID>(1));
}

// Several texts lie one step past a limit: 281474976710656 is 2^48 and does not fit the six
// authority bytes, 4294967296 is 2^32 and does not fit a sub-authority, and the long text has 16
// sub-authorities where 15 are allowed. Aliases are matched with regard to case, so "wd" fails,
// and a leading space is not skipped.
INSTANTIATE_TEST_SUITE_P(Cases, BadSidTexts,
                         ::testing::Values(u"", u"S", u"S-", u"S-1", u"S-2-1-0", u"S-1--0",
                                           u"S-1-1-", u"S-1-1-x", u"S-1-1--1",
                                           u"S-1-281474976710656-0", u"S-1-5-4294967296",
                                           u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",
                                           u"X-1-1-0", u"wd", u" S-1-1-0"));

TEST(Sids, AllocatedEveryoneEqualsItsTextAndBadArgumentsAreRefused) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ASSERT_TRUE(
      AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  Bytes text = SidOf(u"S-1-1-0");
  EXPECT_TRUE(EqualSid(everyone, text.data()));
  Bytes admins = SidOf(u"S-1-5-32-544");
  EXPECT_FALSE(EqualSid(everyone, admins.data()));
  Bytes copy(GetLengthSid(everyone));
  // The SID is 12 bytes long, so a room of 11 must be refused; the exact size is accepted two
  // lines on.
  EXPECT_FALSE(CopySid(static_cast<DWORD>(copy.size() - 1), copy.data(), everyone));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(CopySid(static_cast<DWORD>(copy.size()), copy.data(), everyone));
  EXPECT_EQ(copy, text);
  // A SID from AllocateAndInitializeSid is given back with FreeSid, while those from
  // ConvertStringSidToSidW go to LocalFree.
  FreeSid(everyone);

  PSID none = nullptr;
  // The call takes one to eight sub-authorities, so 0 and 9 lie just outside the range. The third
  // call has a valid count but no authority.
  EXPECT_FALSE(AllocateAndInitializeSid(&world, 0, 0, 0, 0, 0, 0, 0, 0, 0, &none));
  EXPECT_FALSE(AllocateAndInitializeSid(&world, 9, 0, 0, 0, 0, 0, 0, 0, 0, &none));
  EXPECT_FALSE(AllocateAndInitializeSid(nullptr, 1, 0, 0, 0, 0, 0, 0, 0, 0, &none));
  Bytes broken = text;
  broken[1] = 16;  // more sub-authorities than a SID may have
  EXPECT_FALSE(IsValidSid(broken.data()));
  // An invalid SID has length 0 here, so a caller that sizes a copy by it gets an empty buffer
  // instead of one based on a bad count.
  EXPECT_EQ(GetLengthSid(broken.data()), 0u);
  broken = text;
  broken[0] = 2;
  EXPECT_FALSE(IsValidSid(broken.data()));
  // Comparing the broken SID with itself shows that validity is checked first: equal bytes alone
  // are not enough.
  EXPECT_FALSE(EqualSid(broken.data(), broken.data()));
}

// ---- Account names ----

struct AccountName {
  const char16_t* name;
  const char* sid;
  SID_NAME_USE use;
};

class AccountNames : public ::testing::TestWithParam<AccountName> {};

// Uses the usual two calls: the first passes no buffers and must fail while filling in both sizes,
// the second passes buffers of just those sizes. The first steps are ASSERTs because the buffers
// below depend on the sizes.
TEST_P(AccountNames, ResolveWithoutRegardToCaseAfterTheSizeQuery) {
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use{};
  SetLastError(0);
  ASSERT_FALSE(
      LookupAccountNameW(nullptr, GetParam().name, nullptr, &sidSize, nullptr, &domainSize, &use));
  ASSERT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  Bytes sid(sidSize);
  std::u16string domain(domainSize, u'\0');
  // The machine name is empty here and null in the size query; both stand for the local machine.
  ASSERT_TRUE(LookupAccountNameW(u"", GetParam().name, sid.data(), &sidSize, domain.data(),
                                 &domainSize, &use));
  EXPECT_EQ(TextOf(sid.data()), GetParam().sid);
  EXPECT_EQ(use, GetParam().use);
  // The size is an in and out value, so this index is what the second call left there, and the
  // terminator must be found at it.
  EXPECT_EQ(domain[domainSize], u'\0');
}

// The names cover changed case and two spellings of one account: "LocalService" and "local
// service" both give S-1-5-19. The last case is a Unix user, whose SID is S-1-22-1 followed by the
// user id, here 0 for root.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountNames,
    ::testing::Values(AccountName{u"Everyone", "S-1-1-0", SidTypeWellKnownGroup},
                      AccountName{u"everyone", "S-1-1-0", SidTypeWellKnownGroup},
                      AccountName{u"ADMINISTRATORS", "S-1-5-32-544", SidTypeAlias},
                      AccountName{u"Power Users", "S-1-5-32-547", SidTypeAlias},
                      AccountName{u"System", "S-1-5-18", SidTypeWellKnownGroup},
                      AccountName{u"Self", "S-1-5-10", SidTypeWellKnownGroup},
                      AccountName{u"Anonymous", "S-1-5-7", SidTypeWellKnownGroup},
                      AccountName{u"Interactive", "S-1-5-4", SidTypeWellKnownGroup},
                      AccountName{u"LocalService", "S-1-5-19", SidTypeWellKnownGroup},
                      AccountName{u"local service", "S-1-5-19", SidTypeWellKnownGroup},
                      AccountName{u"root", "S-1-22-1-0", SidTypeUser}),
    [](const auto& info) {
      // gtest requires distinct names within a suite. The index keeps them apart even where two
      // account names lead to the same readable text.
      return tstest::ReadableName(platform::Utf16ToUtf8(info.param.name)) +
             std::to_string(info.index);
    });

TEST(AccountNames, UnknownNamesAndOtherMachinesAreNotMapped) {
  // The last name has a trailing space, which is not trimmed, so it does not match Everyone.
  for (const char16_t* name : {u"", u"no such account here", u"Everyone "}) {
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use{};
    EXPECT_FALSE(LookupAccountNameW(nullptr, name, nullptr, &sidSize, nullptr, &domainSize, &use));
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED) << platform::Utf16ToUtf8(name);
  }
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use{};
  // Everyone resolves on the local machine, so the machine name alone causes this refusal.
  EXPECT_FALSE(LookupAccountNameW(u"othermachine", u"Everyone", nullptr, &sidSize, nullptr,
                                  &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
  // A missing size pointer is a bad argument and not an unknown account, hence a different error
  // although the name is known.
  EXPECT_FALSE(
      LookupAccountNameW(nullptr, u"Everyone", nullptr, nullptr, nullptr, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---- Access lists ----

TEST(Acls, MalformedListsAreRefusedByEveryReader) {
  // One valid entry gives the offsets used below: the list header takes bytes 0 to 7, the entry
  // starts at 8 with its size at 8 + 2, and its SID starts at 8 + 8.
  Bytes good = MakeAcl({{A, "S-1-1-0", 1}});
  ASSERT_TRUE(IsValidAcl(reinterpret_cast<PACL>(good.data())));
  struct Damage {
    const char* what;
    // Offset of the single byte to overwrite. Sizes are stored lowest byte first, so 0x10 at 8 + 3
    // turns the entry size 20 (0x0014) into 0x1014, or 4116, far past the 512-byte list. Likewise,
    // clearing byte 3 turns the list size 512 into 0.
    size_t at;
    uint8_t value;
  };
  const Damage damages[] = {
      {"unknown revision", 0, 3},
      {"size below the header", 3, 0},
      {"entry size zero", 8 + 2, 0},
      {"entry size not a multiple of four", 8 + 2, 21},
      {"entry beyond the list", 8 + 3, 0x10},
      {"more entries than the list holds", 4, 2},
      {"SID count beyond the entry", 8 + 9, 5},
      {"SID of a bad revision", 8 + 8, 9},
  };
  for (const Damage& d : damages) {
    // Starts from a fresh copy, so a case carries one damage and not those of the cases before it.
    Bytes bad = good;
    bad[d.at] = d.value;
    auto* acl = reinterpret_cast<PACL>(bad.data());
    EXPECT_FALSE(IsValidAcl(acl)) << d.what;
    void* ace = nullptr;
    EXPECT_FALSE(GetAce(acl, 0, &ace)) << d.what;
    EXPECT_FALSE(DeleteAce(acl, 0)) << d.what;
    Bytes sid = SidOf(u"WD");
    EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, 1, sid.data())) << d.what;
    PACL made = nullptr;
    // No entries are merged, yet the old list is still examined. This function returns its error
    // directly instead of through GetLastError.
    EXPECT_EQ(SetEntriesInAclW(0, nullptr, acl, &made), ERROR_INVALID_ACL) << d.what;
  }
}

TEST(Acls, EntriesAreAddedFoundAndDeletedWithinTheListsRoom) {
  Bytes sid = SidOf(u"S-1-5-19");
  // Room for the header and exactly one entry of a one-sub-authority SID (8 + 12).
  Bytes buffer(28);
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  ASSERT_TRUE(InitializeAcl(acl, 28, ACL_REVISION));
  EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0x1F, sid.data()));
  // The list is full after the first entry. The checks that follow show that the refused entry
  // left nothing behind: one entry, 28 bytes in use, none free.
  EXPECT_FALSE(AddAccessDeniedAce(acl, ACL_REVISION, 1, sid.data()));
  EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);
  EXPECT_EQ(EntriesOf(acl), (std::vector<Entry>{{A, "S-1-5-19", 0x1F}}));
  ACL_SIZE_INFORMATION info{};
  ASSERT_TRUE(GetAclInformation(acl, &info, sizeof info, AclSizeInformation));
  EXPECT_EQ(info.AclBytesInUse, 28u);
  EXPECT_EQ(info.AclBytesFree, 0u);
  void* ace = nullptr;
  EXPECT_FALSE(GetAce(acl, 1, &ace));
  EXPECT_TRUE(DeleteAce(acl, 0));
  EXPECT_TRUE(EntriesOf(acl).empty());
  // Index 0 was valid a moment ago, but the list is now empty, so there is nothing to delete.
  EXPECT_FALSE(DeleteAce(acl, 0));
  // One byte less than the 8-byte list header. The next call has enough room but a revision other
  // than ACL_REVISION, and its error is the one read afterwards.
  EXPECT_FALSE(InitializeAcl(acl, 7, ACL_REVISION));
  EXPECT_FALSE(InitializeAcl(acl, 28, 1));
  EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_REVISION);
  // An entry copied with AddAce goes where it is asked to.
  Bytes two = MakeAcl({{A, "S-1-1-0", 1}, {A, "S-1-5-18", 2}});
  // Receives the entry at index 1, the one for S-1-5-18. It points into the buffer of the source
  // list, which must therefore outlive the AddAce calls below.
  void* first = nullptr;
  ASSERT_TRUE(GetAce(reinterpret_cast<PACL>(two.data()), 1, &first));
  Bytes other = MakeAcl({{D, "S-1-5-7", 4}});
  // Index 0 puts the grant ahead of the denial that is already there: AddAce follows the index and
  // does not move denials to the front, unlike SetEntriesInAclW.
  ASSERT_TRUE(AddAce(reinterpret_cast<PACL>(other.data()), ACL_REVISION, 0, first,
                     static_cast<ACE_HEADER*>(first)->AceSize));
  EXPECT_EQ(EntriesOf(reinterpret_cast<PACL>(other.data())),
            (std::vector<Entry>{{A, "S-1-5-18", 2}, {D, "S-1-5-7", 4}}));
  // Three bytes cannot hold even the 4-byte entry header, so the stated length is refused although
  // the data behind the pointer is good.
  EXPECT_FALSE(AddAce(reinterpret_cast<PACL>(other.data()), ACL_REVISION, 0, first, 3));
}

// ---- Explicit entries ----

EXPLICIT_ACCESS_W Explicit(ACCESS_MODE mode, DWORD mask, PSID sid) {
  // Zero initialisation leaves the multiple-trustee fields unset; the tests for bad entries then
  // change one field at a time.
  EXPLICIT_ACCESS_W e{};
  e.grfAccessPermissions = mask;
  e.grfAccessMode = mode;
  e.grfInheritance = NO_INHERITANCE;
  e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  e.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
  // For TRUSTEE_IS_SID the name field carries the SID pointer itself. Nothing is copied here, so
  // the SID must live until the entry has been used.
  e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  return e;
}

struct MergeCase {
  const char* name;
  // An empty vector here makes the test pass a null list, not a list without entries.
  std::vector<Entry> old;
  // Mode, mask and SID text of the entries, in the order they are handed over. The order matters:
  // a later revoke also removes a grant made earlier in the same call.
  std::vector<std::tuple<ACCESS_MODE, DWORD, const char16_t*>> entries;
  std::vector<Entry> expected;
};

class SetEntries : public ::testing::TestWithParam<MergeCase> {};

// Builds the old list, merges the entries into it and compares the new list entry by entry, order
// included. The result is a separate allocation, which the test frees with LocalFree.
TEST_P(SetEntries, MergeIntoANewListWithDenialsFirst) {
  const MergeCase& c = GetParam();
  Bytes oldAcl = MakeAcl(c.old);
  std::vector<Bytes> sids;
  std::vector<EXPLICIT_ACCESS_W> list;
  // The SIDs need a home of their own because the entries built next merely point at them.
  for (const auto& [mode, mask, sid] : c.entries) sids.push_back(SidOf(sid));
  for (size_t i = 0; i < c.entries.size(); ++i) {
    list.push_back(Explicit(std::get<0>(c.entries[i]), std::get<1>(c.entries[i]), sids[i].data()));
  }
  PACL made = nullptr;
  ASSERT_EQ(
      SetEntriesInAclW(static_cast<ULONG>(list.size()), list.data(),
                       c.old.empty() ? nullptr : reinterpret_cast<PACL>(oldAcl.data()), &made),
      ERROR_SUCCESS);
  ASSERT_TRUE(IsValidAcl(made));
  EXPECT_EQ(EntriesOf(made), c.expected);
  LocalFree(made);
}

// The expected order is new denials, then new grants, then what remains of the old list. In the
// second case, setting 1 for Everyone removes both its denial of 2 and its grant of 4 and puts the
// new entry before the S-1-5-18 one. A grant is not folded into an older one: 1 and 4 stay two
// entries and do not become 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetEntries,
    ::testing::Values(
        MergeCase{"set into nothing", {}, {{SET_ACCESS, 1, u"WD"}}, {{A, "S-1-1-0", 1}}},
        MergeCase{"set replaces the trustees allow and deny",
                  {{D, "S-1-1-0", 2}, {A, "S-1-5-18", 7}, {A, "S-1-1-0", 4}},
                  {{SET_ACCESS, 1, u"WD"}},
                  {{A, "S-1-1-0", 1}, {A, "S-1-5-18", 7}}},
        MergeCase{"grant adds beside the old grant",
                  {{A, "S-1-1-0", 4}},
                  {{GRANT_ACCESS, 1, u"WD"}},
                  {{A, "S-1-1-0", 1}, {A, "S-1-1-0", 4}}},
        MergeCase{"deny goes before every grant",
                  {{A, "S-1-5-18", 7}},
                  {{GRANT_ACCESS, 1, u"BA"}, {DENY_ACCESS, 2, u"AN"}},
                  {{D, "S-1-5-7", 2}, {A, "S-1-5-32-544", 1}, {A, "S-1-5-18", 7}}},
        MergeCase{"revoke drops old and earlier entries",
                  {{D, "S-1-1-0", 2}, {A, "S-1-5-18", 7}},
                  {{GRANT_ACCESS, 1, u"WD"}, {REVOKE_ACCESS, 0, u"WD"}},
                  {{A, "S-1-5-18", 7}}},
        MergeCase{"unused entries change nothing",
                  {{A, "S-1-5-18", 7}},
                  {{NOT_USED_ACCESS, 1, u"WD"}},
                  {{A, "S-1-5-18", 7}}}),
    [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(SetEntries, BadEntriesAreRefusedWithTheirErrorAndNoList) {
  Bytes everyone = SidOf(u"WD");
  Bytes badSid = everyone;
  // Overwrites the revision byte, so the SID has the right length but is not valid.
  badSid[0] = 7;
  struct Bad {
    const char* what;
    EXPLICIT_ACCESS_W entry;
    DWORD error;
  };
  std::vector<Bad> cases;
  cases.push_back(
      {"audit mode", Explicit(SET_AUDIT_SUCCESS, 1, everyone.data()), ERROR_INVALID_PARAMETER});
  cases.push_back({"bad SID", Explicit(SET_ACCESS, 1, badSid.data()), ERROR_INVALID_SID});
  cases.push_back({"null SID", Explicit(SET_ACCESS, 1, nullptr), ERROR_INVALID_SID});
  Bad form{"objects form", Explicit(SET_ACCESS, 1, everyone.data()), ERROR_INVALID_PARAMETER};
  form.entry.Trustee.TrusteeForm = TRUSTEE_IS_OBJECTS_AND_SID;
  cases.push_back(form);
  // The SID is good here; naming a multiple-trustee operation is what gets the entry refused, and
  // the error is still the one for an invalid SID.
  Bad multiple{"multiple trustee", Explicit(SET_ACCESS, 1, everyone.data()), ERROR_INVALID_SID};
  multiple.entry.Trustee.MultipleTrusteeOperation = TRUSTEE_IS_IMPERSONATE;
  cases.push_back(multiple);
  Bad flags{"unknown inheritance bits", Explicit(SET_ACCESS, 1, everyone.data()),
            ERROR_INVALID_PARAMETER};
  flags.entry.grfInheritance = 0x100;
  cases.push_back(flags);
  // Kept in a variable of the test because the entry stores a pointer to the text, which has to
  // last until the loop below has run.
  std::u16string unknown = u"no such account here";
  Bad name{"unknown name", Explicit(SET_ACCESS, 1, nullptr), ERROR_NONE_MAPPED};
  name.entry.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  name.entry.Trustee.ptstrName = unknown.data();
  cases.push_back(name);
  for (Bad& c : cases) {
    PACL made = nullptr;
    // With no old list, the single entry is the one possible source of the error.
    EXPECT_EQ(SetEntriesInAclW(1, &c.entry, nullptr, &made), c.error) << c.what;
    EXPECT_EQ(made, nullptr) << c.what;
  }
  PACL made = nullptr;
  // A count of 1 without an array is refused, and so is a missing place for the result, even when
  // there is nothing to merge.
  EXPECT_EQ(SetEntriesInAclW(1, nullptr, nullptr, &made), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetEntriesInAclW(0, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(SetEntries, TrusteeByNameIsLookedUp) {
  // The trustee field takes a pointer to writable text, so the name is a string object and not a
  // literal.
  std::u16string name = u"Everyone";
  EXPLICIT_ACCESS_W entry = Explicit(SET_ACCESS, 1, nullptr);
  entry.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  entry.Trustee.ptstrName = name.data();
  PACL made = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &entry, nullptr, &made), ERROR_SUCCESS);
  // The list holds the SID found for the name, so the outcome equals that of setting the entry by
  // SID.
  EXPECT_EQ(EntriesOf(made), (std::vector<Entry>{{A, "S-1-1-0", 1}}));
  LocalFree(made);
}

// ---- Descriptors ----

// The descriptor a COM server sets up: execute for Everyone, owner and group Administrators.
class ComDescriptor : public ::testing::Test {
 protected:
  // Fills an absolute descriptor, which refers to its owner, group and list by pointer. These must
  // therefore stay allocated as long as sd_ is in use, and so they are released in TearDown and
  // not here.
  void SetUp() override {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    ASSERT_TRUE(
        AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone_));
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION));
    EXPLICIT_ACCESS_W entry = Explicit(SET_ACCESS, 1, everyone_);
    ASSERT_EQ(SetEntriesInAclW(1, &entry, nullptr, &acl_), ERROR_SUCCESS);
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-32-544", &admins_));
    // Owner and group share one SID allocation, which is why TearDown frees it once.
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd_, admins_, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorGroup(&sd_, admins_, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd_, TRUE, acl_, FALSE));
  }
  void TearDown() override {
    FreeSid(everyone_);
    LocalFree(admins_);
    LocalFree(acl_);
  }
  // The pointers start as null because gtest runs TearDown even when an ASSERT in SetUp has
  // stopped it halfway.
  PSID everyone_ = nullptr;
  PSID admins_ = nullptr;
  PACL acl_ = nullptr;
  SECURITY_DESCRIPTOR sd_{};
};

TEST_F(ComDescriptor, SelfRelativeFormHasTheDocumentedLayoutAndComesBackWhole) {
  ASSERT_TRUE(IsValidSecurityDescriptor(&sd_));
  DWORD size = 0;
  // The size query fails by design and reports the room needed, which the next call then gets
  // exactly.
  ASSERT_FALSE(MakeSelfRelativeSD(&sd_, nullptr, &size));
  ASSERT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Header 20, owner 16, group 16, ACL 8 + 8 + 12.
  ASSERT_EQ(size, 20u + 16 + 16 + 28);
  Bytes relative(size);
  ASSERT_TRUE(MakeSelfRelativeSD(&sd_, relative.data(), &size));
  EXPECT_EQ(GetSecurityDescriptorLength(relative.data()), size);
  SECURITY_DESCRIPTOR_RELATIVE head;
  std::memcpy(&head, relative.data(), sizeof head);
  EXPECT_EQ(head.Control, SE_SELF_RELATIVE | SE_DACL_PRESENT);
  // The offsets follow from the part sizes: the owner comes right after the 20-byte header, the
  // group at 20 + 16 = 36 and the list at 36 + 16 = 52, which ends at 80. An offset of 0 means
  // that the part is absent, as for the system list.
  EXPECT_EQ(head.Owner, 20u);
  EXPECT_EQ(head.Group, 36u);
  EXPECT_EQ(head.Sacl, 0u);
  EXPECT_EQ(head.Dacl, 52u);
  // A self-relative descriptor is not edited in place.
  EXPECT_FALSE(SetSecurityDescriptorOwner(relative.data(), nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);

  DWORD sdSize = 0, daclSize = 0, saclSize = 0, ownerSize = 0, groupSize = 0;
  // One call reports the sizes of the five parts. The system list needs 0 bytes, so the second
  // call can leave its buffer null.
  ASSERT_FALSE(MakeAbsoluteSD(relative.data(), nullptr, &sdSize, nullptr, &daclSize, nullptr,
                              &saclSize, nullptr, &ownerSize, nullptr, &groupSize));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(sdSize, SECURITY_DESCRIPTOR_MIN_LENGTH);
  EXPECT_EQ(daclSize, 28u);
  EXPECT_EQ(saclSize, 0u);
  SECURITY_DESCRIPTOR absolute{};
  // The absolute descriptor points into these buffers, so they have to outlive its use below.
  Bytes dacl(daclSize), owner(ownerSize), group(groupSize);
  ASSERT_TRUE(MakeAbsoluteSD(relative.data(), &absolute, &sdSize,
                             reinterpret_cast<PACL>(dacl.data()), &daclSize, nullptr, &saclSize,
                             owner.data(), &ownerSize, group.data(), &groupSize));
  // The two flags start with the opposite of the expected values, so the checks below show that
  // the call has written them.
  BOOL present = FALSE, defaulted = TRUE;
  PACL got = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(&absolute, &present, &got, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);
  EXPECT_EQ(EntriesOf(got), (std::vector<Entry>{{A, "S-1-1-0", 1}}));
  PSID gotOwner = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorOwner(&absolute, &gotOwner, &defaulted));
  EXPECT_EQ(TextOf(gotOwner), "S-1-5-32-544");
  // Reads the group from the self-relative form, while the owner came from the absolute one, so
  // the getters are tried on both. The variable for the owner is used again here.
  ASSERT_TRUE(GetSecurityDescriptorGroup(relative.data(), &gotOwner, &defaulted));
  EXPECT_EQ(TextOf(gotOwner), "S-1-5-32-544");
}

TEST_F(ComDescriptor, BrokenDescriptorsAreRefused) {
  DWORD size = 0;
  MakeSelfRelativeSD(&sd_, nullptr, &size);
  Bytes relative(size);
  ASSERT_TRUE(MakeSelfRelativeSD(&sd_, relative.data(), &size));
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
  };
  // The offsets are those of the layout test: the owner SID at 20, the list at 52 and its entry
  // count four bytes further. The count becomes 9 in a list whose 28 bytes hold one entry.
  for (const Damage& d : {Damage{"revision", 0, 2}, Damage{"owner SID revision", 20, 3},
                          Damage{"ACL revision", 52, 9}, Damage{"ACL entry count", 52 + 4, 9}}) {
    Bytes bad = relative;
    bad[d.at] = d.value;
    EXPECT_FALSE(IsValidSecurityDescriptor(bad.data())) << d.what;
    // The undamaged list would grant this right to the current user, so the refusal comes from the
    // damage: a broken descriptor must not grant access.
    EXPECT_FALSE(platform::AccessAllowed(bad.data(), platform::CurrentPrincipal(), 1)) << d.what;
  }
  EXPECT_FALSE(InitializeSecurityDescriptor(&sd_, 2));
  EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_REVISION);
  EXPECT_FALSE(IsValidSecurityDescriptor(nullptr));
}

TEST_F(ComDescriptor, ASelfRelativeDescriptorIsCheckedAgainstItsLength) {
  DWORD size = 0;
  MakeSelfRelativeSD(&sd_, nullptr, &size);
  Bytes relative(size);
  ASSERT_TRUE(MakeSelfRelativeSD(&sd_, relative.data(), &size));
  EXPECT_TRUE(platform::ValidSelfRelative(relative.data(), size));
  // The size is right for the structure, but the control bits do not mark it as self-relative, and
  // its parts are pointers instead of offsets.
  EXPECT_FALSE(platform::ValidSelfRelative(&sd_, sizeof sd_));  // absolute form
  EXPECT_FALSE(platform::ValidSelfRelative(nullptr, size));
  // Cut anywhere, the descriptor no longer fits.
  for (DWORD cut = 0; cut < size; ++cut) {
    EXPECT_FALSE(platform::ValidSelfRelative(relative.data(), cut)) << cut;
  }
  struct Damage {
    const char* what;
    size_t at;
    uint32_t value;
  };
  // The owner offset is at 4 and the list offset at 16. For the first value, 0xFFFFFFF0 plus the
  // 16 bytes of the SID wraps to 0 in 32 bits, so a plain end check in that width would miss it.
  // An offset of size - 4 leaves 4 bytes, less than a list header needs.
  for (const Damage& d :
       {Damage{"owner beyond the end", 4, 0xFFFFFFF0u}, Damage{"owner inside the header", 4, 8},
        Damage{"owner not aligned", 4, 21}, Damage{"dacl offset beyond the end", 16, size - 4},
        Damage{"acl size beyond the end", 52 + 2, 0x2000}}) {
    Bytes bad = relative;
    // The list size is a 16-bit field directly before the entry count. Writing four bytes would
    // change the count too, and the case would no longer test the size alone.
    if (d.at == 52 + 2) {
      const uint16_t word = static_cast<uint16_t>(d.value);
      std::memcpy(bad.data() + d.at, &word, 2);
    } else {
      std::memcpy(bad.data() + d.at, &d.value, 4);
    }
    EXPECT_FALSE(platform::ValidSelfRelative(bad.data(), size)) << d.what;
  }
}

// ---- The access check ----

struct AccessCase {
  const char* name;
  std::vector<Entry> dacl;
  DWORD wanted;
  // The expected answers for four principals: this process's user, root, a member of the camera
  // group, and a user with neither.
  bool self, root, cameraGroup, stranger;
};

class AccessCheck : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessCheck, MapsSidsOntoUsersAndTheCameraGroup) {
  const AccessCase& c = GetParam();
  // The descriptor set up below keeps a pointer to this buffer, so it must live through the four
  // checks.
  Bytes acl = MakeAcl(c.dacl);
  SECURITY_DESCRIPTOR sd{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE));
  // Users that are neither this process's nor root; the camera group is platform::CameraGroup().
  const uid_t other = geteuid() == 4242 ? 4343 : 4242;
  const gid_t camera = platform::CameraGroup();
  // Avoids a clash with the real camera group: if that happens to be 4242, the number 4343 is
  // used, and the stranger does not become a member by accident.
  const gid_t notCamera = camera == 4242 ? 4343 : 4242;
  const platform::Principal self = platform::CurrentPrincipal();
  const platform::Principal root{0, 0, {}};
  // The camera group appears among the supplementary groups while the primary group is another
  // one, so the check has to search the list.
  const platform::Principal member{other, notCamera, {notCamera, camera}};
  const platform::Principal stranger{other, notCamera, {}};
  EXPECT_EQ(platform::AccessAllowed(&sd, self, c.wanted), c.self);
  EXPECT_EQ(platform::AccessAllowed(&sd, root, c.wanted), c.root);
  EXPECT_EQ(platform::AccessAllowed(&sd, member, c.wanted), c.cameraGroup);
  EXPECT_EQ(platform::AccessAllowed(&sd, stranger, c.wanted), c.stranger);
}

// Where an expected value asks for geteuid(), the answer depends on who runs the tests, since this
// process may itself be root. S-1-5-19 stands for this process's user. When 3 is wanted, that user
// gets 1 as Everyone and 2 from S-1-5-19, while the camera group member gets just 1 and is
// refused. Entries are read in order, and reading ends once the wanted rights are granted, so a
// later denial has no effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessCheck,
    ::testing::Values(
        AccessCase{
            "everyone means the camera group", {{A, "S-1-1-0", 1}}, 1, true, true, true, false},
        AccessCase{"interactive too", {{A, "S-1-5-4", 1}}, 1, true, true, true, false},
        AccessCase{"a right not granted", {{A, "S-1-1-0", 1}}, 2, false, false, false, false},
        AccessCase{"rights add up over entries",
                   {{A, "S-1-1-0", 1}, {A, "S-1-5-19", 2}},
                   3,
                   true,
                   geteuid() == 0,
                   false,
                   false},
        AccessCase{"administrators and system are root",
                   {{A, "S-1-5-32-544", 1}, {A, "S-1-5-18", 2}},
                   1,
                   geteuid() == 0,
                   true,
                   false,
                   false},
        AccessCase{"a denial before the grant refuses",
                   {{D, "S-1-5-19", 1}, {A, "S-1-1-0", 1}},
                   1,
                   false,
                   geteuid() == 0 ? false : true,
                   true,
                   false},
        AccessCase{"a denial after the full grant is not reached",
                   {{A, "S-1-1-0", 1}, {D, "S-1-1-0", 1}},
                   1,
                   true,
                   true,
                   true,
                   false},
        AccessCase{
            "power users are nobody", {{A, "S-1-5-32-547", 1}}, 1, false, false, false, false},
        AccessCase{"an empty list grants nothing", {}, 1, false, false, false, false}),
    [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(AccessCheck, NoDaclGrantsAllAndUnixSidsNameTheirUserAndGroup) {
  SECURITY_DESCRIPTOR sd{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  const platform::Principal stranger{4242, 4242, {}};
  // The descriptor has no access list yet, and that grants even a stranger the whole mask. A list
  // marked present but null, set next, does the same, in contrast to the empty list among the
  // cases above, which grants nothing.
  EXPECT_TRUE(platform::AccessAllowed(&sd, stranger, 0xFFFF));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
  EXPECT_TRUE(platform::AccessAllowed(&sd, stranger, 0xFFFF));

  // In these SIDs the number after S-1-22-1 is a user id and the one after S-1-22-2 a group id.
  // The stranger has user and group 4242, so it gets right 1 but not right 2.
  Bytes acl = MakeAcl({{A, "S-1-22-1-4242", 1}, {A, "S-1-22-2-777", 2}});
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE));
  EXPECT_TRUE(platform::AccessAllowed(&sd, stranger, 1));
  EXPECT_FALSE(platform::AccessAllowed(&sd, stranger, 2));
  // Group 777 is a supplementary group here and the primary group is 1, so the match comes from
  // the group list. User 4343 is not named by the first entry, which is why right 1 is refused
  // next.
  EXPECT_TRUE(platform::AccessAllowed(&sd, platform::Principal{4343, 1, {777}}, 2));
  EXPECT_FALSE(platform::AccessAllowed(&sd, platform::Principal{4343, 1, {777}}, 1));
}

}  // namespace
