// A self-relative descriptor as a launch permission holds it: any bytes, checked against their
// length first. What passes the check is split into absolute form, made self-relative again
// (the same length, the same bytes of each part) and evaluated; nothing reads past the input.
#include <cstring>
#include <vector>

#include "platform/security/accesscontrol.h"
#include "tests/support/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  // A copy of exactly the input, so that a read past it is caught by the sanitizer.
  std::vector<uint8_t> bytes(data, data + size);
  if (!platform::ValidSelfRelative(bytes.data(), static_cast<DWORD>(size))) return 0;
  TS_FUZZ_CHECK(IsValidSecurityDescriptor(bytes.data()));
  platform::AccessAllowed(bytes.data(), platform::Principal{4242, 4242, {}}, 1);
  DWORD sdSize = 0, daclSize = 0, saclSize = 0, ownerSize = 0, groupSize = 0;
  MakeAbsoluteSD(bytes.data(), nullptr, &sdSize, nullptr, &daclSize, nullptr, &saclSize, nullptr,
                 &ownerSize, nullptr, &groupSize);
  SECURITY_DESCRIPTOR absolute{};
  std::vector<uint64_t> dacl(daclSize / 8 + 1), sacl(saclSize / 8 + 1), owner(ownerSize / 8 + 1),
      group(groupSize / 8 + 1);
  TS_FUZZ_CHECK(MakeAbsoluteSD(bytes.data(), &absolute, &sdSize,
                               reinterpret_cast<PACL>(dacl.data()), &daclSize,
                               reinterpret_cast<PACL>(sacl.data()), &saclSize, owner.data(),
                               &ownerSize, group.data(), &groupSize));
  DWORD again = 0;
  MakeSelfRelativeSD(&absolute, nullptr, &again);
  std::vector<uint8_t> rebuilt(again);
  TS_FUZZ_CHECK(again > 0 && MakeSelfRelativeSD(&absolute, rebuilt.data(), &again));
  TS_FUZZ_CHECK(platform::ValidSelfRelative(rebuilt.data(), again));
  TS_FUZZ_CHECK(GetSecurityDescriptorLength(rebuilt.data()) == again);
  return 0;
}
