// MFDevice::SourceReaderCallback: where the camera's frames enter the hardware library. For each
// sample the reader reports, it asks for the next one, takes the frame bytes, forms the time
// stamps from the camera's 32-bit clock at the head of the frame and hands the frame to the
// camera's stream handler. A read error becomes an empty sample carrying a status.
//
// Called on the reader's own threads; at most one frame is handled at a time per device and at
// most one further call waits for it (a third is dropped and counted).
#pragma once

#include <atomic>
#include <mutex>

#include "hwlib/hal/video/mf_capture_device.h"
#include "hwlib/hal/video/time_stamp_unwrapper.h"

class StreamsHandlerFSM;

class MFDevice::SourceReaderCallback : public IMFSourceReaderCallback {
 public:
  explicit SourceReaderCallback(MFDevice* device);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD streamIndex, DWORD streamFlags,
                                         LONGLONG timestamp, IMFSample* sample) override;
  HRESULT STDMETHODCALLTYPE OnFlush(DWORD streamIndex) override;
  HRESULT STDMETHODCALLTYPE OnEvent(DWORD streamIndex, IMFMediaEvent* event) override;

  // Back to the state of a new stream: the next raw value counts no wrap-around.
  void ResetTimeStamps();
  // The device is being released: later calls find no device and hand nothing on.
  void DetachDevice();

  // Time stamps of a frame from its raw 32-bit clock value (exposed for tests).
  static uint64_t TimeStampOf(uint64_t unwrapped) { return unwrapped / 10; }

  int inFlight() const { return m_inFlight.load(); }

 protected:
  virtual ~SourceReaderCallback();

 private:
  // Where a frame of the device goes, resolved under the device lock so that the stream handler is
  // called without touching the device (which may be released meanwhile).
  struct Target {
    bool present = false;  // the device, its reader and its HAL exist
    StreamsHandlerFSM* handler = nullptr;
    TCamType part = CamType_NoneOrError;
    int cameraIndex = -1;
  };
  Target Resolve();
  static void HandOn(const Target& target, unsigned char* data, int64_t size, uint64_t timeStamp,
                     uint64_t raw, Zanto::TZANTO_STATUS status);

  std::atomic<ULONG> m_refCount{1};
  MFDevice* m_device;       // borrowed; guarded by m_deviceLock, cleared by DetachDevice
  std::mutex m_deviceLock;  // held only briefly, never across a call into the stream handler
  std::mutex m_frameLock;   // one frame handled at a time; guards m_timeStamps
  std::atomic<int> m_inFlight{0};
  std::atomic<bool> m_resetTimeStamps{false};  // taken by the next frame under the frame lock
  TimeStampUnwrapper m_timeStamps;
};
