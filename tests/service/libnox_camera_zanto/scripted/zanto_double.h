// A scripted stand-in for the older camera library's Zanto::CZANTO_DLL, linked in its place by
// the camera binding's unit tests: statuses per call and attempt, chosen answers, frames and
// events delivered on a thread of its own, and the external memory the streams hand out.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "hwlib/legacy/api/zanto_dll.h"
#include "hwlib/streams/handler/stream_records.h"

namespace tstest {

struct ScriptedFrame {
  Zanto::TZANTO_STATUS status = Zanto::zantoSuccess;
  int64_t depthStamp = 0;
  int64_t colorStamp = 0;
  SYSTEMTIME system{2024, 1, 1, 1, 0, 0, 0, 0};  // UTC of delivery
  bool nullRecord = false;                       // the callback receives no record
  bool nullContext = false;                      // the record's profile has no user context
};

struct ScriptedStream {
  Zanto::ImageCallback image = nullptr;
  Zanto::MemoryInitCallback memoryInit = nullptr;
  Zanto::GetBufferCallback getBuffer = nullptr;
  Zanto::FreeBufferCallback freeBuffer = nullptr;
  Zanto::TZANTOStreamProfile profile{};
};

class ZantoScript {
 public:
  static ZantoScript& Get();
  ~ZantoScript();
  // Everything back to a connected camera whose calls all succeed.
  void Reset();

  // The statuses of the next calls of `call`, one per call; afterwards `Default` (0 unless set).
  void Queue(const std::string& call, std::vector<Zanto::TZANTO_STATUS> statuses);
  void Default(const std::string& call, Zanto::TZANTO_STATUS status);
  // Every call so far, as "<name>" or "<name> <argument>".
  std::vector<std::string> Calls();
  int Count(const std::string& call);
  void ClearCalls();

  // Answers; set them before the code under test runs.
  int connected = 1;
  Zanto::FWRevisionInfo firmware{};
  Zanto::DLLRevisionInfo library{};
  Zanto::HWRevisionInfo hardware{};
  Zanto::TGVDInfo gvd{};
  std::map<int, float> values;  // by library property
  float rangeMin = 0, rangeMax = 0, step = 0, defaultValue = 0;
  bool autoCapable = false, isAuto = false;
  int irlemAnswerSize = 1;  // 0: an empty answer
  int8_t irlemMode = 0;
  std::vector<unsigned char> calibration;  // the projection's serialized block
  Zanto::AllProperties readAll{};          // what ReadAllProperties answers
  std::vector<Zanto::AllProperties> written;
  std::vector<uint32_t> sentOpcodes, sentParameters;
  std::vector<int> fpsSet;
  Zanto::TZANTODeviceDetails selected;  // GetSelectedZANTODevice's answer

  // Streams and frames. Delivery runs on the double's own thread and returns once the frames
  // were handed over (and given back or not).
  std::map<int, ScriptedStream> streams;  // by handle
  std::vector<std::pair<Zanto::EventCallback, void*>> eventCallbacks;
  int released = 0;  // frames given back
  // Frames handed over and not given back: the binding may lose some on purpose (a frame without
  // its context cannot be given back); they stay the script's until it is reset.
  std::set<Zanto::TZANTOStreamWrapper*> outstanding;
  void DeliverFrames(int handle, const std::vector<ScriptedFrame>& frames);
  // The external-memory calls of a stream, on the double's thread.
  void RequestBuffers(int handle, int bytes, int count, std::vector<unsigned char*>& got);
  void FreeBuffer(int handle, unsigned char* buffer);
  // One event to every registered callback (or only the given context with `context`).
  void FireEvent(int type, bool nullContext = false, bool nullEvent = false);

  std::mutex mutex;
  Zanto::TZANTO_STATUS Next(const std::string& call, const std::string& argument = "");

 private:
  std::map<std::string, std::deque<Zanto::TZANTO_STATUS>> queued_;
  std::map<std::string, Zanto::TZANTO_STATUS> defaults_;
  std::vector<std::string> calls_;
};

}  // namespace tstest
