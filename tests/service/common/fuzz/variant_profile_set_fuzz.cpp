// The profile-set VARIANT reader over whatever a client can build: the outer VARIANT's type and
// array (element type, lower bound, count), and per element its type, array type, lower bound
// and bytes. The reader either returns one profile per element, each the element's 24 bytes
// decoded, or throws one of its documented exceptions; the caller's VARIANT stays as it was.
#include <cstring>
#include <stdexcept>
#include <vector>

#include "service/common/com_values.h"
#include "platform/com/atl/atlbase.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

constexpr VARTYPE kVariantTypes[] = {VT_ARRAY | VT_VARIANT, VT_ARRAY | VT_UI1, VT_EMPTY, VT_I4,
                                     VT_ARRAY | VT_I4};
constexpr VARTYPE kArrayTypes[] = {VT_VARIANT, VT_UI1, VT_I1, VT_I4};

struct Built {
  bool wellFormed;  // every element 24 bytes of VT_UI1 from 0, the outer from 0
  std::vector<_JvProfileInfo> records;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  tsfuzz::FuzzInput in(data, size);
  VARIANT outer;
  VariantInit(&outer);
  outer.vt = kVariantTypes[in.U8() % std::size(kVariantTypes)];
  const bool nullOuter = in.U8() % 8 == 0;
  const VARTYPE outerArrayType =
      kArrayTypes[in.U8() % 2 == 0 ? 0 : in.U8() % std::size(kArrayTypes)];
  const LONG outerLower = static_cast<int8_t>(in.U8()) % 3;
  const ULONG count = in.U8() % 6;
  Built built{outer.vt == (VT_ARRAY | VT_VARIANT) && !nullOuter && outerArrayType == VT_VARIANT &&
                  (outerLower == 0 || count == 0),
              {}};
  SAFEARRAY* array = nullOuter ? nullptr : SafeArrayCreateVector(outerArrayType, outerLower, count);
  for (ULONG i = 0; array && i < count; ++i) {
    VARIANT item;
    VariantInit(&item);
    item.vt = kVariantTypes[in.U8() % std::size(kVariantTypes)];
    const VARTYPE arrayType = kArrayTypes[1 + in.U8() % (std::size(kArrayTypes) - 1)];
    const LONG lower = static_cast<int8_t>(in.U8()) % 2;
    const auto bytes = in.Block(40);
    if (item.vt & VT_ARRAY) {
      const ULONG width = arrayType == VT_I4 ? 4 : 1;
      item.parray =
          SafeArrayCreateVector(arrayType, lower, static_cast<ULONG>(bytes.size()) / width);
      std::memcpy(item.parray->pvData, bytes.data(), (bytes.size() / width) * width);
    }
    const bool good = item.vt == (VT_ARRAY | VT_UI1) && arrayType == VT_UI1 && lower == 0 &&
                      bytes.size() == sizeof(_JvProfileInfo);
    built.wellFormed = built.wellFormed && good;
    if (good) {
      _JvProfileInfo record;
      std::memcpy(&record, bytes.data(), sizeof record);
      built.records.push_back(record);
    }
    LONG index = outerLower + static_cast<LONG>(i);
    if (outerArrayType == VT_VARIANT) {
      TS_FUZZ_CHECK(SUCCEEDED(SafeArrayPutElement(array, &index, &item)));
    } else if (outerArrayType == VT_I4) {
      LONG value = static_cast<LONG>(item.vt);
      SafeArrayPutElement(array, &index, &value);
    }
    if (item.parray && !(item.vt & VT_ARRAY)) SafeArrayDestroy(item.parray);
    if (item.vt & VT_ARRAY) VariantClear(&item);
  }
  outer.parray = array;

  try {
    const std::vector<nox::ProfileInfo> profiles = VariantToProfileSet(outer);
    TS_FUZZ_CHECK(built.wellFormed);
    TS_FUZZ_CHECK(profiles.size() == built.records.size());
    for (size_t i = 0; i < profiles.size(); ++i) {
      const _JvProfileInfo& r = built.records[i];
      TS_FUZZ_CHECK(profiles[i].width == static_cast<int32_t>(r.width));
      TS_FUZZ_CHECK(profiles[i].height == static_cast<int32_t>(r.height));
      TS_FUZZ_CHECK(profiles[i].fps == static_cast<int32_t>(r.fps));
      TS_FUZZ_CHECK(PixelFormatToJvVideoFormat(profiles[i].format) == r.format);
      TS_FUZZ_CHECK(profiles[i].streamType == static_cast<int32_t>(r.streamType));
      TS_FUZZ_CHECK(profiles[i].options == r.options);
      TS_FUZZ_CHECK(profiles[i].preset == 15);
    }
  } catch (const std::invalid_argument&) {
    TS_FUZZ_CHECK(!built.wellFormed);
  } catch (const std::out_of_range&) {
    // Formats are converted only once every element has been read.
    TS_FUZZ_CHECK(built.wellFormed);
  } catch (const ATL::CAtlException& e) {
    TS_FUZZ_CHECK(!built.wellFormed && FAILED(static_cast<HRESULT>(e)));
  }
  if (array) {
    TS_FUZZ_CHECK(array->cLocks == 0);
    TS_FUZZ_CHECK(SUCCEEDED(SafeArrayDestroy(array)));
  }
  return 0;
}
