// Process-wide COM security: what CoInitializeSecurity recorded, and the check of a caller
// against its descriptor when an endpoint accepts.
#include <mutex>

#include "platform/com/com_internal.h"
#include "platform/com/peer_access.h"
#include "platform/security/accesscontrol.h"

namespace platform::com {

// Records the security settings of the process once and answers from them whether a connecting
// caller may come in. CoInitializeSecurity checks its arguments, turns the descriptor into
// self-relative bytes and stores the result; once one call has succeeded, a later one is refused.
// GetProcessSecurity and CallerPermitted read that record under its lock and work on copies.
constexpr DWORD kKnownCapabilities = 0x3FFF;
constexpr DWORD kUnsupportedCapabilities = EOAC_ACCESS_CONTROL | EOAC_APPID;

struct Recorded {
  std::mutex lock;
  bool set = false;
  ProcessSecurity security;  // guarded by lock
};

// Allocated once and never destroyed, so threads still running at process exit can use it.
Recorded& TheRecord() {
  static auto* recorded = new Recorded;
  return *recorded;
}

// The descriptor in self-relative form, whichever form it came in; empty when it is not valid.
std::vector<uint8_t> SelfRelative(PSECURITY_DESCRIPTOR descriptor) {
  if (!IsValidSecurityDescriptor(descriptor)) return {};
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) return {};
  DWORD size = GetSecurityDescriptorLength(descriptor);
  if (control & SE_SELF_RELATIVE) {
    const auto* bytes = static_cast<const uint8_t*>(descriptor);
    return std::vector<uint8_t>(bytes, bytes + size);
  }
  size = 0;
  // With no buffer this call fails but sets `size` to the bytes needed.
  MakeSelfRelativeSD(descriptor, nullptr, &size);
  std::vector<uint8_t> out(size);
  if (size == 0 || !MakeSelfRelativeSD(descriptor, out.data(), &size)) return {};
  return out;
}

bool GetProcessSecurity(ProcessSecurity& out) {
  Recorded& recorded = TheRecord();
  std::lock_guard<std::mutex> guard(recorded.lock);
  if (!recorded.set) return false;
  out = recorded.security;
  return true;
}

bool CallerPermitted(int socket) {
  std::vector<uint8_t> descriptor;
  {
    Recorded& recorded = TheRecord();
    std::lock_guard<std::mutex> guard(recorded.lock);
    // With nothing recorded, or a record without a descriptor, every caller is admitted.
    if (!recorded.set || recorded.security.descriptor.empty()) return true;
    // The copy lets the identity and access checks run without the lock.
    descriptor = recorded.security.descriptor;
  }
  platform::Principal caller;
  // A caller whose identity cannot be read is refused.
  if (!PeerPrincipal(socket, caller)) return false;
  return platform::AccessAllowed(descriptor.data(), caller, COM_RIGHTS_EXECUTE);
}

}  // namespace platform::com

HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR pSecDesc, LONG cAuthSvc,
                             SOLE_AUTHENTICATION_SERVICE* asAuthSvc, void* pReserved1,
                             DWORD dwAuthnLevel, DWORD dwImpLevel, void* pAuthList,
                             DWORD dwCapabilities, void* pReserved3) {
  if (HRESULT hr = platform::com::RequireApartment(); FAILED(hr)) return hr;
  // -1 and 0 are the service counts accepted, and the reserved pointers and lists must be null.
  if (cAuthSvc < -1 || (cAuthSvc > 0) || asAuthSvc || pReserved1 || pAuthList || pReserved3 ||
      dwAuthnLevel > RPC_C_AUTHN_LEVEL_PKT_PRIVACY || dwImpLevel > RPC_C_IMP_LEVEL_DELEGATE ||
      (dwCapabilities & ~platform::com::kKnownCapabilities) ||
      (dwCapabilities & platform::com::kUnsupportedCapabilities)) {
    return E_INVALIDARG;
  }
  platform::com::ProcessSecurity security;
  if (pSecDesc) {
    security.descriptor = platform::com::SelfRelative(pSecDesc);
    if (security.descriptor.empty()) return E_INVALIDARG;
  }
  security.authnLevel = dwAuthnLevel;
  security.impLevel = dwImpLevel;
  security.capabilities = dwCapabilities;
  platform::com::Recorded& recorded = platform::com::TheRecord();
  std::lock_guard<std::mutex> guard(recorded.lock);
  // Tested only after the arguments: a call that failed on them records nothing, so a corrected
  // call can still succeed.
  if (recorded.set) return RPC_E_TOO_LATE;
  recorded.security = std::move(security);
  recorded.set = true;
  return S_OK;
}
