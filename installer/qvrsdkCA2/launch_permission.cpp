// The LaunchPermission of a COM application id, edited so that LocalService may launch and
// activate the server: its old allow entries dropped, its deny entries relaxed, one allow entry
// appended. Every descriptor read from the registry is checked to lie within the bytes read
// before any part of it is used.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "installer/qvrsdkCA2/common.h"
#include "platform/registry/winreg.h"
#include "platform/security/accesscontrol.h"
#include "platform/win32/errors.h"
#include "platform/win32/sysinfo.h"

namespace {

constexpr char16_t kPrincipal[] = u"LocalService";
constexpr char16_t kValueName[] = u"LaunchPermission";
constexpr size_t kMaxKeyChars = 255;
constexpr DWORD kExecute = 0x1;
constexpr DWORD kFinerRights = 0x1E;  // execute and activate, locally and remotely
constexpr DWORD kLowRights = 0xFFFF;

using Bytes = std::vector<uint8_t>;

// The principals known by name, without regard to case; any other goes to the account lookup.
struct KnownPrincipal {
  const char16_t* name;
  uint8_t authority;
  std::vector<DWORD> subs;
};
const KnownPrincipal kKnown[] = {
    {u"Administrators", 5, {32, 544}},
    {u"Power Users", 5, {32, 547}},
    {u"Everyone", 1, {0}},
    {u"System", 5, {18}},
    {u"Self", 5, {10}},
    {u"Anonymous", 5, {7}},
    {u"Interactive", 5, {4}},
};

bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Bytes MakeSid(uint8_t authority, const std::vector<DWORD>& subs) {
  Bytes sid(8 + 4 * subs.size());
  sid[0] = SID_REVISION;
  sid[1] = static_cast<uint8_t>(subs.size());
  sid[7] = authority;
  std::memcpy(sid.data() + 8, subs.data(), 4 * subs.size());
  return sid;
}

// The principal's SID into `sid`: 0, or the Win32 error.
DWORD PrincipalSid(const char16_t* name, Bytes& sid) {
  for (const KnownPrincipal& known : kKnown) {
    if (SameTextIgnoringCase(name, known.name)) {
      sid = MakeSid(known.authority, known.subs);
      return 0;
    }
  }
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use{};
  if (LookupAccountNameW(nullptr, name, nullptr, &sidSize, nullptr, &domainSize, &use) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    const DWORD error = GetLastError();
    return error ? error : ERROR_NONE_MAPPED;
  }
  if (sidSize == 0 || sidSize > SECURITY_MAX_SID_SIZE || domainSize > 4096)
    return ERROR_INVALID_SID;
  sid.assign(sidSize, 0);
  std::u16string domain(domainSize, u'\0');
  DWORD sidLength = sidSize;
  if (!LookupAccountNameW(nullptr, name, sid.data(), &sidLength, domain.data(), &domainSize,
                          &use)) {
    return GetLastError();
  }
  if (!IsValidSid(sid.data()) || GetLengthSid(sid.data()) > sidSize) return ERROR_INVALID_SID;
  sid.resize(GetLengthSid(sid.data()));
  return 0;
}

// Where a descriptor stands: the value's bytes (self-relative), 4-byte aligned.
struct StoredDescriptor {
  std::vector<uint32_t> words;  // holds the bytes, aligned
  DWORD size = 0;
  PSECURITY_DESCRIPTOR get() { return words.data(); }
};

enum class Read { Found, Missing };

// Reads LaunchPermission of the key: Found with the checked descriptor, Missing for a missing key
// or value (`readFailureIsMissing`: also a value that cannot be read), else the error in `error`.
Read ReadDescriptor(const std::u16string& key, StoredDescriptor& stored, DWORD& error,
                    bool readFailureIsMissing) {
  error = 0;
  HKEY handle = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS, &handle);
  if (status == ERROR_FILE_NOT_FOUND) return Read::Missing;
  if (status != ERROR_SUCCESS) {
    error = static_cast<DWORD>(status);
    return Read::Missing;
  }
  DWORD type = 0, size = 0;
  status = RegQueryValueExW(handle, kValueName, nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS && size > 0) {
    stored.words.assign((size + 3) / 4, 0);
    DWORD got = size;
    status = RegQueryValueExW(handle, kValueName, nullptr, &type,
                              reinterpret_cast<BYTE*>(stored.words.data()), &got);
    size = got;
  }
  RegCloseKey(handle);
  if (status == ERROR_FILE_NOT_FOUND) return Read::Missing;
  if (status != ERROR_SUCCESS || size == 0) {
    if (readFailureIsMissing) return Read::Missing;
    error = status != ERROR_SUCCESS ? static_cast<DWORD>(status) : ERROR_INVALID_SECURITY_DESCR;
    return Read::Missing;
  }
  if (size > stored.words.size() * 4 || !platform::ValidSelfRelative(stored.get(), size)) {
    error = ERROR_INVALID_SECURITY_DESCR;
    return Read::Missing;
  }
  stored.size = size;
  return Read::Found;
}

bool WindowsVistaOrLater() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 0;
  version.wServicePackMajor = 0;
  DWORDLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                            mask) != FALSE;
}

// The finer launch rights follow the execute bit, on systems that know them.
DWORD Normalise(PACL acl) {
  if (!acl || !WindowsVistaOrLater()) return 0;
  uint8_t* base = reinterpret_cast<uint8_t*>(acl);
  const DWORD aclSize = acl->AclSize;
  DWORD at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    if (aclSize < 4 || at >= aclSize - 4) return ERROR_INVALID_PARAMETER;
    ACE_HEADER header;
    std::memcpy(&header, base + at, sizeof header);
    if (header.AceSize < 8 || header.AceSize > aclSize - at) return ERROR_INVALID_PARAMETER;
    DWORD mask;
    std::memcpy(&mask, base + at + 4, 4);
    if (!(mask & kExecute)) {
      mask &= ~kFinerRights;
    } else if (!(mask & kFinerRights)) {
      mask |= kFinerRights;
    }
    std::memcpy(base + at + 4, &mask, 4);
    at += header.AceSize;
  }
  return 0;
}

// A descriptor in absolute form with its parts in buffers of its own (4-byte aligned).
struct Absolute {
  SECURITY_DESCRIPTOR sd{};
  std::vector<uint32_t> dacl, sacl, owner, group;
  PACL Dacl() {
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    return GetSecurityDescriptorDacl(&sd, &present, &acl, &defaulted) && present ? acl : nullptr;
  }
};

DWORD ToAbsolute(StoredDescriptor& stored, Absolute& out) {
  DWORD absSize = 0, daclSize = 0, saclSize = 0, ownerSize = 0, groupSize = 0;
  if (MakeAbsoluteSD(stored.get(), nullptr, &absSize, nullptr, &daclSize, nullptr, &saclSize,
                     nullptr, &ownerSize, nullptr, &groupSize)) {
    return ERROR_INVALID_SECURITY_DESCR;  // a size query never succeeds
  }
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return GetLastError();
  if (absSize > sizeof out.sd) return ERROR_INVALID_SECURITY_DESCR;
  auto words = [](DWORD bytes) { return static_cast<size_t>(bytes + 3) / 4; };
  out.dacl.assign(words(daclSize), 0);
  out.sacl.assign(words(saclSize), 0);
  out.owner.assign(words(ownerSize), 0);
  out.group.assign(words(groupSize), 0);
  absSize = sizeof out.sd;
  if (!MakeAbsoluteSD(stored.get(), &out.sd, &absSize,
                      daclSize ? reinterpret_cast<PACL>(out.dacl.data()) : nullptr, &daclSize,
                      saclSize ? reinterpret_cast<PACL>(out.sacl.data()) : nullptr, &saclSize,
                      ownerSize ? out.owner.data() : nullptr, &ownerSize,
                      groupSize ? out.group.data() : nullptr, &groupSize)) {
    return GetLastError();
  }
  return 0;
}

// Sets `dacl` into the absolute descriptor, normalises it where asked and writes the descriptor,
// self-relative, as the key's LaunchPermission (the key created when missing).
DWORD Store(const std::u16string& key, PSECURITY_DESCRIPTOR absolute, PACL dacl, bool normalise) {
  if (!SetSecurityDescriptorDacl(absolute, TRUE, dacl, FALSE)) return GetLastError();
  if (normalise) {
    if (const DWORD error = Normalise(dacl)) return error;
  }
  DWORD size = 0;
  if (MakeSelfRelativeSD(absolute, nullptr, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return GetLastError() ? GetLastError() : ERROR_INVALID_SECURITY_DESCR;
  std::vector<uint32_t> relative((static_cast<size_t>(size) + 3) / 4);
  if (!MakeSelfRelativeSD(absolute, relative.data(), &size)) return GetLastError();
  HKEY handle = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  status = RegSetValueExW(handle, kValueName, 0, REG_BINARY,
                          reinterpret_cast<const BYTE*>(relative.data()),
                          GetSecurityDescriptorLength(relative.data()));
  RegCloseKey(handle);
  return static_cast<DWORD>(status);
}

bool EntryOf(const ACCESS_ALLOWED_ACE* ace, const Bytes& sid) {
  // The ACL was checked well formed: the entry holds its whole SID.
  const void* entrySid = &ace->SidStart;
  const DWORD length = GetLengthSid(const_cast<void*>(entrySid));
  return length == sid.size() && std::memcmp(entrySid, sid.data(), length) == 0;
}

// What a pass does with one of the principal's entries of its type.
enum class Edit { Keep, Changed, Delete };

// Reads the stored descriptor, walks the principal's entries of `aceType` from the last to the
// first, lets `edit` change each one's mask or delete it, and stores the list again when any
// entry was changed or deleted (`storeWhenFound`: whenever there was such an entry at all).
template <class EditEntry>
DWORD EditPrincipalEntries(const std::u16string& key, const Bytes& sid, BYTE aceType,
                           bool storeWhenFound, bool normalise, EditEntry edit) {
  StoredDescriptor stored;
  DWORD error = 0;
  if (ReadDescriptor(key, stored, error, false) == Read::Missing) return error;
  Absolute absolute;
  if (const DWORD failed = ToAbsolute(stored, absolute)) return failed;
  PACL dacl = absolute.Dacl();
  if (!dacl) return 0;
  bool found = false, changed = false;
  for (DWORD i = dacl->AceCount; i-- > 0;) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return GetLastError();
    // Allow and deny entries share one layout: header, mask, SID.
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceType != aceType || !EntryOf(ace, sid)) continue;
    found = true;
    switch (edit(ace->Mask)) {
      case Edit::Keep:
        break;
      case Edit::Changed:
        changed = true;
        break;
      case Edit::Delete:
        if (!DeleteAce(dacl, i)) return GetLastError();
        changed = true;
        break;
    }
  }
  if (!(storeWhenFound ? found : changed)) return 0;
  return Store(key, &absolute.sd, dacl, normalise);
}

// Pass 1: the principal's allow entries with any launch right go.
DWORD DropAllowEntries(const std::u16string& key, const Bytes& sid) {
  return EditPrincipalEntries(key, sid, ACCESS_ALLOWED_ACE_TYPE, false, false, [](DWORD& mask) {
    return (mask & kLowRights) ? Edit::Delete : Edit::Keep;
  });
}

// Pass 2: the principal's deny entries keep their other rights and lose plain execute.
DWORD RelaxDenyEntries(const std::u16string& key, const Bytes& sid) {
  return EditPrincipalEntries(key, sid, ACCESS_DENIED_ACE_TYPE, true, true, [](DWORD& mask) {
    if (!(mask & kLowRights)) {
      mask |= kExecute;
    } else {
      mask &= ~kExecute;
      if (mask & kFinerRights) {
        mask |= kExecute;
      } else if (!(mask & kLowRights)) {
        return Edit::Delete;
      }
    }
    return Edit::Changed;
  });
}

// The descriptor of an id without launch permission: Administrators own it, and SYSTEM,
// Administrators and interactive users may launch.
struct DefaultDescriptor {
  SECURITY_DESCRIPTOR sd{};
  Bytes admins = MakeSid(5, {32, 544});
  Bytes system = MakeSid(5, {18});
  Bytes interactive = MakeSid(5, {4});
  std::vector<uint32_t> dacl = std::vector<uint32_t>(64, 0);

  DWORD Build() {
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&sd, admins.data(), FALSE) ||
        !SetSecurityDescriptorGroup(&sd, admins.data(), FALSE)) {
      return GetLastError();
    }
    PACL acl = reinterpret_cast<PACL>(dacl.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(dacl.size() * 4), ACL_REVISION) ||
        !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, 0x1F, system.data()) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, 0x1F, admins.data()) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, 0x1F, interactive.data())) {
      return GetLastError();
    }
    return 0;
  }
};

// Pass 3: one allow entry with execute, at the end of the DACL.
DWORD GrantLaunch(const std::u16string& key, const Bytes& sid) {
  StoredDescriptor stored;
  Absolute absolute;
  DefaultDescriptor fallback;
  DWORD error = 0;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL old = nullptr;
  if (ReadDescriptor(key, stored, error, true) == Read::Found) {
    if (const DWORD failed = ToAbsolute(stored, absolute)) return failed;
    descriptor = &absolute.sd;
    old = absolute.Dacl();
  } else {
    if (error) return error;
    if (const DWORD failed = fallback.Build()) return failed;
    descriptor = &fallback.sd;
    BOOL present = FALSE, defaulted = FALSE;
    GetSecurityDescriptorDacl(descriptor, &present, &old, &defaulted);
  }
  ACL_SIZE_INFORMATION info{0, sizeof(ACL), 0};
  if (old && !GetAclInformation(old, &info, sizeof info, AclSizeInformation)) return GetLastError();
  const DWORD newSize = info.AclBytesInUse + static_cast<DWORD>(sid.size()) + 16;
  if (newSize > 65532) return ERROR_INVALID_ACL;
  std::vector<uint32_t> buffer((newSize + 3) / 4, 0);
  PACL acl = reinterpret_cast<PACL>(buffer.data());
  if (!InitializeAcl(acl, newSize, old ? old->AclRevision : ACL_REVISION)) return GetLastError();
  for (DWORD i = 0; old && i < old->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(old, i, &entry)) return GetLastError();
    const WORD size = static_cast<ACE_HEADER*>(entry)->AceSize;
    if (!AddAce(acl, acl->AclRevision, MAXDWORD, entry, size)) return GetLastError();
  }
  if (!AddAccessAllowedAce(acl, acl->AclRevision, kExecute, const_cast<uint8_t*>(sid.data())))
    return GetLastError();
  return Store(key, descriptor, acl, true);
}

}  // namespace

// The three passes over the application id's launch permission: 0, or the first failing pass's
// Win32 error.
QVRSDKCA_EXPORT DWORD ChangeAppIDLaunchAndActivateACL(const char16_t* appId) {
  if (!appId) return ERROR_INVALID_PARAMETER;
  const std::u16string id = appId;
  const std::u16string key =
      !id.empty() && id[0] == u'{' ? u"APPID\\" + id : u"APPID\\{" + id + u"}";
  if (key.size() > kMaxKeyChars) return ERROR_INVALID_PARAMETER;
  Bytes sid;
  if (const DWORD error = PrincipalSid(kPrincipal, sid)) return error;
  if (const DWORD error = DropAllowEntries(key, sid)) return error;
  if (const DWORD error = RelaxDenyEntries(key, sid)) return error;
  return GrantLaunch(key, sid);
}

QVRSDKCA_EXPORT UINT AllowLaunchFromLocalSystemCA(MSIHANDLE install) {
  WcaInitialize(install, "AllowLaunchFromLocalSystem");
  WcaLog(LOGMSG_VERBOSE, "Starting Custom Action AllowLaunchFromLocalSystem...");
  std::u16string id;
  if (const UINT failure = qvrsdkca::ReadActionData(id)) {
    WcaLogError(static_cast<HRESULT>(failure), "AllowLaunchFromLocalSystem failed");
    WcaFinalize(failure);
    return failure;
  }
  if (const DWORD error = ChangeAppIDLaunchAndActivateACL(id.c_str())) {
    WcaLogError(-1, "ChangeAppIDLaunchAndActivateACL failed with WIN32 Error: %d",
                static_cast<int>(error));
    WcaFinalize(0xFFFFFFFFu);
    return 0xFFFFFFFFu;
  }
  WcaLog(LOGMSG_VERBOSE, "AllowLaunchFromLocalSystem success...");
  WcaFinalize(0);
  return 0;
}
