// The COM transport's message decoder: one frame (length prefix, header, body) read as a
// connection reads it from its socket, before the hello and after it, then decoded as a
// connection decodes it, then its body read as a script of values: a selector byte, then a value
// of the kind it selects (integer, enumeration, BSTR, VARIANT, interface reference without a
// connection, or the end check). Whatever the bytes, the reader allocates no more than what came
// and never beyond the bound, the decoder refuses with an error rather than read past them, and
// what it made can be freed.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/com/frame.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace rpc = platform::com::rpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  // The input is what the peer sent: the reader takes exactly what it asks for, or fails.
  for (const uint32_t limit : {rpc::kHelloFrameBytes, rpc::kMaxFrameBytes}) {
    size_t taken = 0;
    auto read = [&](void* out, size_t n) {
      if (n > size - taken) return false;
      std::memcpy(out, data + taken, n);
      taken += n;
      return true;
    };
    std::vector<uint8_t> frame;
    const HRESULT hr = rpc::ReadFrame(read, limit, frame);
    TS_FUZZ_CHECK(frame.capacity() <= 2 * taken + rpc::kFrameGrowthBytes);
    if (SUCCEEDED(hr)) {
      TS_FUZZ_CHECK(frame.size() + rpc::kLengthBytes == taken && frame.size() <= limit);
      TS_FUZZ_CHECK(frame.size() <= rpc::MaxFrameLength(frame[0]));
    }
  }
  if (size < rpc::kLengthBytes) return 0;
  uint8_t prefix[rpc::kLengthBytes];
  std::memcpy(prefix, data, sizeof prefix);
  uint32_t length = 0;
  if (FAILED(rpc::DecodeFrameLength(prefix, length))) return 0;
  TS_FUZZ_CHECK(length >= rpc::kCommonHeaderBytes && length <= rpc::kMaxFrameBytes);
  const size_t available = std::min<size_t>(length, size - rpc::kLengthBytes);
  const uint8_t* frameBytes = data + rpc::kLengthBytes;
  rpc::Frame frame;
  if (FAILED(rpc::DecodeFrame(frameBytes, available, frame))) return 0;
  TS_FUZZ_CHECK(frame.body >= frameBytes && frame.body + frame.bodySize == frameBytes + available);
  rpc::Reader in(frame.body, frame.bodySize);
  while (SUCCEEDED(in.status()) && in.remaining() > 0) {
    const size_t before = in.remaining();
    switch (in.GetScalar<uint8_t>() % 6) {
      case 0:
        in.GetScalar<uint32_t>();
        break;
      case 1: {
        const int32_t value = in.GetEnum();
        TS_FUZZ_CHECK(value >= 0 && value <= rpc::kMaxEnumValue);
        break;
      }
      case 2:
        SysFreeString(in.GetBstr());
        break;
      case 3: {
        VARIANT v;
        in.GetVariant(v);
        // A refused VARIANT comes back empty; an accepted one can be cleared.
        if (FAILED(in.status())) TS_FUZZ_CHECK(v.vt == VT_EMPTY);
        TS_FUZZ_CHECK(SUCCEEDED(VariantClear(&v)));
        break;
      }
      case 4: {
        void* object = reinterpret_cast<void*>(1);
        in.GetInterface(IID_IUnknown, &object);
        TS_FUZZ_CHECK(object == nullptr);  // without a connection no object can be made
        break;
      }
      default:
        in.Finish();
        break;
    }
    TS_FUZZ_CHECK(in.remaining() <= before);
  }
  return 0;
}
