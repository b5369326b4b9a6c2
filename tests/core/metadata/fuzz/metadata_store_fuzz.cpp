// A run of metadata operations with ids, sizes and bytes from the input: whatever they are, the
// store answers with a status and what it holds stays consistent.
#include <vector>

#include "core/qvr_status.h"
#include "core/metadata/metadata_store.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {
// Reports the sizes the input gives, writing only what its first answer sized.
class Serializable : public QVRBaseImpl<QVRSerializableService> {
 public:
  int32_t first = 0, second = 0;
  int calls = 0;
  qvrStatus QueryProfile(ProfileInfo* profile, unsigned char* data) override {
    profile->dataSize = calls++ == 0 ? first : second;
    if (data && first > 0 && first < 4096) std::memset(data, 1, static_cast<size_t>(first));
    return 0;
  }
  qvrStatus SetProfile(ProfileInfo*, unsigned char*) override { return 0; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  tsfuzz::FuzzInput in(data, size);
  QVRMetadataImpl store;
  for (int step = 0; step < 64 && !in.empty(); ++step) {
    const int id = static_cast<int>(in.U8() % 8);
    switch (in.U8() % 7) {
      case 0: {
        auto bytes = in.Block(2048);
        std::vector<unsigned char> copy(bytes.begin(), bytes.end());
        const int declared = in.Bool() ? static_cast<int>(in.U32()) : static_cast<int>(copy.size());
        // Only a size within the caller's bytes is a fair call; others must be refused or fit.
        if (declared <= static_cast<int>(copy.size())) {
          store.AttachBuffer(id, copy.empty() ? nullptr : copy.data(), declared);
        }
        break;
      }
      case 1: {
        const int stored = store.QueryBufferSize(id);
        TS_FUZZ_CHECK(stored >= 0);
        std::vector<unsigned char> out(static_cast<size_t>(stored) + 1);
        TS_FUZZ_CHECK(store.QueryBuffer(id, out.data(), stored + 1) == (stored > 0 ? 0 : -3));
        break;
      }
      case 2:
        store.RemoveEntry(id);
        break;
      case 3: {
        Serializable object;
        object.first = static_cast<int32_t>(in.U32());
        object.second = in.Bool() ? object.first : static_cast<int32_t>(in.U32());
        if (object.first > 4096) object.first = object.first % 4096;
        const qvrStatus status = store.AttachSerializable(id, &object);
        if (object.first < 0 || object.first != object.second) TS_FUZZ_CHECK(status < 0);
        if (status < 0) TS_FUZZ_CHECK(store.QueryBufferSize(id) == 0);
        break;
      }
      case 4: {
        void* out = nullptr;
        TS_FUZZ_CHECK(store.CreateSerializable(id, 0, &out) < 0 && out == nullptr);
        break;
      }
      case 5: {
        unsigned char* own = nullptr;
        int bytes = 0;
        if (store.QueryInternalBuffer(id, &own, &bytes) == 0) TS_FUZZ_CHECK(own && bytes > 0);
        break;
      }
      default:
        store.ReserveId();
        TS_FUZZ_CHECK(store.QueryIdAt(-1) == 0);
        break;
    }
  }
  store.RemoveAll();
  TS_FUZZ_CHECK(store.QueryIdAt(0) == 0);
  return 0;
}
