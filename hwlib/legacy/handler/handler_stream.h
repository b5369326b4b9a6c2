// The streams the older state machine owns, as it sees them, and the maker it is handed to build
// them. A colour or depth stream or the synchronised pair turns the samples of its part into
// frames for the importer; the state machine counts frame orders into it, hands it depth samples
// and frames coming back, and deletes it when its part closes.
//
// Threads: the image entries run on the reader thread of the stream's part; frame orders and
// releases come from importer threads. The stream orders its own work (its pending-order counter
// is atomic).
#pragma once

#include <cstdint>
#include <memory>

#include "hwlib/base/stream_callbacks.h"
#include "hwlib/legacy/base/zanto_types.h"

class FaceModeController;
struct IMFMediaBuffer;

class HandlerStream {
 public:
  virtual ~HandlerStream() = default;

  virtual int Handle() const = 0;
  virtual const Zanto::TZANTOStreamProfile& Profile() const = 0;
  // One more frame ordered.
  virtual void AddFrameOrder() = 0;
  // A raw sample of the depth (colour) part: `image` is null for a failed sample, which carries
  // its status; `size` bytes lie at `image`. The media buffer names the sample's buffer.
  virtual Zanto::TZANTO_STATUS OnDepthImage(unsigned char* image, int64_t size,
                                            IMFMediaBuffer* buffer, uint64_t timeStamp,
                                            Zanto::TZANTO_STATUS status) = 0;
  virtual Zanto::TZANTO_STATUS OnColorImage(unsigned char* image, int64_t size,
                                            IMFMediaBuffer* buffer, uint64_t timeStamp,
                                            Zanto::TZANTO_STATUS status) = 0;
  // Whether the wrapper is one of this stream's (the pointer is not read).
  virtual bool OwnsWrapper(const Zanto::TZANTOStreamWrapper* wrapper) const = 0;
  // Returns one of its wrappers to its pool.
  virtual Zanto::TZANTO_STATUS ReleaseFrame(Zanto::TZANTOStreamWrapper* wrapper) = 0;
};

// Everything a stream is made with.
struct HandlerStreamSetup {
  Zanto::ImageCallback imageCallback = nullptr;
  Zanto::MemoryInitCallback memoryInitCallback = nullptr;
  Zanto::GetBufferCallback getBufferCallback = nullptr;
  Zanto::FreeBufferCallback freeBufferCallback = nullptr;
  Zanto::TZANTOStreamProfile profile{};
  TCameraOutputType depthOutputType = HW_DepthNone;
  TCameraOutputType colorOutputType = HW_ColorNone;
  int handle = 0;
  int cameraIndex = 0;
  // The depth stream's user data: the face-mode controller its relative-infrared processor
  // consults. Null for the other kinds.
  FaceModeController* faceMode = nullptr;
};

// Makes the streams of a registration; each made stream has allocated its frame wrappers. A
// failure leaves `stream` null and says why.
class StreamMaker {
 public:
  virtual ~StreamMaker() = default;
  virtual Zanto::TZANTO_STATUS MakeColorStream(const HandlerStreamSetup& setup,
                                               std::unique_ptr<HandlerStream>& stream) = 0;
  virtual Zanto::TZANTO_STATUS MakeDepthStream(const HandlerStreamSetup& setup,
                                               std::unique_ptr<HandlerStream>& stream) = 0;
  virtual Zanto::TZANTO_STATUS MakeSyncStream(const HandlerStreamSetup& setup,
                                              std::unique_ptr<HandlerStream>& stream) = 0;
};
