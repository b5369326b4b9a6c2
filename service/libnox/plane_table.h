// The planes VARIANT of a stream pin's frames: an array of VARIANTs, each an array of the 32
// bytes of one ImageInfo, as clients receive it. The pin makes it once and refills it for every
// frame, so that a frame with the planes of the one before allocates nothing. One frame of the
// pin at a time has the table; a frame that comes while another has it gets a VARIANT of its own.
// The VARIANT is lent to the frame's clients for the length of the frame's delivery: they copy
// what they keep, and only its maker clears it.
#pragma once

#include <mutex>
#include <vector>

#include "platform/com/oleauto.h"
#include "service/common/image_wrapper.h"

namespace nox {

class PlaneTable {
 public:
  PlaneTable() = default;
  ~PlaneTable();
  PlaneTable(const PlaneTable&) = delete;
  PlaneTable& operator=(const PlaneTable&) = delete;

  // One frame's planes: status() tells whether they could be made (E_OUTOFMEMORY).
  class Planes {
   public:
    Planes(PlaneTable& table, const std::vector<ImageInfo>& infos);
    ~Planes();
    Planes(const Planes&) = delete;
    Planes& operator=(const Planes&) = delete;

    HRESULT status() const { return status_; }
    VARIANT* get() { return &variant_; }

   private:
    std::unique_lock<std::mutex> lease_;  // holds the table while this frame uses it
    VARIANT variant_;
    HRESULT status_ = S_OK;
  };

 private:
  std::mutex lock_;             // held by the frame whose planes are the table's
  SAFEARRAY* table_ = nullptr;  // guarded by lock_
};

}  // namespace nox
