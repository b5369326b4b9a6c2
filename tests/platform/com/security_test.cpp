// Process-wide COM security: CoInitializeSecurity's arguments, its record (a copy that outlives
// the caller's descriptor), and a server's descriptor deciding which callers its endpoint lets in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/security/accesscontrol.h"
#include "platform/win32/sysinfo.h"
#include "tests/support/test_support.h"

namespace {

using platform::ComObject;
using platform::ComPtr;

constexpr CLSID kClass = platform::GuidFromText("3B8F0C21-5D6E-4A7B-9C8D-1E2F3A4B5C6D");

// Both the factory and the object it makes: activation here only needs something that answers
// QueryInterface, so no second class is required.
class Plain final : public ComObject<Plain, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Attach adopts the reference that new starts with. QueryInterface takes another for the
    // caller, so the object outlives this function only if the requested interface was found.
    auto object = ComPtr<IClassFactory>::Attach(new Plain);
    return object->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// A descriptor allowing `rights` to the SID of `sid` (owner and group Administrators), built
// the way a service sets up its security; every part is freed before the call returns, so only
// the self-relative copy it returns remains.
std::vector<uint8_t> Descriptor(const char16_t* sid, DWORD rights) {
  // These start as null because any step below may fail and the frees at the end run regardless;
  // LocalFree accepts null.
  PSID trustee = nullptr;
  PSID admins = nullptr;
  PACL acl = nullptr;
  std::vector<uint8_t> out;
  SECURITY_DESCRIPTOR sd{};
  EXPLICIT_ACCESS_W entry{};
  entry.grfAccessPermissions = rights;
  entry.grfAccessMode = SET_ACCESS;
  entry.grfInheritance = NO_INHERITANCE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
  if (ConvertStringSidToSidW(sid, &trustee) && ConvertStringSidToSidW(u"S-1-5-32-544", &admins) &&
      InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)) {
    // With TRUSTEE_IS_SID this field carries a SID pointer despite its string type. It can be set
    // only once the conversion above has succeeded.
    entry.Trustee.ptstrName = static_cast<LPWSTR>(trustee);
    if (SetEntriesInAclW(1, &entry, nullptr, &acl) == ERROR_SUCCESS &&
        SetSecurityDescriptorOwner(&sd, admins, FALSE) &&
        SetSecurityDescriptorGroup(&sd, admins, FALSE) &&
        SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE)) {
      DWORD size = 0;
      // The first call has no buffer and is expected to fail, leaving the needed byte count in
      // size. The second fills the buffer, and if it fails the vector is emptied, so an empty
      // result means failure to every caller.
      MakeSelfRelativeSD(&sd, nullptr, &size);
      out.resize(size);
      if (!MakeSelfRelativeSD(&sd, out.data(), &size)) out.clear();
    }
  }
  // The absolute descriptor only points at these SIDs and the ACL, so they must stay allocated
  // until the self-relative copy has been made.
  LocalFree(trustee);
  LocalFree(admins);
  LocalFree(acl);
  return out;
}

// The one well-formed call the tests share: -1 with a null list leaves the choice of
// authentication services to COM. A null descriptor is accepted too, as the server started with
// "none" relies on. The default capabilities are compared with the record in the first test, so
// change both together.
HRESULT Initialize(PSECURITY_DESCRIPTOR sd, DWORD capabilities = 0x3040) {
  return CoInitializeSecurity(sd, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                              RPC_C_IMP_LEVEL_IDENTIFY, nullptr, capabilities, nullptr);
}

TEST(ComSecurity, AbsoluteDescriptorIsCopiedAndASecondCallIsTooLate) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  platform::com::ProcessSecurity recorded;
  // Nothing may be recorded yet. The record belongs to the whole process, so this fails if an
  // earlier test in the same process has already set the security.
  EXPECT_FALSE(platform::com::GetProcessSecurity(recorded));
  // The absolute descriptor's parts are freed right after the call, as a service does.
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ASSERT_TRUE(
      AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  EXPLICIT_ACCESS_W entry{};
  entry.grfAccessPermissions = COM_RIGHTS_EXECUTE;
  entry.grfAccessMode = SET_ACCESS;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &entry, nullptr, &acl), ERROR_SUCCESS);
  SECURITY_DESCRIPTOR sd{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  // Only the DACL is set, with neither owner nor group, and the call is still expected to succeed.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
  ASSERT_EQ(Initialize(&sd), S_OK);
  FreeSid(everyone);
  LocalFree(acl);

  // Read only after the SID and ACL are freed, so a record that kept pointers into the caller's
  // descriptor would be reading released memory here.
  ASSERT_TRUE(platform::com::GetProcessSecurity(recorded));
  EXPECT_EQ(recorded.authnLevel, RPC_C_AUTHN_LEVEL_PKT_PRIVACY);
  EXPECT_EQ(recorded.impLevel, RPC_C_IMP_LEVEL_IDENTIFY);
  EXPECT_EQ(recorded.capabilities, 0x3040u);
  ASSERT_TRUE(IsValidSecurityDescriptor(recorded.descriptor.data()));
  EXPECT_TRUE(platform::AccessAllowed(recorded.descriptor.data(), platform::CurrentPrincipal(),
                                      COM_RIGHTS_EXECUTE));
  EXPECT_FALSE(platform::AccessAllowed(recorded.descriptor.data(),
                                       platform::Principal{4242, 4242, {}}, COM_RIGHTS_EXECUTE));

  // The arguments are valid in themselves, so the refusal comes from the earlier successful call
  // alone.
  EXPECT_EQ(Initialize(nullptr), RPC_E_TOO_LATE);
  CoUninitialize();
}

// One faulty call. Each row departs from the accepted values (-1, 6, 2, 0, good descriptor, null
// reserved) in a single place, so E_INVALIDARG can be put down to that argument.
struct BadCall {
  const char* name;
  LONG authServices;
  DWORD authnLevel;
  DWORD impLevel;
  DWORD capabilities;
  bool badDescriptor;
  bool reserved;
};

class ComSecurityBadCalls : public ::testing::TestWithParam<BadCall> {};

TEST_P(ComSecurityBadCalls, AreRefusedAndRecordNothing) {
  // The apartment must exist first: outside one, even good arguments get CO_E_NOTINITIALIZED,
  // which would hide the error under test.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  const BadCall& c = GetParam();
  std::vector<uint8_t> sd = Descriptor(u"S-1-1-0", COM_RIGHTS_EXECUTE);
  ASSERT_FALSE(sd.empty());
  // The revision is the first byte of a descriptor. The assertion above guarantees that there is a
  // byte to overwrite.
  if (c.badDescriptor) sd[0] = 7;  // no such revision
  int reserved = 0;
  EXPECT_EQ(
      CoInitializeSecurity(sd.data(), c.authServices, nullptr, c.reserved ? &reserved : nullptr,
                           c.authnLevel, c.impLevel, nullptr, c.capabilities, nullptr),
      E_INVALIDARG);
  platform::com::ProcessSecurity recorded;
  // A refused call must leave no partial record behind.
  EXPECT_FALSE(platform::com::GetProcessSecurity(recorded));
  CoUninitialize();
}

// For example, "authentication level beyond privacy" passes 7 where 6 is the highest accepted, and
// "authentication services" announces 1 entry while the list pointer is null.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComSecurityBadCalls,
    ::testing::Values(BadCall{"authentication level beyond privacy", -1, 7, 2, 0, false, false},
                      BadCall{"impersonation beyond delegate", -1, 6, 5, 0, false, false},
                      BadCall{"unknown capability", -1, 6, 2, 0x10000, false, false},
                      BadCall{"appid form", -1, 6, 2, EOAC_APPID, false, false},
                      BadCall{"access control form", -1, 6, 2, EOAC_ACCESS_CONTROL, false, false},
                      BadCall{"authentication services", 1, 6, 2, 0, false, false},
                      BadCall{"below minus one", -2, 6, 2, 0, false, false},
                      BadCall{"broken descriptor", -1, 6, 2, 0, true, false},
                      BadCall{"reserved argument", -1, 6, 2, 0, false, true}),
    [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(ComSecurity, OutsideAnApartmentIsNotInitialised) {
  // The arguments are those that succeed elsewhere; only CoInitializeEx has been left out.
  EXPECT_EQ(Initialize(nullptr), CO_E_NOTINITIALIZED);
}

// Sets the security of args[0] (a SID text, or "none") and serves the class until "stop".
TS_CHILD_MAIN(secured_server) {
  // Each failing step returns its own exit code, 12 to 15, before "serving" is signalled, so the
  // code tells the parent's log where setup stopped.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 12;
  std::vector<uint8_t> sd;
  if (args.at(0) != "none") {
    // Widening char by char is enough because SID text is plain ASCII.
    const std::u16string sid(args[0].begin(), args[0].end());
    sd = Descriptor(sid.c_str(), COM_RIGHTS_EXECUTE);
    if (sd.empty()) return 13;
  }
  // Set before the class is registered, since registration opens the endpoint and the descriptor
  // has to be in force for the first caller.
  if (Initialize(sd.empty() ? nullptr : sd.data()) != S_OK) return 14;
  auto factory = ComPtr<IClassFactory>::Attach(new Plain);
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(kClass, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie))) {
    return 15;
  }
  // Sent only once the class is registered, so a parent that waits for it cannot activate too
  // early.
  tstest::child::Signal("serving");
  tstest::child::WaitFor("stop", 120000);
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return 0;
}

// Another user than this process's own (and not root).
std::string OtherUser() { return "S-1-22-1-" + std::to_string(geteuid() == 4242 ? 4343 : 4242); }

// One server descriptor, given as the SID it allows, and whether this test process should be let
// in.
struct Admission {
  const char* name;
  std::string sid;
  bool admitted;
};

class ComSecurityAdmission : public ::testing::TestWithParam<Admission> {};

TEST_P(ComSecurityAdmission, TheServersDescriptorDecidesWhoGetsIn) {
  tstest::ChildProcess server("secured_server", {GetParam().sid});
  ASSERT_TRUE(server.WaitForMessage("serving"));
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  {
    // The inner scope releases the proxy before CoUninitialize ends the apartment it belongs to.
    ComPtr<IUnknown> object;
    const HRESULT hr =
        CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&object));
    EXPECT_EQ(hr, GetParam().admitted ? S_OK : E_ACCESSDENIED);
  }
  CoUninitialize();
  server.Send("stop");
  // Exit code 0 shows that the server ran through to its normal end, also after turning a caller
  // away.
  EXPECT_EQ(server.Wait(), 0);
}

// The expected results depend on who runs the tests: under uid 0 the administrators row expects
// S_OK, under uid 1000 E_ACCESSDENIED. Power users and another user are refused even to root, so
// root gets no way around the descriptor.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComSecurityAdmission,
    ::testing::Values(Admission{"no descriptor", "none", true},
                      Admission{"everyone", "S-1-1-0", true},
                      // The server's own user, as every test server here is the caller's.
                      Admission{"local service", "S-1-5-19", true},
                      Admission{"the caller by uid", "S-1-22-1-" + std::to_string(geteuid()), true},
                      Admission{"administrators", "S-1-5-32-544", geteuid() == 0},
                      Admission{"power users", "S-1-5-32-547", false},
                      Admission{"another user", OtherUser(), false}),
    [](const auto& info) { return tstest::ReadableName(info.param.name); });

}  // namespace
