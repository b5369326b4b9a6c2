// SIDs, their texts and names, and what they mean on this system.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/security/security_internal.h"
#include "platform/win32/errors.h"
#include "platform/win32/strings.h"
#include "platform/win32/sysinfo.h"

namespace platform::security {

// Builds, parses, prints, looks up and compares SIDs held as flat bytes, and decides which Unix
// users and groups each one stands for. Text and account names go through ParseSidText or
// LookupName to MakeSid, which lays out the bytes that the exported calls copy to memory from
// LocalAlloc or to the caller's buffers. SidLength is the gate for SIDs coming in: it gives 0 for
// null, another revision or too many sub-authorities, and the helpers that read a SID's fields
// rely on that check having passed. SidMatches closes the circle by testing a SID against a
// Principal such as CurrentPrincipal returns. The one shared state is the constant table of
// well-known SIDs.
DWORD SidLength(const void* sid) {
  if (!sid) return 0;
  const auto* s = static_cast<const SID*>(sid);
  if (s->Revision != SID_REVISION || s->SubAuthorityCount > SID_MAX_SUB_AUTHORITIES) return 0;
  return 8 + 4u * s->SubAuthorityCount;
}

// Reads the six authority bytes as one big-endian number, so 0,0,0,0,0,5 gives 5. The pointer is
// not checked here; callers run SidLength first.
uint64_t SidAuthority(const SID* sid) {
  uint64_t value = 0;
  for (BYTE b : sid->IdentifierAuthority.Value) value = (value << 8) | b;
  return value;
}

// Layout: revision, sub-authority count, six authority bytes, then four bytes for each
// sub-authority. Authority 5 with {32, 544} takes 8 + 4 * 2 = 16 bytes. The count has to fit one
// byte and SidLength refuses more than SID_MAX_SUB_AUTHORITIES, so callers keep the list within
// that.
std::vector<uint8_t> MakeSid(uint64_t authority, const std::vector<DWORD>& subs) {
  std::vector<uint8_t> bytes(8 + 4 * subs.size());
  bytes[0] = SID_REVISION;
  bytes[1] = static_cast<uint8_t>(subs.size());
  // The highest byte goes first: i = 0 shifts by 40 and i = 5 by 0. SidAuthority reads the bytes
  // back in the same order.
  for (int i = 0; i < 6; ++i) bytes[2 + i] = static_cast<uint8_t>(authority >> (8 * (5 - i)));
  // Sub-authorities stay in the machine's byte order, unlike the authority. An empty vector may
  // have a null data pointer, which memcpy must not get.
  if (!subs.empty()) std::memcpy(bytes.data() + 8, subs.data(), 4 * subs.size());
  return bytes;
}

namespace {

constexpr uint64_t kWorld = 1;
constexpr uint64_t kNt = 5;
constexpr uint64_t kUnix = 22;  // S-1-22-1-uid and S-1-22-2-gid

// One row serves both directions of input: ParseSidText matches `abbreviation` exactly, while
// LookupName matches `name` or `alias` without regard to case. `alias` may be null; `domain` may
// be empty but not null, since it is assigned to a std::string.
struct WellKnown {
  const char* abbreviation;
  const char* name;
  const char* alias;
  const char* domain;
  SID_NAME_USE use;
  uint64_t authority;
  std::vector<DWORD> subs;
};

const std::vector<WellKnown>& WellKnownSids() {
  // Built once at the first call and constant afterwards, so references to it stay valid and
  // threads may share it.
  static const std::vector<WellKnown> table = {
      {"WD", "Everyone", nullptr, "", SidTypeWellKnownGroup, kWorld, {SECURITY_WORLD_RID}},
      {"IU",
       "Interactive",
       nullptr,
       "NT AUTHORITY",
       SidTypeWellKnownGroup,
       kNt,
       {SECURITY_INTERACTIVE_RID}},
      {"AN",
       "Anonymous Logon",
       "Anonymous",
       "NT AUTHORITY",
       SidTypeWellKnownGroup,
       kNt,
       {SECURITY_ANONYMOUS_LOGON_RID}},
      {"PS",
       "Self",
       nullptr,
       "NT AUTHORITY",
       SidTypeWellKnownGroup,
       kNt,
       {SECURITY_PRINCIPAL_SELF_RID}},
      {"AU",
       "Authenticated Users",
       nullptr,
       "NT AUTHORITY",
       SidTypeWellKnownGroup,
       kNt,
       {SECURITY_AUTHENTICATED_USER_RID}},
      {"SY",
       "System",
       "SYSTEM",
       "NT AUTHORITY",
       SidTypeWellKnownGroup,
       kNt,
       {SECURITY_LOCAL_SYSTEM_RID}},
      {"LS",
       "LocalService",
       "Local Service",
       "NT AUTHORITY",
       SidTypeWellKnownGroup,
       kNt,
       {SECURITY_LOCAL_SERVICE_RID}},
      {"BA",
       "Administrators",
       nullptr,
       "BUILTIN",
       SidTypeAlias,
       kNt,
       {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}},
      {"PU",
       "Power Users",
       nullptr,
       "BUILTIN",
       SidTypeAlias,
       kNt,
       {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_POWER_USERS}},
  };
  return table;
}

// A null `b` matches nothing, which lets LookupName pass a missing alias without a test of its
// own.
bool SameText(const std::string& a, const char* b) {
  if (!b || a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts keep bytes above 127 of UTF-8 text from reaching tolower as negative values, which
    // is undefined.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Copies the sub-authorities out so they can be compared as a vector. It trusts the count in the
// header, so the SID must have passed SidLength.
std::vector<DWORD> Subs(const SID* sid) {
  std::vector<DWORD> subs(sid->SubAuthorityCount);
  if (!subs.empty()) {
    std::memcpy(subs.data(), reinterpret_cast<const uint8_t*>(sid) + 8, 4 * subs.size());
  }
  return subs;
}

// The primary group is tested separately because the supplementary list need not contain it.
bool InGroup(const Principal& who, gid_t group) {
  return who.gid == group ||
         std::find(who.groups.begin(), who.groups.end(), group) != who.groups.end();
}

// Digits only, no sign, no overflow of `limit`.
bool ParseNumber(const std::string& text, uint64_t limit, uint64_t& value) {
  if (text.empty()) return false;
  int base = 10;
  std::string digits = text;
  // The prefix counts only with something after it; a bare "0x" stays decimal and fails at the
  // 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digits = text.substr(2);
  }
  value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      return false;
    }
    // Tests before multiplying, so the arithmetic cannot wrap. With limit 255, "256" arrives here
    // with value 25 and d = 6: 25 > (255 - 6) / 10 = 24, so it is refused. For "255" the bound is
    // 25 and it passes.
    if (value > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return true;
}

// Accepts a two-letter abbreviation or the S-R-A-sub... form; `sid` is written only on success.
// "S-1-5-32-544" splits into 1, 5, 32 and 544: revision, authority and two sub-authorities.
bool ParseSidText(const std::string& text, std::vector<uint8_t>& sid) {
  for (const WellKnown& known : WellKnownSids()) {
    if (text == known.abbreviation) {
      sid = MakeSid(known.authority, known.subs);
      return true;
    }
  }
  if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return false;
  std::vector<std::string> parts;
  size_t at = 2;
  // Doubled or trailing dashes yield empty parts, which ParseNumber then refuses.
  while (true) {
    const size_t dash = text.find('-', at);
    parts.push_back(text.substr(at, dash == std::string::npos ? std::string::npos : dash - at));
    if (dash == std::string::npos) break;
    at = dash + 1;
  }
  // Revision and authority are required, sub-authorities are not. The upper bound keeps the result
  // within what SidLength accepts.
  if (parts.size() < 2 || parts.size() > 2 + SID_MAX_SUB_AUTHORITIES) return false;
  uint64_t revision = 0, authority = 0;
  if (!ParseNumber(parts[0], 0xFF, revision) || revision != SID_REVISION) return false;
  // The limit is 48 bits, the width of the six authority bytes.
  if (!ParseNumber(parts[1], 0xFFFFFFFFFFFFull, authority)) return false;
  std::vector<DWORD> subs;
  for (size_t i = 2; i < parts.size(); ++i) {
    uint64_t sub = 0;
    if (!ParseNumber(parts[i], 0xFFFFFFFFull, sub)) return false;
    subs.push_back(static_cast<DWORD>(sub));
  }
  sid = MakeSid(authority, subs);
  return true;
}

// A name of the user or the group database; false when it is neither.
bool LookupUnixName(const std::string& name, std::vector<uint8_t>& sid, SID_NAME_USE& use,
                    std::string& domain) {
  // Backs the strings of the looked-up entry. Users are tried before groups, so a name found in
  // both databases resolves to the user, S-1-22-1-uid.
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* user = nullptr;
  if (getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &user) == 0 && user) {
    sid = MakeSid(kUnix, {1, static_cast<DWORD>(user->pw_uid)});
    use = SidTypeUser;
    domain = "Unix User";
    return true;
  }
  // The buffer can be used again because nothing from the user lookup is needed any more.
  group gr{};
  group* found = nullptr;
  if (getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &found) == 0 && found) {
    sid = MakeSid(kUnix, {2, static_cast<DWORD>(found->gr_gid)});
    use = SidTypeGroup;
    domain = "Unix Group";
    return true;
  }
  return false;
}

// The table comes before the Unix databases, so a local account called "system" cannot take over
// that name: it resolves to the NT AUTHORITY entry.
bool LookupName(const std::string& name, std::vector<uint8_t>& sid, SID_NAME_USE& use,
                std::string& domain) {
  if (name.empty()) return false;
  for (const WellKnown& known : WellKnownSids()) {
    if (SameText(name, known.name) || SameText(name, known.alias)) {
      sid = MakeSid(known.authority, known.subs);
      use = known.use;
      domain = known.domain;
      return true;
    }
  }
  return LookupUnixName(name, sid, use, domain);
}

}  // namespace

// An empty vector is the failure result for each case: a multiple trustee, a null name, an invalid
// SID, an unknown name or another trustee form.
std::vector<uint8_t> TrusteeSid(const TRUSTEE_W& trustee) {
  if (trustee.pMultipleTrustee || trustee.MultipleTrusteeOperation != NO_MULTIPLE_TRUSTEE ||
      !trustee.ptstrName) {
    return {};
  }
  if (trustee.TrusteeForm == TRUSTEE_IS_SID) {
    // In this form ptstrName holds a SID pointer rather than text, so it is measured and copied as
    // bytes.
    const DWORD length = SidLength(trustee.ptstrName);
    const auto* bytes = reinterpret_cast<const uint8_t*>(trustee.ptstrName);
    return length ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>{};
  }
  if (trustee.TrusteeForm == TRUSTEE_IS_NAME) {
    std::vector<uint8_t> sid;
    SID_NAME_USE use{};
    std::string domain;
    if (LookupName(Utf16ToUtf8(trustee.ptstrName), sid, use, domain)) return sid;
  }
  return {};
}

}  // namespace platform::security

using namespace platform::security;

// Only the first `count` of the eight values are used. The caller owns the result and releases it
// with FreeSid; `*sid` is left alone on failure.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                              DWORD sub6, DWORD sub7, PSID* sid) {
  if (!authority || !sid || count == 0 || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD all[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  uint64_t value = 0;
  for (BYTE b : authority->Value) value = (value << 8) | b;
  const std::vector<uint8_t> bytes = MakeSid(value, std::vector<DWORD>(all, all + count));
  void* made = LocalAlloc(LMEM_FIXED, bytes.size());
  if (!made) return FALSE;
  std::memcpy(made, bytes.data(), bytes.size());
  *sid = made;
  return TRUE;
}

PVOID FreeSid(PSID sid) {
  LocalFree(sid);
  return nullptr;
}

BOOL IsValidSid(PSID sid) { return SidLength(sid) != 0; }

DWORD GetLengthSid(PSID sid) { return SidLength(sid); }

BOOL EqualSid(PSID a, PSID b) {
  const DWORD length = SidLength(a);
  if (!length || length != SidLength(b)) {
    SetLastError(length ? ERROR_SUCCESS : ERROR_INVALID_SID);
    return FALSE;
  }
  // Equal lengths are established by now, and a SID has no padding, so comparing the bytes
  // compares revision, authority and sub-authorities at once.
  return std::memcmp(a, b, length) == 0;
}

BOOL CopySid(DWORD size, PSID destination, PSID source) {
  const DWORD length = SidLength(source);
  if (!length || !destination) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  if (size < length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // memmove permits source and destination to overlap.
  std::memmove(destination, source, length);
  return TRUE;
}

// The SID comes from LocalAlloc and belongs to the caller, who frees it with LocalFree.
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
  if (!text || !sid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<uint8_t> bytes;
  if (!ParseSidText(platform::Utf16ToUtf8(text), bytes)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  void* made = LocalAlloc(LMEM_FIXED, bytes.size());
  if (!made) return FALSE;
  std::memcpy(made, bytes.data(), bytes.size());
  *sid = made;
  return TRUE;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  if (!SidLength(sid) || !text) {
    SetLastError(SidLength(sid) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_SID);
    return FALSE;
  }
  const auto* s = static_cast<const SID*>(sid);
  const uint64_t authority = SidAuthority(s);
  char head[40];
  // An authority of 2^32 or more is printed as twelve hex digits, a smaller one in decimal:
  // 0x100000000 becomes "S-1-0x000100000000". ParseNumber takes both forms, so the text converts
  // back.
  if (authority >> 32) {
    std::snprintf(head, sizeof head, "S-1-0x%012llX", static_cast<unsigned long long>(authority));
  } else {
    std::snprintf(head, sizeof head, "S-1-%llu", static_cast<unsigned long long>(authority));
  }
  std::string out = head;
  for (DWORD sub : Subs(s)) out += "-" + std::to_string(sub);
  const std::u16string wide = platform::Utf8ToUtf16(out);
  // The extra unit holds the terminator, which the copy below takes from c_str(). The caller frees
  // the text with LocalFree.
  auto* made = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, (wide.size() + 1) * sizeof(WCHAR)));
  if (!made) return FALSE;
  std::memcpy(made, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  *text = made;
  return TRUE;
}

BOOL LookupAccountNameW(LPCWSTR system, LPCWSTR account, PSID sid, LPDWORD sidSize, LPWSTR domain,
                        LPDWORD domainSize, PSID_NAME_USE use) {
  if (!account || !sidSize || !domainSize || !use) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (system && *system) {
    // Only the local machine has accounts here.
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  std::vector<uint8_t> bytes;
  SID_NAME_USE kind{};
  std::string domainName;
  if (!LookupName(platform::Utf16ToUtf8(account), bytes, kind, domainName)) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  const std::u16string wideDomain = platform::Utf8ToUtf16(domainName);
  const DWORD domainNeeded = static_cast<DWORD>(wideDomain.size() + 1);
  // Both sizes are reported together, so one probing call is enough to allocate both buffers. Here
  // the domain size includes the terminator, while on success it does not: "Administrators" asks
  // for 16 bytes and 8 characters, then returns 16 and 7 for "BUILTIN".
  if (!sid || *sidSize < bytes.size() || !domain || *domainSize < domainNeeded) {
    *sidSize = static_cast<DWORD>(bytes.size());
    *domainSize = domainNeeded;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, bytes.data(), bytes.size());
  std::memcpy(domain, wideDomain.c_str(), domainNeeded * sizeof(WCHAR));
  *sidSize = static_cast<DWORD>(bytes.size());
  *domainSize = domainNeeded - 1;
  *use = kind;
  return TRUE;
}

namespace platform {

// Uses the effective ids, which are also what SidMatches compares with for the own user.
Principal CurrentPrincipal() {
  Principal who;
  who.uid = geteuid();
  who.gid = getegid();
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    who.groups.resize(static_cast<size_t>(count));
    // The list can change between the two calls. If it grew, getgroups fails and the list becomes
    // empty, leaving only the primary group to match; if it shrank, the second resize drops the
    // unused slots.
    const int got = getgroups(count, who.groups.data());
    who.groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  return who;
}

// Answers whether `who` is covered by the SID. An invalid or unrecognised SID matches nobody, so
// the unknown case grants no match.
bool SidMatches(PSID sid, const Principal& who) {
  if (!security::SidLength(sid)) return false;
  const auto* s = static_cast<const SID*>(sid);
  const uint64_t authority = security::SidAuthority(s);
  const std::vector<DWORD> subs = security::Subs(s);
  // Those the transports let in at all: the own user, root and the camera group.
  const bool anyone = who.uid == geteuid() || who.uid == 0 || security::InGroup(who, CameraGroup());
  // Everyone means those admitted by `anyone`, not each user of the machine: a stranger outside
  // the camera group does not match.
  if (authority == security::kWorld)
    return subs == std::vector<DWORD>{SECURITY_WORLD_RID} && anyone;
  if (authority == security::kNt) {
    if (subs.size() == 1) {
      switch (subs[0]) {
        case SECURITY_INTERACTIVE_RID:
        case SECURITY_ANONYMOUS_LOGON_RID:
        case SECURITY_AUTHENTICATED_USER_RID:
          return anyone;
        case SECURITY_LOCAL_SYSTEM_RID:
          return who.uid == 0;
        // Both stand for the user this process runs as, so root matches them only when the process
        // itself runs as root.
        case SECURITY_LOCAL_SERVICE_RID:
        case SECURITY_PRINCIPAL_SELF_RID:
          return who.uid == geteuid();
        default:
          return false;
      }
    }
    // Administrators is root alone. Other two-part SIDs of this authority, such as Power Users
    // from the table, can be named and parsed but match nobody.
    if (subs == std::vector<DWORD>{SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}) {
      return who.uid == 0;
    }
    return false;
  }
  // The first sub-authority picks the kind: S-1-22-1-1000 matches uid 1000, S-1-22-2-1000 matches
  // members of gid 1000, whether primary or supplementary.
  if (authority == security::kUnix && subs.size() == 2) {
    if (subs[0] == 1) return who.uid == static_cast<uid_t>(subs[1]);
    if (subs[0] == 2) return security::InGroup(who, static_cast<gid_t>(subs[1]));
  }
  return false;
}

}  // namespace platform
