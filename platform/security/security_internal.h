// What the SID, ACL and descriptor sources share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/security/accesscontrol.h"

namespace platform::security {

// The SID's length when it is well formed (revision 1, at most 15 sub-authorities), else 0.
DWORD SidLength(const void* sid);
// The authority as a number (48 bits).
uint64_t SidAuthority(const SID* sid);
// A SID in its binary form.
std::vector<uint8_t> MakeSid(uint64_t authority, const std::vector<DWORD>& subs);
// The SID of a trustee, by SID or by name; empty when it has none.
std::vector<uint8_t> TrusteeSid(const TRUSTEE_W& trustee);
// Whether the ACL's header and every entry lie within its size (allow and deny entries with a
// whole SID).
bool AclWellFormed(const ACL* acl);

}  // namespace platform::security
