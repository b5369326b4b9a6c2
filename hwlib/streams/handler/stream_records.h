// The frame record an importer receives for every delivered frame, and the callbacks it registers
// a stream with. Both belong to the library's exported interface.
//
// The record was laid out for 32-bit pointers (240 bytes); here its pointers are native, so it
// takes the natural 64-bit layout pinned below. It never crosses a process boundary as a whole:
// an importer that shares frames with another process passes the block offsets, not the record.
//
// Both library generations compile this record, each with its own stream profile at its head
// (64 bytes here, 56 in the older generation); every other field lies at the same distance from
// the profile's end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwlib/base/stream_callbacks.h"
#include "hwlib/base/generation_records.h"
#include "hwlib/base/generation_status.h"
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
// Where the fields after the profile begin: 64 in this generation, 56 in the older one.
inline constexpr size_t kWrapperFieldsStart = sizeof(TZANTOStreamProfile);
static_assert(kWrapperFieldsStart % 8 == 0);
static_assert(offsetof(TZANTOStreamWrapper, streamHandle) == kWrapperFieldsStart);
static_assert(offsetof(TZANTOStreamWrapper, depthBufferId) == kWrapperFieldsStart + 8);
static_assert(offsetof(TZANTOStreamWrapper, colorBufferId) == kWrapperFieldsStart + 16);
static_assert(offsetof(TZANTOStreamWrapper, status) == kWrapperFieldsStart + 24);
static_assert(offsetof(TZANTOStreamWrapper, depthImageSize) == kWrapperFieldsStart + 28);
static_assert(offsetof(TZANTOStreamWrapper, colorImageSize) == kWrapperFieldsStart + 44);
static_assert(offsetof(TZANTOStreamWrapper, depthImage) == kWrapperFieldsStart + 48);
static_assert(offsetof(TZANTOStreamWrapper, depthBlock) == kWrapperFieldsStart + 80);
static_assert(offsetof(TZANTOStreamWrapper, colorImage) == kWrapperFieldsStart + 88);
static_assert(offsetof(TZANTOStreamWrapper, colorBlock) == kWrapperFieldsStart + 96);
static_assert(offsetof(TZANTOStreamWrapper, frameNumber) == kWrapperFieldsStart + 104);
static_assert(offsetof(TZANTOStreamWrapper, nextWrapper) == kWrapperFieldsStart + 112);
static_assert(offsetof(TZANTOStreamWrapper, timeStamp) == kWrapperFieldsStart + 120);
static_assert(offsetof(TZANTOStreamWrapper, basketFps) == kWrapperFieldsStart + 128);
static_assert(offsetof(TZANTOStreamWrapper, depthTimeStamp) == kWrapperFieldsStart + 136);
static_assert(offsetof(TZANTOStreamWrapper, colorTimeStamp) == kWrapperFieldsStart + 144);
static_assert(offsetof(TZANTOStreamWrapper, missedFrames) == kWrapperFieldsStart + 152);
static_assert(offsetof(TZANTOStreamWrapper, systemTime) == kWrapperFieldsStart + 156);
static_assert(offsetof(TZANTOStreamWrapper, depthSystemTime) == kWrapperFieldsStart + 172);
static_assert(offsetof(TZANTOStreamWrapper, colorSystemTime) == kWrapperFieldsStart + 188);
static_assert(sizeof(TZANTOStreamWrapper) == kWrapperFieldsStart + 208);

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
