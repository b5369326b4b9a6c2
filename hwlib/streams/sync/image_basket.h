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
#include "hwlib/hal/video/video_sample.h"

struct ImageHolder {
  std::unique_ptr<unsigned char[]> data;  // `size` bytes
  uint64_t timeStamp = 0;                 // corrected, 100-ns units
  IMFMediaBuffer* buffer = nullptr;       // the sample's media buffer (its identity only)
  Zanto::TZANTO_STATUS status = Zanto::zantoSuccess;
  int size = 0;
  // The frame's image: the slot's copy when the frame carries one (status 0), else none.
  unsigned char* image() const { return status == Zanto::zantoSuccess ? data.get() : nullptr; }
  // The held frame as a sample: the slot's copy, the corrected stamp, the buffer and status.
  VideoSample sample() const { return VideoSample{image(), size, buffer, timeStamp, 0, status}; }
};

class ImageBasket {
 public:
  ImageBasket(int capacity, int slotSize);

  // Position 0 is the oldest frame held.
  ImageHolder& GetSlot(int position);
  // Stores a frame behind the newest one with its corrected stamp; false (nothing changes) when
  // the basket is full. At most the sample's `size` bytes are read: a shorter image fills the
  // front of the slot. A sample without data is stored as failed (its status, or
  // zantoFrameFailure when it came with success), so the slot's previous content is never taken
  // for the new frame.
  bool PutImage(const VideoSample& sample, uint64_t correctedTimeStamp);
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
