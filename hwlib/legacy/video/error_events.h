// ErrorEventsHandler: one per camera part of a media layer (camera index 0 or more). Its thread
// "Zanto Error_Events" waits for the part's error event, which the part's extension unit signals
// when the firmware reports an error; it then reads the firmware error number through the media
// layer's QueryProperty (customised property 3 for depth, 4 for colour) once the part is not
// being closed, sorts it into a category and raises event 5 (depth) or 6 (colour) through the
// camera slot. Owned by its media layer, which outlives it; the context outlives both.
#pragma once

#include <map>

#include "hwlib/base/camera_kinds.h"
#include "hwlib/legacy/base/zanto_types.h"
#include "platform/win32/windows.h"

class MediaContext;
class MediaFoundationHal;

class ErrorEventsHandler {
 public:
  static constexpr int kDepthPart = 1;
  static constexpr int kColorPart = 0;

  // Starts the thread and returns once it runs. `context` may be null: the thread then ends at
  // its first event ("No object exist").
  ErrorEventsHandler(int part, MediaFoundationHal* hal, int cameraIndex, MediaContext* context);
  // Stop() when not stopped yet.
  ~ErrorEventsHandler();
  ErrorEventsHandler(const ErrorEventsHandler&) = delete;
  ErrorEventsHandler& operator=(const ErrorEventsHandler&) = delete;

  // Sets the quit event, waits for the thread's end and closes the events.
  void Stop();

  void HandleDepthErrorEvent();
  void HandleColorErrorEvent();
  void ReportDepthHWError(int errorNumber);
  void ReportColorHWError(int errorNumber);
  // The category of a firmware error number; 0 (not reported) outside 1 to 13.
  int Category(int errorNumber) const;

  // The event handed to the extension unit's RegisterErrorEvents.
  HANDLE errorEvent() const { return m_events[kError]; }
  int part() const { return m_part; }
  bool running() const { return m_thread != nullptr; }

 private:
  enum { kError = 0, kQuit, kEnded, kStarted, kEventCount };
  static DWORD WINAPI ThreadEntry(LPVOID self);
  void ErrorEventsHandleThread();
  void Report(int eventType, int errorNumber);

  HANDLE m_events[kEventCount] = {};  // auto-reset
  std::map<int, int> m_categories;    // firmware error number -> category
  MediaFoundationHal* m_hal;          // not owned
  int m_cameraIndex;
  MediaContext* m_context;  // not owned; may be null
  int m_part;               // kDepthPart or kColorPart
  HANDLE m_thread = nullptr;
  DWORD m_threadId = 0;
};
