// DepthDelayReader: the depth sync delay of one camera (tenths of a millisecond, as the camera
// reports it), read from the camera when sync mode is enabled or a setting that changes it was
// set, and again at the next two depth arrivals after each such request. One per camera slot,
// made by the slot; it reaches the slot's hardware layer through the slot's StreamHost, which
// outlives it.
//
// Any thread: the depth reader thread, API threads (property changes) and the stream threads;
// every operation holds the reader's recursive mutex for its whole run.
#pragma once

#include <mutex>

#include "hwlib/base/zanto_status.h"

class StreamHost;

class DepthDelayReader {
 public:
  explicit DepthDelayReader(StreamHost& host) : m_host(host) {}
  DepthDelayReader(const DepthDelayReader&) = delete;
  DepthDelayReader& operator=(const DepthDelayReader&) = delete;

  int GetDepthDelay();
  // Reads the delay from the camera; a failed read keeps the last value.
  Zanto::TZANTO_STATUS ReadFromCamera();
  // Owes two further reads, then reads now.
  Zanto::TZANTO_STATUS RequestUpdateDepthDelay();
  // Reads once more while reads are owed; success without a read otherwise.
  Zanto::TZANTO_STATUS ConsumeUpdateRequest();
  int pendingUpdates();

 private:
  std::recursive_mutex m_mutex;  // guards the two values below
  int m_depthDelay = 0;
  int m_pendingUpdates = 0;
  StreamHost& m_host;
};
