// What the older library's surface processors ask of the camera they work for: its HAL, its
// projection object, and the stream state machine's IR LEM flag and dynamic depth frame rate. The
// stream state machine (or the camera slot) implements it and hands it to the processor factory;
// it outlives every processor made with it.
//
// Called on the reader thread that delivers a frame.
#pragma once

class Projection;
class ZANTOHal;

class ProcessorHost {
 public:
  // Null while the camera has none.
  virtual ZANTOHal* Hal() = 0;
  virtual Projection* GetProjection() = 0;
  virtual bool IrLem() = 0;
  // 0 while no dynamic rate is set.
  virtual int DynamicFps() = 0;

 protected:
  ~ProcessorHost() = default;
};
