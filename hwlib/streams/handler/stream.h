// A Stream turns the raw samples of one camera part into frames for the importer. It owns a pool
// of 50 frame wrappers with their planes, made once when the stream is made (in the library's
// memory or in blocks the importer hands out through its external-memory callbacks), and the
// chain of surface processors that fills a wrapper. It delivers a frame only when one was
// ordered, stamps it with counters and time stamps and calls the importer's image callback.
//
// Threads: the image-ready operations run on the reader thread of the stream's part (one frame at
// a time); frame orders and releases come from importer threads. The pending-order counter and
// each slot's free flag are the only state the two share, both atomic. The pool map itself only
// changes while the stream is made and destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/hal/video/video_sample.h"
#include "hwlib/streams/handler/plane_layout.h"
#include "hwlib/streams/handler/stream_records.h"
#include "hwlib/streams/handler/wrapper_pool.h"
#include "hwlib/streams/processors/surface_processor.h"

class StreamHost;

// Everything a stream is made with.
struct StreamSetup {
  Zanto::ImageCallback imageCallback = nullptr;
  Zanto::TZANTOStreamProfile profile;
  int handle = 0;
  int cameraIndex = 0;
  Zanto::GetBufferCallback getBufferCallback = nullptr;
  Zanto::FreeBufferCallback freeBufferCallback = nullptr;
  Zanto::MemoryInitCallback memoryInitCallback = nullptr;
};

class Stream {
 public:
  // Stores the setup (the memory callbacks only when all three are given), builds the processor
  // chain. Does not make the pool: the stream kinds do, in their own construction.
  Stream(const StreamSetup& setup, StreamHost& host);
  virtual ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // A raw sample of the depth (colour) part, as the video layer handed it on: a null `data` is a
  // failed sample carrying its status; never more than `size` bytes are read. A stream whose first
  // frame only filled the reserved wrapper (infrared above 15 fps) keeps the order that frame used
  // and answers zantoFirstSyncedIRFrameDropped; nobody needs to order again.
  virtual Zanto::TZANTO_STATUS OnDepthImageReady(const VideoSample& sample);
  virtual Zanto::TZANTO_STATUS OnColorImageReady(const VideoSample& sample);
  // Marks a wrapper of this pool free again with its planes back in place; any other pointer is
  // ignored.
  virtual Zanto::TZANTO_STATUS ReleaseStreamWrapper(Zanto::TZANTOStreamWrapper* wrapper);
  // Hook for the synchronised pairs; nothing in a single stream.
  virtual void OnRegistered() {}
  virtual bool IsImageOrdered();
  virtual Zanto::TZANTO_STATUS AllocateStreamWrapperMemory();
  virtual Zanto::TZANTO_STATUS FreeStreamWrapperMemory();

  // Takes a free wrapper (lowest address first); null when all are taken.
  Zanto::TZANTOStreamWrapper* RequestStreamWrapper();
  // Whether the pointer is one of this pool's wrappers (the pointer is not read).
  bool OwnsWrapper(const Zanto::TZANTOStreamWrapper* wrapper) const;

  Zanto::TZANTO_STATUS BuildProcessingStructure();
  Zanto::TZANTO_STATUS GetDepthResolutionSize(int& width, int& height) const;
  Zanto::TZANTO_STATUS GetColorResolutionSize(int& width, int& height) const;
  int CountMissedFrames();

  // One more frame ordered (GetFrame).
  void AddFrameOrder() { m_pendingRequests.fetch_add(1); }
  // A frame the device layer dropped before it reached the stream: numbering shows the gap.
  void CountDroppedColorFrame() { m_colorFrameCounter.fetch_add(1); }
  void CountDroppedDepthFrame() { m_depthFrameCounter.fetch_add(1); }

  int handle() const { return m_handle; }
  const Zanto::TZANTOStreamProfile& profile() const { return m_profile; }
  Zanto::TStreamType streamType() const { return m_profile.streamType; }
  bool externalMemory() const { return m_pool.external(); }
  int pendingRequests() const { return m_pendingRequests.load(); }
  int freeWrappers() const;
  // Status of the pool's allocation when the stream was made (success, 1040 or 1045).
  Zanto::TZANTO_STATUS allocationStatus() const { return m_allocationStatus; }
  const CompositeSurfaceProcessor& processor() const { return *m_processor; }
  const zanto_streams::PlaneSizes& planeSizes() const { return m_sizes; }

 protected:
  // Takes an order back that a dropped frame used.
  void ReturnFrameOrder() { m_pendingRequests.fetch_add(1); }
  // Runs the chain on a sample that holds the profile's raw bytes; false for a short sample.
  bool SampleFits(int64_t size, int64_t needed) const { return needed <= 0 || size >= needed; }
  void Deliver(Zanto::TZANTOStreamWrapper* wrapper);
  // A processed frame's place in the stream: the frames missed since the previous one, by the
  // stamps, and the wall-clock time of its delivery.
  void StampDelivery(Zanto::TZANTOStreamWrapper* wrapper, int64_t timeStamp);

  std::atomic<int> m_pendingRequests{0};
  int m_handle;
  Zanto::TZANTOStreamProfile m_profile;
  Zanto::ImageCallback m_imageCallback;
  WrapperPool m_pool;
  std::unique_ptr<CompositeSurfaceProcessor> m_processor;
  std::atomic<int> m_depthFrameCounter{0};
  std::atomic<int> m_colorFrameCounter{0};
  int64_t m_previousTimeStamp = 0;
  int64_t m_currentTimeStamp = 0;
  bool m_firstPeriod = true;
  int m_cameraIndex;
  Zanto::TZANTOStreamWrapper* m_nextWrapper = nullptr;
  int m_skippedRelativeIrCount = 0;

  StreamHost& m_host;
  Zanto::TZANTOGeneration m_generation;
  zanto_streams::PlaneSizes m_sizes;
  int64_t m_rawColorBytes = 0;
  int64_t m_rawDepthBytes = 0;
  Zanto::TZANTO_STATUS m_allocationStatus = Zanto::zantoSuccess;
};

// The colour stream of a camera: a Stream whose pool is made with it.
class ColorStream : public Stream {
 public:
  ColorStream(const StreamSetup& setup, StreamHost& host);
};

// The depth stream of a camera: a Stream whose pool is made with it.
class DepthStream : public Stream {
 public:
  DepthStream(const StreamSetup& setup, StreamHost& host);
};
