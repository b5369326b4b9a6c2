// Access lists, security descriptors in both forms, explicit entries and the access check.
#include <cstring>
#include <vector>

#include "platform/security/security_internal.h"
#include "platform/win32/errors.h"
#include "platform/win32/sysinfo.h"

using namespace platform::security;

namespace platform::security {

// Walks the entries by their own AceSize and accepts the list only if AceCount of them fit in
// AclSize. Space left after the last entry is allowed, since that is the room later additions use.
// AclSize itself is believed, so the caller must know that this many bytes are readable;
// ValidSelfRelative checks that before calling here. Entries, GetAce and Store rely on this check
// having passed.
bool AclWellFormed(const ACL* acl) {
  if (!acl || (acl->AclRevision != ACL_REVISION && acl->AclRevision != 4) ||
      acl->AclSize < sizeof(ACL) || acl->AclSize % 4 != 0) {
    return false;
  }
  const auto* base = reinterpret_cast<const uint8_t*>(acl);
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    // The header must fit before it is copied, or a too large AceCount would lead the walk past
    // the end of the list.
    if (at + sizeof(ACE_HEADER) > acl->AclSize) return false;
    ACE_HEADER header;
    std::memcpy(&header, base + at, sizeof header);
    // Entries keep 4-byte alignment, so the SIDs in them are aligned as the records need.
    if (header.AceSize < sizeof(ACE_HEADER) || header.AceSize % 4 != 0 ||
        at + header.AceSize > acl->AclSize) {
      return false;
    }
    // Only these two types have a known layout here: header, mask at 4, SID at 8. Entries of other
    // types are checked for size alone and carried along as opaque bytes.
    if (header.AceType == ACCESS_ALLOWED_ACE_TYPE || header.AceType == ACCESS_DENIED_ACE_TYPE) {
      // The SID's count byte must lie inside the entry before its length can be read.
      if (header.AceSize < 8 + 8) return false;
      // SidLength gives 0 for a SID it rejects. The entry may be longer than its SID but not
      // shorter: S-1-1-0 takes 12 bytes, so its entry needs at least 20.
      const DWORD sid = SidLength(base + at + 8);
      if (!sid || 8 + sid > header.AceSize) return false;
    }
    at += header.AceSize;
  }
  return true;
}

}  // namespace platform::security

namespace {

// The largest multiple of 4 that fits the 16-bit AclSize field.
constexpr DWORD kMaxAclSize = 65532;

// One entry's bytes.
using Ace = std::vector<uint8_t>;

// Copies each entry out of the list, so that callers can edit the copies and write them back over
// the same ACL. The ACL must have passed AclWellFormed, because AceSize is followed without a
// check. A null ACL gives no entries, which lets SetEntriesInAclW start from nothing.
std::vector<Ace> Entries(const ACL* acl) {
  std::vector<Ace> out;
  if (!acl) return out;
  const auto* base = reinterpret_cast<const uint8_t*>(acl);
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER header;
    std::memcpy(&header, base + at, sizeof header);
    out.emplace_back(base + at, base + at + header.AceSize);
    at += header.AceSize;
  }
  return out;
}

// Header plus entries, without the free space at the end. For a well-formed list the sum is at
// most AclSize.
size_t BytesInUse(const ACL* acl) {
  size_t used = sizeof(ACL);
  for (const Ace& ace : Entries(acl)) used += ace.size();
  return used;
}

// Writes `entries` into `acl` after its header, keeping its size; false when they do not fit.
bool Store(ACL* acl, const std::vector<Ace>& entries) {
  // The total is checked before the first write, so a list that does not fit leaves the ACL as it
  // was. The entries must be copies, not views into `acl`, since the loop below overwrites its
  // bytes. Anything behind the new last entry stays in place and is ignored, because AceCount ends
  // the list.
  size_t used = sizeof(ACL);
  for (const Ace& ace : entries) used += ace.size();
  if (used > acl->AclSize || entries.size() > 0xFFFF) return false;
  auto* base = reinterpret_cast<uint8_t*>(acl);
  size_t at = sizeof(ACL);
  for (const Ace& ace : entries) {
    std::memcpy(base + at, ace.data(), ace.size());
    at += ace.size();
  }
  acl->AceCount = static_cast<WORD>(entries.size());
  return true;
}

// Lays out an allow or deny entry: 4 bytes of header, 4 of mask, then the SID. The size always
// fits a WORD, as the longest SID is 68 bytes and makes an entry of 76. `sid` must hold exactly
// the SID's bytes, since its size becomes part of AceSize.
Ace MakeAce(BYTE type, BYTE flags, DWORD mask, const std::vector<uint8_t>& sid) {
  Ace ace(8 + sid.size());
  const ACE_HEADER header{type, flags, static_cast<WORD>(ace.size())};
  std::memcpy(ace.data(), &header, sizeof header);
  std::memcpy(ace.data() + 4, &mask, 4);
  std::memcpy(ace.data() + 8, sid.data(), sid.size());
  return ace;
}

// The type is the first byte of ACE_HEADER; an entry taken from a checked list has at least the 4
// header bytes.
BYTE AceType(const Ace& ace) { return ace[0]; }

// Compares the trustee only; mask and flags play no part. Entries of other types never match, so
// dropping a trustee's entries in SetEntriesInAclW leaves those in the list.
bool AceHasSid(const Ace& ace, const std::vector<uint8_t>& sid) {
  if (AceType(ace) != ACCESS_ALLOWED_ACE_TYPE && AceType(ace) != ACCESS_DENIED_ACE_TYPE) {
    return false;
  }
  // The size test comes first so that the SID is read only from an entry long enough to hold one
  // of the wanted length.
  return ace.size() >= 8 + sid.size() && SidLength(ace.data() + 8) == sid.size() &&
         std::memcmp(ace.data() + 8, sid.data(), sid.size()) == 0;
}

// Shared body of the four AddAccess calls. It validates everything first, then copies the list,
// appends the new entry and stores it all back, so a failure leaves the ACL unchanged. The entry
// goes at the very end whatever its type: a denial added after a grant stays behind it, and
// AccessAllowed evaluates in that order.
BOOL AddOne(PACL acl, DWORD revision, BYTE type, DWORD flags, DWORD mask, PSID sid) {
  if (!AclWellFormed(acl) || (revision != ACL_REVISION && revision != 4)) {
    SetLastError(ERROR_INVALID_ACL);
    return FALSE;
  }
  const DWORD length = SidLength(sid);
  if (!length) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  // Flags may use the low five bits only; any higher bit is refused rather than cut off by the
  // cast to BYTE below.
  if (flags & ~0x1Fu) {
    SetLastError(ERROR_INVALID_FLAGS);
    return FALSE;
  }
  std::vector<Ace> entries = Entries(acl);
  const auto* bytes = static_cast<const uint8_t*>(sid);
  entries.push_back(
      MakeAce(type, static_cast<BYTE>(flags), mask, std::vector<uint8_t>(bytes, bytes + length)));
  if (!Store(acl, entries)) {
    SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
    return FALSE;
  }
  return TRUE;
}

// The parts of a descriptor in either form; false when it is not one.
struct Parts {
  // The pointers are borrowed: they point into a self-relative descriptor or are the ones an
  // absolute descriptor holds. Nothing here is to be freed.
  WORD control = 0;
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL sacl = nullptr;
  PACL dacl = nullptr;
};

// Brings both forms to plain pointers so that the other calls need not tell them apart. It checks
// only the revision, not the parts; IsValidSecurityDescriptor does that.
bool Read(PSECURITY_DESCRIPTOR descriptor, Parts& parts) {
  if (!descriptor) return false;
  // Revision and Control lie at the same offsets in both forms, so either can be read through the
  // relative layout until the form is known.
  const auto* head = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
  if (head->Revision != SECURITY_DESCRIPTOR_REVISION) return false;
  parts.control = head->Control;
  if (head->Control & SE_SELF_RELATIVE) {
    auto* base = static_cast<uint8_t*>(descriptor);
    // Offset 0 would be the header itself, so it serves as the mark of a missing part and must
    // become null, not `base`.
    parts.owner = head->Owner ? base + head->Owner : nullptr;
    parts.group = head->Group ? base + head->Group : nullptr;
    parts.sacl = head->Sacl ? reinterpret_cast<PACL>(base + head->Sacl) : nullptr;
    parts.dacl = head->Dacl ? reinterpret_cast<PACL>(base + head->Dacl) : nullptr;
  } else {
    const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
    parts.owner = sd->Owner;
    parts.group = sd->Group;
    parts.sacl = sd->Sacl;
    parts.dacl = sd->Dacl;
  }
  // The present bit decides, not the pointer: a DACL or SACL whose bit is clear is treated as
  // missing even if the field is filled. With the bit set and no pointer, the control word still
  // tells a null DACL from an absent one.
  if (!(parts.control & SE_DACL_PRESENT)) parts.dacl = nullptr;
  if (!(parts.control & SE_SACL_PRESENT)) parts.sacl = nullptr;
  return true;
}

// Gate for the calls that write to or convert an absolute descriptor. A self-relative one has
// 4-byte offsets where this struct has pointers, so storing a pointer there would corrupt it. The
// error is already set when this returns null.
SECURITY_DESCRIPTOR* Absolute(PSECURITY_DESCRIPTOR descriptor) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION || (sd->Control & SE_SELF_RELATIVE)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  return sd;
}

DWORD AclLength(const ACL* acl) { return acl ? acl->AclSize : 0; }

}  // namespace

// Only the header is written. The size is rounded down to a multiple of 4, as AclWellFormed
// demands: a 30-byte buffer becomes a list of 28 bytes, with 20 for entries. That is room for one
// entry with a 12-byte SID.
BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision) {
  if (!acl || size < sizeof(ACL) || size > kMaxAclSize) {
    SetLastError(size > kMaxAclSize ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (revision != ACL_REVISION && revision != 4) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  *acl = ACL{static_cast<BYTE>(revision), 0, static_cast<WORD>(size & ~3u), 0, 0};
  return TRUE;
}

BOOL IsValidAcl(PACL acl) { return AclWellFormed(acl); }

BOOL GetAclInformation(PACL acl, LPVOID information, DWORD size, ACL_INFORMATION_CLASS kind) {
  if (!AclWellFormed(acl) || !information) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (kind == AclSizeInformation && size >= sizeof(ACL_SIZE_INFORMATION)) {
    // The list has been checked, so `used` cannot exceed AclSize and the subtraction cannot wrap.
    // A 64-byte list with one 20-byte entry reports 28 in use and 36 free.
    const DWORD used = static_cast<DWORD>(BytesInUse(acl));
    const ACL_SIZE_INFORMATION info{acl->AceCount, used, acl->AclSize - used};
    std::memcpy(information, &info, sizeof info);
    return TRUE;
  }
  if (kind == AclRevisionInformation && size >= sizeof(DWORD)) {
    const DWORD revision = acl->AclRevision;
    std::memcpy(information, &revision, sizeof revision);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Entries vary in size, so the walk adds up the sizes of those before `index`. The result points
// into the ACL itself: writing through it changes the list, and a later DeleteAce or AddAce may
// put another entry at that address.
BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
  if (!AclWellFormed(acl) || !ace || index >= acl->AceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* base = reinterpret_cast<uint8_t*>(acl);
  size_t at = sizeof(ACL);
  for (DWORD i = 0; i < index; ++i) {
    ACE_HEADER header;
    std::memcpy(&header, base + at, sizeof header);
    at += header.AceSize;
  }
  *ace = base + at;
  return TRUE;
}

// Later entries move up by one, so a loop that deletes several should run from the highest index
// down.
BOOL DeleteAce(PACL acl, DWORD index) {
  if (!AclWellFormed(acl) || index >= acl->AceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<Ace> entries = Entries(acl);
  entries.erase(entries.begin() + index);
  // The result can be ignored: a list with one entry less always fits where the longer one did.
  Store(acl, entries);
  return TRUE;
}

// Entries are inserted as one block in their given order, and nothing is written unless all of
// them fit. A revision below the list's own is refused. A null list with size 0 is valid and adds
// nothing.
BOOL AddAce(PACL acl, DWORD revision, DWORD index, LPVOID list, DWORD size) {
  if (!AclWellFormed(acl) || revision < acl->AclRevision || (!list && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The list must be whole entries.
  std::vector<Ace> added;
  const auto* bytes = static_cast<const uint8_t*>(list);
  // Stops at the first entry that is cut short or has an impossible size, without reporting it;
  // the comparison of `covered` with `size` afterwards finds it. For 24 bytes holding a 20-byte
  // entry and 4 zero bytes, the second AceSize of 0 ends the loop with 20 covered, and the call
  // fails.
  for (DWORD at = 0; at < size;) {
    ACE_HEADER header;
    if (size - at < sizeof header) break;
    std::memcpy(&header, bytes + at, sizeof header);
    if (header.AceSize < sizeof header || header.AceSize > size - at) break;
    added.emplace_back(bytes + at, bytes + at + header.AceSize);
    at += header.AceSize;
  }
  size_t covered = 0;
  for (const Ace& ace : added) covered += ace.size();
  if (covered != size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<Ace> entries = Entries(acl);
  // Any index past the end means append, which covers MAXDWORD without a special case.
  const size_t at = index >= entries.size() ? entries.size() : index;
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
  if (!Store(acl, entries)) {
    SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
    return FALSE;
  }
  // Raised only after the entries are stored, so a failed call does not change the revision
  // either.
  if (revision > acl->AclRevision) acl->AclRevision = static_cast<BYTE>(revision);
  return TRUE;
}

// The variants without Ex give the entry no inheritance flags, so it applies to the object itself.
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
  return AddOne(acl, revision, ACCESS_ALLOWED_ACE_TYPE, 0, mask, sid);
}
BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
  return AddOne(acl, revision, ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid);
}
BOOL AddAccessDeniedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
  return AddOne(acl, revision, ACCESS_DENIED_ACE_TYPE, 0, mask, sid);
}
BOOL AddAccessDeniedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
  return AddOne(acl, revision, ACCESS_DENIED_ACE_TYPE, flags, mask, sid);
}

// Writes the full 40-byte absolute header with no parts and a control word of 0. Until a DACL is
// set, AccessAllowed grants everything on such a descriptor.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (!descriptor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  *static_cast<SECURITY_DESCRIPTOR*>(descriptor) = SECURITY_DESCRIPTOR{1, 0, 0, {}, {}, {}, {}};
  return TRUE;
}

// Missing parts are valid; only those present are checked. For a self-relative descriptor the
// offsets are followed without knowing the buffer's size, so bytes from outside must pass
// ValidSelfRelative first.
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  Parts parts;
  if (!Read(descriptor, parts)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  if ((parts.owner && !SidLength(parts.owner)) || (parts.group && !SidLength(parts.group)) ||
      (parts.dacl && !AclWellFormed(parts.dacl)) || (parts.sacl && !AclWellFormed(parts.sacl))) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  return TRUE;
}

// The sum of header and parts in the form given: 40 bytes of header for absolute, 20 for
// self-relative. It is therefore not the size MakeSelfRelativeSD needs for an absolute descriptor,
// which is 20 less. An unreadable descriptor gives 0.
DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor) {
  Parts parts;
  if (!Read(descriptor, parts)) return 0;
  const DWORD head = (parts.control & SE_SELF_RELATIVE) ? sizeof(SECURITY_DESCRIPTOR_RELATIVE)
                                                        : sizeof(SECURITY_DESCRIPTOR);
  return head + SidLength(parts.owner) + SidLength(parts.group) + AclLength(parts.sacl) +
         AclLength(parts.dacl);
}

BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor,
                                  PSECURITY_DESCRIPTOR_CONTROL control, LPDWORD revision) {
  Parts parts;
  if (!control || !revision || !Read(descriptor, parts)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  *control = parts.control;
  *revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

// The SID is stored unchecked; a bad one shows up only in IsValidSecurityDescriptor or in calls
// that use it. A null owner removes the part.
BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted) {
  SECURITY_DESCRIPTOR* sd = Absolute(descriptor);
  if (!sd) return FALSE;
  sd->Owner = owner;
  sd->Control = static_cast<WORD>(defaulted ? sd->Control | SE_OWNER_DEFAULTED
                                            : sd->Control & ~SE_OWNER_DEFAULTED);
  return TRUE;
}

BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL defaulted) {
  SECURITY_DESCRIPTOR* sd = Absolute(descriptor);
  if (!sd) return FALSE;
  sd->Group = group;
  sd->Control = static_cast<WORD>(defaulted ? sd->Control | SE_GROUP_DEFAULTED
                                            : sd->Control & ~SE_GROUP_DEFAULTED);
  return TRUE;
}

// `present` with a null `dacl` stores a null DACL, which lets everyone in; to refuse everyone,
// pass an initialized list without entries. Without `present`, both `dacl` and `defaulted` are
// ignored and any earlier list is detached, not freed.
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl,
                               BOOL defaulted) {
  SECURITY_DESCRIPTOR* sd = Absolute(descriptor);
  if (!sd) return FALSE;
  WORD control = static_cast<WORD>(sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (present) {
    control |= SE_DACL_PRESENT;
    if (defaulted) control |= SE_DACL_DEFAULTED;
    sd->Dacl = dacl;
  } else {
    sd->Dacl = nullptr;
  }
  sd->Control = control;
  return TRUE;
}

// A descriptor without an owner is a success with a null result. The pointer refers to the
// descriptor's own part, so it must not be freed and lives no longer than that part.
BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, LPBOOL defaulted) {
  Parts parts;
  if (!owner || !defaulted || !Read(descriptor, parts)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  *owner = parts.owner;
  *defaulted = (parts.control & SE_OWNER_DEFAULTED) != 0;
  return TRUE;
}

BOOL GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID* group, LPBOOL defaulted) {
  Parts parts;
  if (!group || !defaulted || !Read(descriptor, parts)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  *group = parts.group;
  *defaulted = (parts.control & SE_GROUP_DEFAULTED) != 0;
  return TRUE;
}

// `*dacl` is null both for an absent DACL and for a null one; only `*present` tells them apart.
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl,
                               LPBOOL defaulted) {
  Parts parts;
  if (!present || !dacl || !defaulted || !Read(descriptor, parts)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  *present = (parts.control & SE_DACL_PRESENT) != 0;
  *dacl = parts.dacl;
  *defaulted = (parts.control & SE_DACL_DEFAULTED) != 0;
  return TRUE;
}

// Packs the parts behind the 20-byte header in the order owner, group, SACL, DACL. The caller may
// first call with a null buffer to learn the size. The output must not overlap the source or its
// parts, as they are still read while it is written.
BOOL MakeSelfRelativeSD(PSECURITY_DESCRIPTOR absolute, PSECURITY_DESCRIPTOR relative,
                        LPDWORD size) {
  SECURITY_DESCRIPTOR* sd = Absolute(absolute);
  if (!sd || !size || !IsValidSecurityDescriptor(absolute)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  Parts parts;
  Read(absolute, parts);
  const DWORD needed = sizeof(SECURITY_DESCRIPTOR_RELATIVE) + SidLength(parts.owner) +
                       SidLength(parts.group) + AclLength(parts.sacl) + AclLength(parts.dacl);
  if (!relative || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* base = static_cast<uint8_t*>(relative);
  SECURITY_DESCRIPTOR_RELATIVE head{1, 0, static_cast<WORD>(sd->Control | SE_SELF_RELATIVE), 0, 0,
                                    0, 0};
  DWORD at = sizeof head;
  // Appends one part and records where it went; a missing part keeps offset 0. SIDs and
  // well-formed ACLs have lengths divisible by 4, so each part starts aligned as ValidSelfRelative
  // requires. With owner S-1-5-18 (12 bytes) and group S-1-5-32-544 (16 bytes), the owner lies at
  // 20, the group at 32 and the next part at 48.
  auto place = [&](const void* part, DWORD length, DWORD& offset) {
    if (!part) return;
    std::memcpy(base + at, part, length);
    offset = at;
    at += length;
  };
  place(parts.owner, SidLength(parts.owner), head.Owner);
  place(parts.group, SidLength(parts.group), head.Group);
  place(parts.sacl, AclLength(parts.sacl), head.Sacl);
  place(parts.dacl, AclLength(parts.dacl), head.Dacl);
  // The header is written last because the calls above fill in its offsets.
  std::memcpy(base, &head, sizeof head);
  *size = needed;
  return TRUE;
}

BOOL MakeAbsoluteSD(PSECURITY_DESCRIPTOR relative, PSECURITY_DESCRIPTOR absolute,
                    LPDWORD absoluteSize, PACL dacl, LPDWORD daclSize, PACL sacl, LPDWORD saclSize,
                    PSID owner, LPDWORD ownerSize, PSID group, LPDWORD groupSize) {
  Parts parts;
  if (!Read(relative, parts) || !(parts.control & SE_SELF_RELATIVE) || !absoluteSize || !daclSize ||
      !saclSize || !ownerSize || !groupSize || !IsValidSecurityDescriptor(relative)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  // The three arrays share one order: descriptor, DACL, SACL, owner, group. A missing part needs 0
  // bytes, so its buffer may be null, but its size pointer may not.
  const DWORD need[5] = {sizeof(SECURITY_DESCRIPTOR), AclLength(parts.dacl), AclLength(parts.sacl),
                         SidLength(parts.owner), SidLength(parts.group)};
  const void* buffers[5] = {absolute, dacl, sacl, owner, group};
  LPDWORD sizes[5] = {absoluteSize, daclSize, saclSize, ownerSize, groupSize};
  bool enough = true;
  for (int i = 0; i < 5; ++i) {
    if (need[i] && (!buffers[i] || *sizes[i] < need[i])) enough = false;
  }
  if (!enough) {
    // Sizes are reported for all five, including those that were large enough, so one failed call
    // tells the caller everything to allocate.
    for (int i = 0; i < 5; ++i) *sizes[i] = need[i];
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(absolute);
  *sd = SECURITY_DESCRIPTOR{1,       0,       static_cast<WORD>(parts.control & ~SE_SELF_RELATIVE),
                            nullptr, nullptr, nullptr,
                            nullptr};
  // memcpy returns its destination, so the new descriptor points at the caller's buffers, and
  // these must outlive it. A null DACL copies nothing but keeps its present bit in the control
  // word, so it stays a null DACL.
  if (parts.dacl) sd->Dacl = static_cast<PACL>(std::memcpy(dacl, parts.dacl, need[1]));
  if (parts.sacl) sd->Sacl = static_cast<PACL>(std::memcpy(sacl, parts.sacl, need[2]));
  if (parts.owner) sd->Owner = std::memcpy(owner, parts.owner, need[3]);
  if (parts.group) sd->Group = std::memcpy(group, parts.group, need[4]);
  for (int i = 0; i < 5; ++i) *sizes[i] = need[i];
  return TRUE;
}

// Works on three lists: what is kept of the old ACL, new denials and new grants. They are merged
// at the end. `old` is only read, and each error returns before `*result` is written, so the
// caller has nothing to free after a failure.
DWORD SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL old, PACL* result) {
  if (!result || (count && !entries)) return ERROR_INVALID_PARAMETER;
  if (old && !AclWellFormed(old)) return ERROR_INVALID_ACL;
  std::vector<Ace> kept = Entries(old);
  std::vector<Ace> denials;
  std::vector<Ace> grants;
  for (ULONG i = 0; i < count; ++i) {
    const EXPLICIT_ACCESS_W& entry = entries[i];
    // Unused entries are skipped before any check, so their other fields may hold anything.
    if (entry.grfAccessMode == NOT_USED_ACCESS) continue;
    // Modes above REVOKE_ACCESS are the audit ones, which are refused here.
    if (entry.grfAccessMode > REVOKE_ACCESS || entry.grfAccessMode < NOT_USED_ACCESS ||
        (entry.grfInheritance & ~0x1Fu)) {
      return ERROR_INVALID_PARAMETER;
    }
    if (entry.Trustee.TrusteeForm != TRUSTEE_IS_SID &&
        entry.Trustee.TrusteeForm != TRUSTEE_IS_NAME) {
      return ERROR_INVALID_PARAMETER;
    }
    const std::vector<uint8_t> sid = TrusteeSid(entry.Trustee);
    if (sid.empty()) {
      return entry.Trustee.TrusteeForm == TRUSTEE_IS_NAME ? ERROR_NONE_MAPPED : ERROR_INVALID_SID;
    }
    const BYTE flags = static_cast<BYTE>(entry.grfInheritance);
    // Removes this trustee's allow and deny entries from one list. SET_ACCESS and REVOKE_ACCESS
    // apply it to the new lists too, so they also cancel earlier entries of the same call: GRANT
    // then REVOKE for one SID leaves nothing, while REVOKE then GRANT leaves the grant.
    auto drop = [&](std::vector<Ace>& list) {
      std::erase_if(list, [&](const Ace& ace) { return AceHasSid(ace, sid); });
    };
    switch (entry.grfAccessMode) {
      case SET_ACCESS:
        drop(kept);
        drop(denials);
        drop(grants);
        grants.push_back(MakeAce(ACCESS_ALLOWED_ACE_TYPE, flags, entry.grfAccessPermissions, sid));
        break;
      case GRANT_ACCESS:
        grants.push_back(MakeAce(ACCESS_ALLOWED_ACE_TYPE, flags, entry.grfAccessPermissions, sid));
        break;
      case DENY_ACCESS:
        denials.push_back(MakeAce(ACCESS_DENIED_ACE_TYPE, flags, entry.grfAccessPermissions, sid));
        break;
      case REVOKE_ACCESS:
        drop(kept);
        drop(denials);
        drop(grants);
        break;
      default:
        break;
    }
  }
  // Denials must come first because AccessAllowed stops as soon as all wanted rights are granted;
  // a denial behind such a grant would have no effect. The order is new denials, old denials, new
  // grants, then the old list's remaining entries, including those of other types.
  std::vector<Ace> all = denials;
  for (const Ace& ace : kept) {
    if (AceType(ace) == ACCESS_DENIED_ACE_TYPE) all.push_back(ace);
  }
  all.insert(all.end(), grants.begin(), grants.end());
  for (const Ace& ace : kept) {
    if (AceType(ace) != ACCESS_DENIED_ACE_TYPE) all.push_back(ace);
  }
  size_t size = sizeof(ACL);
  for (const Ace& ace : all) size += ace.size();
  // Checked before the cast to WORD below, which would otherwise cut the size short.
  if (size > kMaxAclSize) return ERROR_INVALID_PARAMETER;
  auto* acl = static_cast<PACL>(LocalAlloc(LMEM_FIXED, size));
  if (!acl) return ERROR_NOT_ENOUGH_MEMORY;
  *acl = ACL{old ? old->AclRevision : ACL_REVISION, 0, static_cast<WORD>(size), 0, 0};
  // Cannot fail: AclSize is exactly the sum of these entries. The result thus has no free room,
  // and AddAccessAllowedAce on it gives ERROR_ALLOTTED_SPACE_EXCEEDED.
  Store(acl, all);
  *result = acl;
  return ERROR_SUCCESS;
}

namespace platform {

// Tests each offset against `size` before reading what it points to, so it can run on bytes of
// unknown content.
bool ValidSelfRelative(const void* descriptor, DWORD size) {
  if (!descriptor || size < sizeof(SECURITY_DESCRIPTOR_RELATIVE) ||
      reinterpret_cast<uintptr_t>(descriptor) % 4 != 0) {
    return false;
  }
  SECURITY_DESCRIPTOR_RELATIVE head;
  std::memcpy(&head, descriptor, sizeof head);
  if (head.Revision != SECURITY_DESCRIPTOR_REVISION || !(head.Control & SE_SELF_RELATIVE)) {
    return false;
  }
  const auto* base = static_cast<const uint8_t*>(descriptor);
  auto sidFits = [&](DWORD offset) {
    if (offset == 0) return true;
    // The order matters: `size - offset` is unsigned and would wrap if `offset > size` were not
    // excluded first. An offset below 20 would point into the header. The 8 bytes are the fixed
    // start of a SID, which SidLength needs to find the full length; in a 48-byte descriptor,
    // offset 44 leaves only 4 and fails.
    if (offset < sizeof head || offset % 4 != 0 || offset > size || size - offset < 8) return false;
    const DWORD length = security::SidLength(base + offset);
    return length != 0 && length <= size - offset;
  };
  auto aclFits = [&](DWORD offset, bool present) {
    // A list whose present bit is clear is not checked, as Read drops its pointer and no call here
    // follows it.
    if (offset == 0 || !present) return true;
    if (offset < sizeof head || offset % 4 != 0 || offset > size || size - offset < sizeof(ACL)) {
      return false;
    }
    ACL header;
    std::memcpy(&header, base + offset, sizeof header);
    // AclSize must be held against the real end first, because AclWellFormed takes it as the limit
    // of its walk.
    return header.AclSize <= size - offset &&
           security::AclWellFormed(reinterpret_cast<const ACL*>(base + offset));
  };
  return sidFits(head.Owner) && sidFits(head.Group) &&
         aclFits(head.Sacl, (head.Control & SE_SACL_PRESENT) != 0) &&
         aclFits(head.Dacl, (head.Control & SE_DACL_PRESENT) != 0);
}

// Works on any valid descriptor in either form; owner and group play no part in the decision.
bool AccessAllowed(PSECURITY_DESCRIPTOR descriptor, const Principal& who, DWORD wanted) {
  if (!IsValidSecurityDescriptor(descriptor)) return false;
  Parts parts;
  Read(descriptor, parts);
  if (!parts.dacl) return true;
  DWORD granted = 0;
  for (const Ace& ace : Entries(parts.dacl)) {
    // Byte 1 is AceFlags. An inherit-only entry is meant for child objects and neither grants nor
    // denies here.
    if (ace[1] & INHERIT_ONLY_ACE) continue;
    if (AceType(ace) != ACCESS_ALLOWED_ACE_TYPE && AceType(ace) != ACCESS_DENIED_ACE_TYPE) {
      continue;
    }
    // The SID starts at byte 8 of the entry. The cast is needed only because PSID is a pointer to
    // non-const.
    if (!SidMatches(const_cast<uint8_t*>(ace.data() + 8), who)) continue;
    DWORD mask;
    std::memcpy(&mask, ace.data() + 4, 4);
    if (AceType(ace) == ACCESS_DENIED_ACE_TYPE) {
      // A denial counts only for rights not yet granted by earlier entries. With 0x3 wanted, an
      // allow of 0x1 followed by a deny of 0x3 leaves 0x2 denied and refuses; with only 0x1
      // wanted, the allow has already ended the loop with success.
      if (mask & wanted & ~granted) return false;
    } else {
      granted |= mask;
    }
    if ((granted & wanted) == wanted) return true;
  }
  // The list ended with some wanted right not granted, which refuses. Asking for no rights
  // succeeds even if no entry matched.
  return wanted == 0;
}

}  // namespace platform
