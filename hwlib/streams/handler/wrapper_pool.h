// WrapperPool: the frame wrappers of one stream with their planes, shared by both library
// generations' streams (each compiles it against its own frame record; where the generations make
// a plane differently, its generation header says, see stream_traits.h). A set is 50
// wrappers; a stream may add a second set after the first. The planes are library memory, or
// blocks the importer hands out through its external-memory callbacks.
//
// Threads: Request and Release may run on any thread; they share only each slot's atomic free
// flag. The map itself changes only in AddSet and Free, while the stream is made and destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "hwlib/base/generation_records.h"
#include "hwlib/base/generation_status.h"
#include "hwlib/base/stream_callbacks.h"
#include "hwlib/streams/handler/stream_parts.h"
#include "hwlib/streams/handler/stream_records.h"
#include "hwlib/streams/handler/wrapper_planes.h"

inline constexpr int kStreamPoolSize = 50;

// One wrapper of the pool with the planes it was given, put back whenever it is released.
struct WrapperSlot {
  std::atomic<int> free{1};  // 1 free, 0 taken
  std::unique_ptr<Zanto::TZANTOStreamWrapper> wrapper;
  unsigned char* depthImage = nullptr;
  unsigned char* irImage = nullptr;
  unsigned char* uvMap = nullptr;
  unsigned char* vertices = nullptr;
  unsigned char* colorImage = nullptr;
  unsigned char* depthBlock = nullptr;
  unsigned char* colorBlock = nullptr;
};

class WrapperPool {
 public:
  // The importer's memory callbacks count only when all three are given.
  WrapperPool(const Zanto::TZANTOStreamProfile& profile, int handle,
              Zanto::MemoryInitCallback memoryInit, Zanto::GetBufferCallback getBuffer,
              Zanto::FreeBufferCallback freeBuffer);
  ~WrapperPool() { Free(); }
  WrapperPool(const WrapperPool&) = delete;
  WrapperPool& operator=(const WrapperPool&) = delete;

  // Adds a set of wrappers, announces the importer's blocks (`externalBlockBytes` each) and gives
  // every wrapper without planes its planes; wrappers of an earlier set keep theirs. A plane that
  // cannot be made stops it with 1040 (library memory) or 1045 (an importer block missing), the
  // pool as far as it got.
  Zanto::TZANTO_STATUS AddSet(const WrapperPlaneSizes& sizes, uint32_t externalBlockBytes);
  // Gives every plane back (to the importer for its blocks) and drops the wrappers.
  void Free();

  // A free wrapper (lowest address first), or null.
  Zanto::TZANTOStreamWrapper* Request();
  // Whether the pointer is one of this pool's wrappers (the pointer is not read).
  bool Owns(const Zanto::TZANTOStreamWrapper* wrapper) const;
  // Marks a wrapper of this pool free again with its planes back in place; false for any other
  // pointer, which is left alone.
  bool Release(Zanto::TZANTOStreamWrapper* wrapper);

  // The memory callbacks are kept only when all three were given.
  bool external() const { return m_memoryInit != nullptr; }
  bool empty() const { return m_slots.empty(); }
  int size() const { return static_cast<int>(m_slots.size()); }
  int freeCount() const;

 private:
  Zanto::TZANTO_STATUS MakePlanes(Zanto::TZANTOStreamWrapper* w, WrapperSlot& slot,
                                  const WrapperPlaneSizes& s);

  Zanto::TZANTOStreamProfile m_profile;
  int m_handle;
  Zanto::MemoryInitCallback m_memoryInit = nullptr;
  Zanto::GetBufferCallback m_getBuffer = nullptr;
  Zanto::FreeBufferCallback m_freeBuffer = nullptr;
  std::map<Zanto::TZANTOStreamWrapper*, WrapperSlot> m_slots;  // ordered by address
};
