// The two streamer modules of the both-libraries test, each a shared module linked against one
// generation's library alone, as a program built against that library is. Each module exports
// these plain functions under its own prefix (Zanto15, ZantoDll).
#pragma once

extern "C" {

// What a module saw while streaming depth from a camera of its library's generation.
struct StreamerReport {
  int cameras = -1;   // the cameras its library lists
  int selected = -1;  // the status of selecting one of its generation; -1 when it lists none
  int init = -1;      // statuses of the camera object's calls
  int registered = -1;
  int unregistered = -1;
  int closed = -1;
  int frames = 0;             // frames received of those asked for
  unsigned depthBytes = 0;    // the depth image size of the last one
  char objectFile[512] = {};  // the file whose code made the camera object (its virtual table)
};

#define TS_STREAMER_API __attribute__((visibility("default")))

// Begin makes the module's camera object, which starts its library's device manager; Stream
// selects a camera of the library's generation and streams `frames` depth frames from it, waiting
// at most `timeoutMs` for them; End destroys the camera object.
TS_STREAMER_API void Zanto15Begin();
TS_STREAMER_API void Zanto15Stream(int frames, int timeoutMs, StreamerReport* report);
TS_STREAMER_API void Zanto15End();
TS_STREAMER_API void ZantoDllBegin();
TS_STREAMER_API void ZantoDllStream(int frames, int timeoutMs, StreamerReport* report);
TS_STREAMER_API void ZantoDllEnd();
}
