// Stream: the older library's colour or depth stream, and the base of its synchronised stream. It
// keeps a copy of the 56-byte profile, a pool of frame wrappers with their planes (library memory,
// or blocks the importer hands out through its external-memory callbacks), the chain of surface
// processors its profile needs, and a counter of frames the importer ordered. A raw sample becomes
// a delivered frame only when one was ordered.
//
// Threads: the image entries run on the reader thread of the stream's part, one sample at a time;
// orders (AddFrameRequest) and releases come from importer threads. They share only the atomic
// order counter and each wrapper slot's atomic free flag; the pool itself changes only while the
// stream is made (AllocateStreamWrapperMemory) and destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "hwlib/base/camera_output_type.h"
#include "hwlib/base/stream_callbacks.h"
#include "hwlib/hal/video/video_sample.h"
#include "hwlib/legacy/base/zanto_records.h"
#include "hwlib/legacy/base/zanto_status.h"
#include "hwlib/legacy/streams/plane_sizes.h"
#include "hwlib/legacy/streams/surface_processor.h"
#include "hwlib/streams/handler/stream_records.h"
#include "hwlib/streams/handler/wrapper_pool.h"

// Everything a stream is made with.
struct StreamSetup {
  Zanto::ImageCallback imageCallback = nullptr;
  Zanto::TZANTOStreamProfile profile{};
  TCameraOutputType depthOutputType = HW_DepthNone;
  TCameraOutputType colorOutputType = HW_ColorNone;
  int handle = 0;
  int cameraIndex = 0;
  Zanto::MemoryInitCallback memoryInitCallback = nullptr;
  Zanto::GetBufferCallback getBufferCallback = nullptr;
  Zanto::FreeBufferCallback freeBufferCallback = nullptr;
  // The face-mode controller for a depth stream (handed to the processors); else null.
  void* userData = nullptr;
  // Builds the processor chain; without one the stream has no chain and refuses every frame.
  SurfaceProcessorFactory* processors = nullptr;
};

class Stream {
 public:
  // Copies the setup (the memory callbacks only when all three are given) and builds the chain.
  // The pool is made by AllocateStreamWrapperMemory, which the owner calls.
  explicit Stream(const StreamSetup& setup);
  virtual ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // A raw sample of the depth (colour) part as the media layer handed it on: null `data` for a
  // failed sample with its status; never more than `size` bytes read; the time stamp in 100-ns
  // units. A first frame that only filled the wrapper kept for the next one (infrared above
  // 15 fps) keeps the order it used and answers zantoFirstSyncedIRFrameDropped; nobody needs to
  // order again.
  virtual Zanto::TZANTO_STATUS OnDepthImage(const VideoSample& sample);
  virtual Zanto::TZANTO_STATUS OnColorImage(const VideoSample& sample);
  // Marks a wrapper of this pool free again with its planes back in place; any other pointer is
  // left alone.
  virtual Zanto::TZANTO_STATUS ReleaseFrame(Zanto::TZANTOStreamWrapper* wrapper);
  // Makes the pool; a pool that cannot be completed is given back whole and its status returned
  // (1040 library memory, 1045 an importer block missing).
  virtual Zanto::TZANTO_STATUS AllocateStreamWrapperMemory();
  virtual Zanto::TZANTO_STATUS FreeStreamWrapperMemory();

  // A free wrapper (lowest address first), or null.
  Zanto::TZANTOStreamWrapper* RequestStreamWrapper();
  // Whether the wrapper is one of this pool's (the pointer is not read).
  virtual bool OwnsWrapper(const Zanto::TZANTOStreamWrapper* wrapper) const;
  Zanto::TZANTO_STATUS BuildProcessingStructure();

  // One more frame ordered (GetFrame).
  void AddFrameRequest() { m_pendingRequests.fetch_add(1); }

  int handle() const { return m_handle; }
  int cameraIndex() const { return m_cameraIndex; }
  const Zanto::TZANTOStreamProfile& profile() const { return m_profile; }
  Zanto::TStreamType streamType() const { return m_profile.streamType; }
  TCameraOutputType depthOutputType() const { return m_depthOutputType; }
  TCameraOutputType colorOutputType() const { return m_colorOutputType; }
  void* userData() const { return m_userData; }
  bool externalMemory() const { return m_pool.external(); }
  int pendingRequests() const { return m_pendingRequests.load(); }
  int wrapperCount() const { return m_pool.size(); }
  int freeWrappers() const;
  const CompositeSurfaceProcessor& processor() const { return *m_processor; }
  const zantodll_streams::PlaneSizes& planeSizes() const { return m_sizes; }

 protected:
  // Takes one order if there is one.
  bool TakeFrameRequest();
  // Gives back an order a frame did not use.
  void ReturnFrameRequest() { m_pendingRequests.fetch_add(1); }
  void Deliver(Zanto::TZANTOStreamWrapper* wrapper);
  // Null planes, the status, and the image callback.
  void DeliverFailed(Zanto::TZANTOStreamWrapper* wrapper, Zanto::TZANTO_STATUS status);
  // A sample shorter than what the chain reads of it is never read.
  static bool SampleFits(int64_t size, int64_t needed) { return size >= needed; }

  std::atomic<int> m_pendingRequests{0};
  int m_handle;
  int m_cameraIndex;
  Zanto::TZANTOStreamProfile m_profile;
  TCameraOutputType m_depthOutputType;
  TCameraOutputType m_colorOutputType;
  Zanto::ImageCallback m_imageCallback;
  WrapperPool m_pool;
  void* m_userData;
  SurfaceProcessorFactory* m_processorFactory;
  std::unique_ptr<CompositeSurfaceProcessor> m_processor;
  bool m_hasChain = false;
  zantodll_streams::PlaneSizes m_sizes;
  int64_t m_rawColorBytes = 0;
  int64_t m_rawDepthBytes = 0;

  // Depth reader thread only (colour reader thread for a colour stream).
  Zanto::TZANTOStreamWrapper* m_nextWrapper = nullptr;  // taken for the next depth frame
  std::atomic<int> m_frameCounter{0};
  int64_t m_previousTimeStamp = 0;
  bool m_firstDelivery = true;
  int m_unorderedRelativeIr = 0;
};

// The colour stream of a camera.
class ColorStream : public Stream {
 public:
  using Stream::Stream;
};

// The depth stream of a camera; its user data is the face-mode controller.
class DepthStream : public Stream {
 public:
  using Stream::Stream;
};
