// ColorBasket: the ring of ten colour frames a generation-1.0 synchronised pair keeps (both library
// generations' pairs, each compiling it against its own generation header, see
// hwlib/streams/handler/stream_traits.h), and the match of a depth frame's stamp to the
// nearest of them. BasketRateMeter: the rate at which colour frames arrive.
//
// Threads: the colour writer claims an available slot (kAvailable -> kWriting), fills it and
// publishes it (release); the depth reader claims a published slot for the length of its
// delivery (kAvailable -> kTaken) and gives it back. Each slot's state is the only thing the two
// share; the buffers are made before either runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "hwlib/streams/handler/stream_traits.h"

struct IMFMediaBuffer;
struct VideoSample;
namespace Zanto {
class TZANTOStreamWrapper;
}

struct ColorBasketSlot {
  enum State : int32_t {
    kTaken = 0,      // a depth frame is being delivered with it
    kAvailable = 1,  // may be overwritten, and matched when it holds a frame
    kWriting = 2,    // the colour writer is filling it
  };
  std::unique_ptr<unsigned char[]> data;  // the slot's buffer; a slot without one is never used
  std::atomic<uint64_t> timeStamp{0};     // corrected; 0 when empty or used
  std::atomic<IMFMediaBuffer*> buffer{nullptr};  // the colour sample's media buffer (identity)
  std::atomic<int32_t> available{kAvailable};
  zanto_generation::Streams::ColorSlotExtras extras;  // what this generation also keeps of a frame
};

class ColorBasket {
 public:
  static constexpr int kSlots = 10;

  std::array<ColorBasketSlot, kSlots>& slots() { return m_slots; }
  ColorBasketSlot& slot(int index) { return m_slots[static_cast<size_t>(index)]; }

  // Depth thread: claims the published slot whose stamp is nearest to `t` (the first of equals),
  // within about a second and never older than the one used last unless the clock came round;
  // null when none may be used.
  ColorBasketSlot* ClaimNearest(uint64_t t);
  // Gives a claimed slot back: a `used` one is emptied, any other may still be matched.
  static void GiveBack(ColorBasketSlot* slot, bool used);

  // Depth thread: records in `wrapper` the match of the depth `sample`, placed at `t`, with the
  // colour frame of the claimed `slot`: both media buffers and the stamps (the frame's own stamp
  // is the depth one).
  static void RecordMatch(Zanto::TZANTOStreamWrapper& wrapper, const VideoSample& sample,
                          uint64_t t, const ColorBasketSlot& slot);

  // Slots a depth delivery holds now, and slots that hold a colour frame.
  int takenSlots() const;
  int filledSlots() const;

 private:
  std::array<ColorBasketSlot, kSlots> m_slots;
  uint64_t m_lastUsedTimeStamp = 0;  // depth thread only
};

// Colour thread: counts arrivals and measures their rate over every five intervals with the
// performance counter.
class BasketRateMeter {
 public:
  // Rates below this are logged as low.
  static constexpr int kLowFps = 55;

  // Counts one arrival; true when it ended a measurement (with no time measured the last rate
  // stays).
  bool Count();
  // The last rate measured; 0 before the first. Any thread.
  int fps() const { return m_fps.load(); }

 private:
  int m_arrivals = 0;
  int64_t m_start = 0;
  double m_frequency = 0;
  std::atomic<int> m_fps{0};
};
