// The baskets of a generation-1.5 synchronised stream: a ring of slots, each holding one raw
// frame of one part (a copy of the sample, its corrected time stamp, buffer identity and status)
// until it is delivered in a pair or alone. The slots and their buffers are made with the basket.
//
// Not thread-safe: the stream serialises all basket work under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hwlib/base/zanto_status.h"

struct ImageHolder {
  std::unique_ptr<unsigned char[]> data;  // `size` bytes
  uint64_t timeStamp = 0;                 // corrected, 100-ns units
  int64_t bufferId = 0;
  Zanto::TZANTO_STATUS status = Zanto::zantoSuccess;
  int size = 0;
  // The frame's image: the slot's copy when the frame carries one (status 0), else none.
  unsigned char* image() const { return status == Zanto::zantoSuccess ? data.get() : nullptr; }
};

class ImageBasket {
 public:
  ImageBasket(int capacity, int slotSize);

  // Position 0 is the oldest frame held.
  ImageHolder& GetSlot(int position);
  // Stores a frame behind the newest one; false (nothing changes) when the basket is full. At most
  // `length` bytes are read from the image: a shorter image fills the front of the slot. A null
  // image is stored as failed (its status, or zantoFrameFailure when it came with success), so
  // the slot's previous content is never taken for the new frame.
  bool PutImage(const unsigned char* image, int64_t length, int64_t bufferId, uint64_t timeStamp,
                Zanto::TZANTO_STATUS status);
  // Forgets the oldest frame (nothing when empty).
  void RemoveOldest();
  void RemoveOldest(int count);

  int count() const { return m_count; }
  int capacity() const { return m_capacity; }
  int slotSize() const { return m_slotSize; }
  bool full() const { return m_count == m_capacity; }

 private:
  std::vector<ImageHolder> m_slots;
  int m_slotSize;
  int m_count = 0;
  int m_head = 0;
  int m_capacity;
};
