// See frame_decoder_fuzz.h. With TS_LIBFUZZER defined this file is a libFuzzer target.
#include "tests/platform/com/fuzz/frame_decoder_fuzz.h"

#include <algorithm>
#include <cstring>

#include "platform/com/frame.h"

namespace rpc = platform::com::rpc;

int FuzzFrameDecoder(const uint8_t* data, size_t size) {
  if (size < rpc::kLengthBytes) return 0;
  uint8_t prefix[rpc::kLengthBytes];
  std::memcpy(prefix, data, sizeof prefix);
  uint32_t length = 0;
  if (FAILED(rpc::DecodeFrameLength(prefix, length))) return 0;
  const size_t available = std::min<size_t>(length, size - rpc::kLengthBytes);
  rpc::Frame frame;
  if (FAILED(rpc::DecodeFrame(data + rpc::kLengthBytes, available, frame))) return 0;
  rpc::Reader in(frame.body, frame.bodySize);
  while (SUCCEEDED(in.status()) && in.remaining() > 0) {
    switch (in.GetScalar<uint8_t>() % 6) {
      case 0:
        in.GetScalar<uint32_t>();
        break;
      case 1:
        in.GetEnum();
        break;
      case 2:
        SysFreeString(in.GetBstr());
        break;
      case 3: {
        VARIANT v;
        in.GetVariant(v);
        VariantClear(&v);
        break;
      }
      case 4: {
        void* object = nullptr;
        in.GetInterface(IID_IUnknown, &object);
        break;
      }
      default:
        in.Finish();
        break;
    }
  }
  return 0;
}

#ifdef TS_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzFrameDecoder(data, size);
}
#endif
