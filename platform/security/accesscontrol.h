// Security identifiers, access lists and security descriptors, as far as the system builds and
// edits them: the COM security of the service, launch permissions in the registry.
//
// The records keep their binary forms (a descriptor may be stored as REG_BINARY and read back by
// another process): a SID is revision, sub-authority count, a 6-byte big-endian authority and
// 32-bit sub-authorities; an ACL is an 8-byte header followed by its ACEs; a self-relative
// descriptor is a 20-byte header with offsets. An absolute descriptor holds pointers and never
// leaves its process.
//
// Identities on Linux: a SID names a set of processes (platform::SidMatches).
// - Everyone (S-1-1-0), Interactive (S-1-5-4), Anonymous (S-1-5-7) and Authenticated Users
//   (S-1-5-11): any process of the camera group, the own user and root, the processes that the
//   COM and service transports let in at all.
// - Local System (S-1-5-18) and Administrators (S-1-5-32-544): root.
// - Local Service (S-1-5-19) and Self (S-1-5-10): the user the system root's services run as,
//   that is this process's own user.
// - Power Users (S-1-5-32-547): nobody.
// - S-1-22-1-N: the user with uid N; S-1-22-2-N: the processes with group N, primary or
//   supplementary. LookupAccountNameW gives these for names of the user and group databases.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <vector>

#include "platform/win32/security.h"
#include "platform/win32/types.h"

constexpr DWORD ERROR_UNKNOWN_REVISION = 1305;
constexpr DWORD ERROR_INVALID_OWNER = 1307;
constexpr DWORD ERROR_NONE_MAPPED = 1332;
constexpr DWORD ERROR_INVALID_ACL = 1336;
constexpr DWORD ERROR_INVALID_SID = 1337;
constexpr DWORD ERROR_INVALID_SECURITY_DESCR = 1338;
constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;
constexpr DWORD ERROR_BAD_DESCRIPTOR_FORMAT = 1361;

// ---- SIDs ----

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];  // big-endian
};
typedef SID_IDENTIFIER_AUTHORITY* PSID_IDENTIFIER_AUTHORITY;

struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];  // SubAuthorityCount of them
};
static_assert(sizeof(SID) == 12 && offsetof(SID, SubAuthority) == 8);
typedef void* PSID;

constexpr BYTE SID_REVISION = 1;
constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;
constexpr DWORD SECURITY_MAX_SID_SIZE = 8 + 4 * SID_MAX_SUB_AUTHORITIES;

#define SECURITY_NULL_SID_AUTHORITY \
  {                                 \
    { 0, 0, 0, 0, 0, 0 }            \
  }
#define SECURITY_WORLD_SID_AUTHORITY \
  {                                  \
    { 0, 0, 0, 0, 0, 1 }             \
  }
#define SECURITY_NT_AUTHORITY \
  {                           \
    { 0, 0, 0, 0, 0, 5 }      \
  }
constexpr DWORD SECURITY_WORLD_RID = 0;
constexpr DWORD SECURITY_INTERACTIVE_RID = 4;
constexpr DWORD SECURITY_ANONYMOUS_LOGON_RID = 7;
constexpr DWORD SECURITY_PRINCIPAL_SELF_RID = 10;
constexpr DWORD SECURITY_AUTHENTICATED_USER_RID = 11;
constexpr DWORD SECURITY_LOCAL_SYSTEM_RID = 18;
constexpr DWORD SECURITY_LOCAL_SERVICE_RID = 19;
constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
constexpr DWORD DOMAIN_ALIAS_RID_POWER_USERS = 547;

// Takes `count` (1..8) of the sub-authorities; free the SID with FreeSid.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                              DWORD sub6, DWORD sub7, PSID* sid);
PVOID FreeSid(PSID sid);  // null
BOOL IsValidSid(PSID sid);
DWORD GetLengthSid(PSID sid);  // 0 for an invalid SID
BOOL EqualSid(PSID a, PSID b);
BOOL CopySid(DWORD size, PSID destination, PSID source);
// "S-1-<authority>-<sub>...": decimal parts, the authority up to 2^48-1 (hexadecimal as "0x..."
// as well), 0..15 sub-authorities. Also the SDDL abbreviations of the SIDs listed above ("WD",
// "IU", "AN", "PS", "AU", "SY", "LS", "BA", "PU"). Free the SID with LocalFree.
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid);
// Free the text with LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);

enum SID_NAME_USE {
  SidTypeUser = 1,
  SidTypeGroup,
  SidTypeDomain,
  SidTypeAlias,
  SidTypeWellKnownGroup,
};
typedef SID_NAME_USE* PSID_NAME_USE;

// `system` must be null or empty (the local machine). Names, without regard to case: the
// well-known ones ("Everyone", "Interactive", "Anonymous Logon", "Authenticated Users",
// "Self", "System", "LocalService" / "Local Service", "Administrators", "Power Users"), then
// the user database's names, then the group database's. Sizes in bytes for the SID, in
// characters with the terminator for the domain; too small a size (or a null buffer) fails with
// ERROR_INSUFFICIENT_BUFFER and gives the sizes needed. An unknown name is ERROR_NONE_MAPPED.
BOOL LookupAccountNameW(LPCWSTR system, LPCWSTR account, PSID sid, LPDWORD sidSize, LPWSTR domain,
                        LPDWORD domainSize, PSID_NAME_USE use);

// ---- ACLs and ACEs ----

struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;  // bytes, header included
  WORD AceCount;
  WORD Sbz2;
};
static_assert(sizeof(ACL) == 8);
typedef ACL* PACL;

struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};
static_assert(sizeof(ACE_HEADER) == 4);

struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  DWORD Mask;
  DWORD SidStart;  // the SID begins here
};
static_assert(sizeof(ACCESS_ALLOWED_ACE) == 12 && offsetof(ACCESS_ALLOWED_ACE, SidStart) == 8);
typedef ACCESS_ALLOWED_ACE ACCESS_DENIED_ACE;
typedef ACCESS_ALLOWED_ACE* PACCESS_ALLOWED_ACE;
typedef ACCESS_DENIED_ACE* PACCESS_DENIED_ACE;

constexpr BYTE ACL_REVISION = 2;
constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr BYTE ACCESS_DENIED_ACE_TYPE = 1;
constexpr BYTE OBJECT_INHERIT_ACE = 0x1;
constexpr BYTE CONTAINER_INHERIT_ACE = 0x2;
constexpr BYTE NO_PROPAGATE_INHERIT_ACE = 0x4;
constexpr BYTE INHERIT_ONLY_ACE = 0x8;
constexpr DWORD MAXDWORD = 0xFFFFFFFF;

enum ACL_INFORMATION_CLASS { AclRevisionInformation = 1, AclSizeInformation };
struct ACL_SIZE_INFORMATION {
  DWORD AceCount;
  DWORD AclBytesInUse;
  DWORD AclBytesFree;
};

// `size` at least 8 and at most 65532; the list starts empty.
BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision);
BOOL IsValidAcl(PACL acl);
BOOL GetAclInformation(PACL acl, LPVOID information, DWORD size, ACL_INFORMATION_CLASS kind);
BOOL GetAce(PACL acl, DWORD index, LPVOID* ace);
BOOL DeleteAce(PACL acl, DWORD index);
// Inserts the ACEs of `list` (`size` bytes of whole ACEs) before `index` (MAXDWORD: at the end).
BOOL AddAce(PACL acl, DWORD revision, DWORD index, LPVOID list, DWORD size);
// Append one entry; ERROR_ALLOTTED_SPACE_EXCEEDED when the list has no room.
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid);
BOOL AddAccessDeniedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
BOOL AddAccessDeniedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid);

// ---- Security descriptors ----

typedef WORD SECURITY_DESCRIPTOR_CONTROL;
typedef SECURITY_DESCRIPTOR_CONTROL* PSECURITY_DESCRIPTOR_CONTROL;
constexpr WORD SE_OWNER_DEFAULTED = 0x0001;
constexpr WORD SE_GROUP_DEFAULTED = 0x0002;
constexpr WORD SE_DACL_PRESENT = 0x0004;
constexpr WORD SE_DACL_DEFAULTED = 0x0008;
constexpr WORD SE_SACL_PRESENT = 0x0010;
constexpr WORD SE_SACL_DEFAULTED = 0x0020;
constexpr WORD SE_SELF_RELATIVE = 0x8000;
constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;

// Absolute form, in memory only.
struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
};
static_assert(sizeof(SECURITY_DESCRIPTOR) == 40);
constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = sizeof(SECURITY_DESCRIPTOR);

// Self-relative form: offsets from the start, 0 for a missing part.
struct SECURITY_DESCRIPTOR_RELATIVE {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};
static_assert(sizeof(SECURITY_DESCRIPTOR_RELATIVE) == 20 &&
              offsetof(SECURITY_DESCRIPTOR_RELATIVE, Dacl) == 16);

// Every call takes either form where reading makes sense; the Set calls and MakeSelfRelativeSD's
// source want the absolute form they name (ERROR_INVALID_SECURITY_DESCR otherwise). The Set calls
// keep the pointers they are given: the SIDs and ACLs must outlive the descriptor.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor);
BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor,
                                  PSECURITY_DESCRIPTOR_CONTROL control, LPDWORD revision);
BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted);
BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL defaulted);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl,
                               BOOL defaulted);
BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, LPBOOL defaulted);
BOOL GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID* group, LPBOOL defaulted);
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl,
                               LPBOOL defaulted);
// `size` in bytes; too small gives ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL MakeSelfRelativeSD(PSECURITY_DESCRIPTOR absolute, PSECURITY_DESCRIPTOR relative, LPDWORD size);
// Splits a self-relative descriptor into caller buffers; each size too small (a null buffer
// counts as size 0 where the part exists) gives ERROR_INSUFFICIENT_BUFFER and all sizes needed.
BOOL MakeAbsoluteSD(PSECURITY_DESCRIPTOR relative, PSECURITY_DESCRIPTOR absolute,
                    LPDWORD absoluteSize, PACL dacl, LPDWORD daclSize, PACL sacl, LPDWORD saclSize,
                    PSID owner, LPDWORD ownerSize, PSID group, LPDWORD groupSize);

// ---- Explicit entries ----

enum ACCESS_MODE {
  NOT_USED_ACCESS = 0,
  GRANT_ACCESS,
  SET_ACCESS,
  DENY_ACCESS,
  REVOKE_ACCESS,
  SET_AUDIT_SUCCESS,
  SET_AUDIT_FAILURE,
};
enum MULTIPLE_TRUSTEE_OPERATION { NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_IMPERSONATE };
enum TRUSTEE_FORM {
  TRUSTEE_IS_SID = 0,
  TRUSTEE_IS_NAME,
  TRUSTEE_BAD_FORM,
  TRUSTEE_IS_OBJECTS_AND_SID,
  TRUSTEE_IS_OBJECTS_AND_NAME,
};
enum TRUSTEE_TYPE {
  TRUSTEE_IS_UNKNOWN = 0,
  TRUSTEE_IS_USER,
  TRUSTEE_IS_GROUP,
  TRUSTEE_IS_DOMAIN,
  TRUSTEE_IS_ALIAS,
  TRUSTEE_IS_WELL_KNOWN_GROUP,
  TRUSTEE_IS_DELETED,
  TRUSTEE_IS_INVALID,
  TRUSTEE_IS_COMPUTER,
};
struct TRUSTEE_W {
  TRUSTEE_W* pMultipleTrustee;
  MULTIPLE_TRUSTEE_OPERATION MultipleTrusteeOperation;
  TRUSTEE_FORM TrusteeForm;
  TRUSTEE_TYPE TrusteeType;
  LPWSTR ptstrName;  // a PSID for TRUSTEE_IS_SID
};
typedef TRUSTEE_W* PTRUSTEE_W;
constexpr DWORD NO_INHERITANCE = 0;
struct EXPLICIT_ACCESS_W {
  DWORD grfAccessPermissions;
  ACCESS_MODE grfAccessMode;
  DWORD grfInheritance;  // ACE flags
  TRUSTEE_W Trustee;
};
typedef EXPLICIT_ACCESS_W* PEXPLICIT_ACCESS_W;

// A new ACL (free it with LocalFree) from `old` (may be null) and the entries, in order:
// SET_ACCESS drops the trustee's allow and deny entries and allows the rights; GRANT_ACCESS
// allows them beside what the trustee had; DENY_ACCESS denies them; REVOKE_ACCESS drops the
// trustee's entries. Denials come before grants in the result, each kind in the entries' order
// and then the old list's. Trustees by SID or by name (LookupAccountNameW); a single trustee
// only. The result is a Win32 error, ERROR_SUCCESS on success (GetLastError is not set).
DWORD SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL old, PACL* result);

namespace platform {

// A process as the access checks see it: its user and its groups.
struct Principal {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups
};

// This process.
Principal CurrentPrincipal();
// Whether the `size` bytes at `descriptor` (a 4-byte-aligned address) hold a whole self-relative
// descriptor: every part it points to lies within them, 4-byte aligned, and is well formed. The
// other calls trust a descriptor's offsets; check one read from a file or the registry with this
// first.
bool ValidSelfRelative(const void* descriptor, DWORD size);
// Whether `sid` names `who` (the mapping at the top of this file).
bool SidMatches(PSID sid, const Principal& who);
// Evaluates the descriptor's DACL for `who` in list order: the first denial of any wanted right
// refuses, rights granted add up until all wanted are granted. No DACL (or a null DACL) grants
// everything; an empty one grants nothing. False for a descriptor that is not valid.
bool AccessAllowed(PSECURITY_DESCRIPTOR descriptor, const Principal& who, DWORD wanted);

}  // namespace platform
