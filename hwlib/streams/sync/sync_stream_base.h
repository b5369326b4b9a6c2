// SyncStreamBase: what the synchronised colour-and-depth streams of both camera generations share
// on top of Stream: the wrapper pool made with the stream, the counter of assembled frames, the
// time-stamp corrector (owned), the delivery of one assembled frame and of a failed frame. After a
// failed frame the stream accepts no more images until it is registered again.
//
// The deliveries run on the reader thread whose arrival completed a frame; each generation says
// how it serialises them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "hwlib/streams/handler/stream.h"
#include "hwlib/streams/sync/time_stamp_corrector.h"

class SyncStreamBase : public Stream {
 public:
  // Makes the pool (its status is the stream's allocationStatus) and logs the profile.
  SyncStreamBase(const StreamSetup& setup, StreamHost& host,
                 std::unique_ptr<TimeStampCorrectorBase> corrector);
  ~SyncStreamBase() override;

  // Delivers one assembled frame in a wrapper the caller took; a frame of one part has an empty
  // sample (VideoSample{}) for the other. A part without data and with a non-zero status makes it
  // a failed frame (null planes), after which the stream stops accepting images.
  void ProcessFrame(const VideoSample& depth, const VideoSample& color,
                    Zanto::TZANTOStreamWrapper* wrapper);
  // Delivers a failed frame in a fresh wrapper: zantoFrameFailure, or zantoOutOfMemory (nothing
  // delivered) when no wrapper is free.
  Zanto::TZANTO_STATUS HandleBadRawImage(unsigned char* image, Zanto::TZANTO_STATUS status);

  bool acceptingImages() const { return m_acceptingImages.load(); }
  int64_t frameNumber() const { return m_frameNumber.load(); }
  TimeStampCorrectorBase& corrector() { return *m_timeStampCorrector; }

 protected:
  // Null planes and the status, the image callback, and no more images accepted.
  void DeliverFailed(Zanto::TZANTOStreamWrapper* wrapper, Zanto::TZANTO_STATUS status);

  std::atomic<bool> m_acceptingImages{true};
  std::atomic<int64_t> m_frameNumber{0};
  std::unique_ptr<TimeStampCorrectorBase> m_timeStampCorrector;
};
