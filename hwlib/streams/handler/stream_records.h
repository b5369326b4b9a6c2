// The frame record an importer receives for every delivered frame, and the callbacks it registers
// a stream with. Both belong to the library's exported interface.
//
// The record was laid out for 32-bit pointers (240 bytes); here its pointers are native, so it
// takes the natural 64-bit layout pinned below. It never crosses a process boundary as a whole:
// an importer that shares frames with another process passes the block offsets, not the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwlib/api/base/stream_callbacks.h"
#include "hwlib/api/base/zanto_records.h"
#include "hwlib/api/base/zanto_status.h"
#include "platform/win32/types.h"

namespace Zanto {

// One delivered frame. A wrapper belongs to its stream's pool; the importer holds it from the
// image callback until it hands it back with ReleaseFrame.
class TZANTOStreamWrapper {
 public:
  TZANTOStreamProfile profile;  // the stream's profile, user context included
  int32_t streamHandle;
  int64_t depthBufferId;  // identity of the depth sample's media buffer; valid during the callback
  int64_t colorBufferId;
  TZANTO_STATUS status;  // written on the failed-sample path only (single streams)
  uint32_t depthImageSize;
  uint32_t irImageSize;
  uint32_t uvMapSize;
  uint32_t verticesSize;
  uint32_t colorImageSize;
  unsigned char* depthImage;
  unsigned char* irImage;
  unsigned char* uvMap;       // two floats per depth pixel
  unsigned char* vertices;    // three floats per depth pixel
  unsigned char* depthBlock;  // start of the depth block (its 16-byte header)
  unsigned char* colorImage;
  unsigned char* colorBlock;  // start of the colour block (its 16-byte header)
  int64_t frameNumber;
  TZANTOStreamWrapper* nextWrapper;  // the wrapper reserved for the stream's next depth frame
  int64_t timeStamp;                 // 100-ns units
  int32_t basketFps;
  int64_t depthTimeStamp;
  int64_t colorTimeStamp;
  int32_t missedFrames;
  SYSTEMTIME systemTime;  // UTC at delivery
  SYSTEMTIME depthSystemTime;
  SYSTEMTIME colorSystemTime;
};
static_assert(offsetof(TZANTOStreamWrapper, streamHandle) == 64);
static_assert(offsetof(TZANTOStreamWrapper, depthBufferId) == 72);
static_assert(offsetof(TZANTOStreamWrapper, colorBufferId) == 80);
static_assert(offsetof(TZANTOStreamWrapper, status) == 88);
static_assert(offsetof(TZANTOStreamWrapper, depthImageSize) == 92);
static_assert(offsetof(TZANTOStreamWrapper, colorImageSize) == 108);
static_assert(offsetof(TZANTOStreamWrapper, depthImage) == 112);
static_assert(offsetof(TZANTOStreamWrapper, depthBlock) == 144);
static_assert(offsetof(TZANTOStreamWrapper, colorImage) == 152);
static_assert(offsetof(TZANTOStreamWrapper, colorBlock) == 160);
static_assert(offsetof(TZANTOStreamWrapper, frameNumber) == 168);
static_assert(offsetof(TZANTOStreamWrapper, nextWrapper) == 176);
static_assert(offsetof(TZANTOStreamWrapper, timeStamp) == 184);
static_assert(offsetof(TZANTOStreamWrapper, basketFps) == 192);
static_assert(offsetof(TZANTOStreamWrapper, depthTimeStamp) == 200);
static_assert(offsetof(TZANTOStreamWrapper, colorTimeStamp) == 208);
static_assert(offsetof(TZANTOStreamWrapper, missedFrames) == 216);
static_assert(offsetof(TZANTOStreamWrapper, systemTime) == 220);
static_assert(offsetof(TZANTOStreamWrapper, depthSystemTime) == 236);
static_assert(offsetof(TZANTOStreamWrapper, colorSystemTime) == 252);
static_assert(sizeof(TZANTOStreamWrapper) == 272);

// The stream callbacks (ImageCallback, MemoryInitCallback, GetBufferCallback,
// FreeBufferCallback) are declared with the exported API's headers, in stream_callbacks.h.

// The 16-byte header at the start of every external block, four little-endian words.
struct TZANTOBlockHeader {
  uint32_t headerSize;  // 16
  uint32_t planeSize;   // bytes of the block's first plane
  uint32_t width;
  uint32_t height;
};
static_assert(sizeof(TZANTOBlockHeader) == 16);
inline constexpr uint32_t kBlockHeaderBytes = sizeof(TZANTOBlockHeader);

}  // namespace Zanto
