// MFDevice::SourceReaderCallback: where the camera's frames enter the hardware library. For each
// sample the reader reports, it asks for the next one, takes the frame bytes, forms the time
// stamps from the camera's 32-bit clock at the head of the frame and hands the frame to the
// camera's stream sink. A read error becomes an empty sample carrying a status.
//
// It is made for one part (colour or depth, from the device's friendly name) of one camera index
// when its device is made. The stream sink is bound when the device's stream starts and cleared
// when the device is released, both under the callback's device lock, so a frame never looks up
// where it goes. Called on the reader's own threads; at most one frame is handled at a time per
// device and at most one further call waits for it (a third is dropped and counted).
#pragma once

#include <atomic>
#include <mutex>

#include "hwlib/hal/video/mf_capture_device.h"
#include "hwlib/hal/video/time_stamp_unwrapper.h"
#include "platform/win32/clock.h"

class StreamSink;
struct VideoSample;

class MFDevice::SourceReaderCallback : public IMFSourceReaderCallback {
 public:
  SourceReaderCallback(MFDevice* device, TCamType part, int cameraIndex);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD streamIndex, DWORD streamFlags,
                                         LONGLONG timestamp, IMFSample* sample) override;
  HRESULT STDMETHODCALLTYPE OnFlush(DWORD streamIndex) override;
  HRESULT STDMETHODCALLTYPE OnEvent(DWORD streamIndex, IMFMediaEvent* event) override;

  // Back to the state of a new stream: the next raw value counts no wrap-around.
  void ResetTimeStamps();
  // Where the frames of the stream that starts now go (null: nowhere).
  void BindStreamSink(StreamSink* sink);
  // The device is being released: later calls find no device and hand nothing on.
  void DetachDevice();
  // Returns once no frame is being handed on (a detached callback starts no new one), or false
  // after `limitMs` (platform clock): an importer's image callback may block inside the hand-on.
  // Not on a thread that is handing on a frame of this callback.
  bool WaitUntilNoFrameIsHandedOn(uint64_t limitMs);

  // Time stamps of a frame from its raw 32-bit clock value (exposed for tests).
  static uint64_t TimeStampOf(uint64_t unwrapped) { return unwrapped / 10; }

  TCamType part() const { return m_part; }
  int cameraIndex() const { return m_cameraIndex; }
  int inFlight() const { return m_inFlight.load(); }

 protected:
  virtual ~SourceReaderCallback();

 private:
  class HandingOn;
  // The bound sink, and whether the device with its reader and HAL is still there.
  StreamSink* BoundSink(bool* present = nullptr);
  void HandOn(StreamSink* sink, const VideoSample& sample);

  std::atomic<ULONG> m_refCount{1};
  const TCamType m_part;  // CamType_NoneOrError: a device of neither name; its frames go nowhere
  const int m_cameraIndex;
  std::mutex m_deviceLock;       // held only briefly, never across a call into the sink
  MFDevice* m_device;            // borrowed; guarded by m_deviceLock, cleared by DetachDevice
  StreamSink* m_sink = nullptr;  // borrowed; guarded by m_deviceLock
  std::mutex m_frameLock;        // one frame handled at a time; guards m_timeStamps
  std::mutex m_handOnLock;       // guards m_handingOn
  platform::ClockCondition m_handedOn;
  int m_handingOn = 0;  // frames that may reach the sink right now
  std::atomic<int> m_inFlight{0};
  std::atomic<bool> m_resetTimeStamps{false};  // taken by the next frame under the frame lock
  TimeStampUnwrapper m_timeStamps;
};
