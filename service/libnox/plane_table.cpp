#include "service/libnox/plane_table.h"

#include <cstring>

namespace nox {
namespace {

// A new planes array for `infos`, or null.
SAFEARRAY* MakeTable(const std::vector<ImageInfo>& infos) {
  SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(infos.size()));
  if (!outer) return nullptr;
  auto* items = static_cast<VARIANT*>(outer->pvData);
  for (size_t i = 0; i < infos.size(); ++i) {
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, sizeof(ImageInfo));
    if (!bytes) {
      SafeArrayDestroy(outer);  // clears the elements made so far
      return nullptr;
    }
    std::memcpy(bytes->pvData, &infos[i], sizeof(ImageInfo));
    items[i].vt = VT_ARRAY | VT_UI1;
    items[i].parray = bytes;
  }
  return outer;
}

// Writes `infos` into `table` when it has their shape; false (nothing written) otherwise.
bool Refill(SAFEARRAY* table, const std::vector<ImageInfo>& infos) {
  if (!table || table->rgsabound[0].cElements != infos.size()) return false;
  auto* items = static_cast<VARIANT*>(table->pvData);
  for (size_t i = 0; i < infos.size(); ++i) {
    // Only the table's maker writes it, and between frames nobody holds it: its shape is its own.
    if (items[i].vt != (VT_ARRAY | VT_UI1) || !items[i].parray ||
        items[i].parray->rgsabound[0].cElements != sizeof(ImageInfo)) {
      return false;
    }
  }
  for (size_t i = 0; i < infos.size(); ++i) {
    std::memcpy(items[i].parray->pvData, &infos[i], sizeof(ImageInfo));
  }
  return true;
}

}  // namespace

PlaneTable::~PlaneTable() { SafeArrayDestroy(table_); }

PlaneTable::Planes::Planes(PlaneTable& table, const std::vector<ImageInfo>& infos)
    : lease_(table.lock_, std::try_to_lock) {
  VariantInit(&variant_);
  SAFEARRAY* planes = nullptr;
  if (lease_.owns_lock()) {
    if (!Refill(table.table_, infos)) {
      SafeArrayDestroy(table.table_);
      table.table_ = MakeTable(infos);
    }
    planes = table.table_;
  } else {
    planes = MakeTable(infos);  // two frames of one pin at once: this one's own
  }
  if (!planes) {
    status_ = E_OUTOFMEMORY;
    return;
  }
  variant_.vt = VT_ARRAY | VT_VARIANT;
  variant_.parray = planes;
}

PlaneTable::Planes::~Planes() {
  if (!lease_.owns_lock()) VariantClear(&variant_);
}

}  // namespace nox
