// The hardware-id walks over any list: the input is the buffer's characters (cut to the
// buffer's size, the rest zero-filled as SetupAPI's caller leaves it) and a claimed byte count
// that may exceed the buffer. The walks read an exact-size copy, so a read past it is caught, and
// a partner answer needs a fragment among the characters claimed.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "installer/qvrsdkCA2/hardware_ids.h"
#include "tests/support/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::FuzzInput in(data, size);
  const size_t units = 1 + in.U16() % 512;
  const size_t claimed = in.U16();
  std::vector<char16_t> buffer(units, 0);
  for (size_t i = 0; i < units && !in.empty(); ++i) buffer[i] = static_cast<char16_t>(in.U16());
  const bool remove = qvrsdkca::IsVirtualCameraHardwareIdList(buffer.data(), buffer.size());
  const bool partner = qvrsdkca::HasPartnerHardwareId(buffer.data(), buffer.size(), claimed);
  if (remove) {
    // A NUL at index 9 or 17 of the list is part of every match.
    TS_FUZZ_CHECK((units > 9 && buffer[9] == 0) || (units > 17 && buffer[17] == 0));
  }
  if (partner) {
    const size_t read = std::min(claimed / 2, units);
    const std::u16string_view all(buffer.data(), read);
    bool any = false;
    for (std::u16string_view f :
         {u"VID_5B2E&PID_4096", u"vid_5b2e&pid_4096", u"VID_2113&PID_0145", u"vid_2113&pid_0145"})
      any = any || all.find(f) != std::u16string_view::npos;
    TS_FUZZ_CHECK(any);
  }
  return 0;
}
