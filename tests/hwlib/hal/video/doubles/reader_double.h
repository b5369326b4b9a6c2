// A source reader double for the video layer's tests and benchmark: it answers what a capture
// device and its callback ask of a reader, counts the requests for a next sample and refuses
// them when told to. And a sample as the camera sends it, its clock in the first four bytes.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com/unknwn.h"
#include "platform/mf/mfreadwrite.h"

namespace videotest {

class ReaderDouble final : public platform::ComObject<ReaderDouble, IMFSourceReader> {
 public:
  HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD, BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD, DWORD, IMFMediaType**) override {
    return MF_E_NO_MORE_TYPES;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD, IMFMediaType**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD, DWORD*, IMFMediaType*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ReadSample(DWORD, DWORD, DWORD*, DWORD*, LONGLONG*,
                                       IMFSample**) override {
    ++reads;
    return readResult.load();
  }
  HRESULT STDMETHODCALLTYPE Flush(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID*) override {
    return E_NOINTERFACE;
  }

  std::atomic<int> reads{0};
  std::atomic<HRESULT> readResult{S_OK};
};

// A sample of `bytes` bytes of 0xAB, the first four (as far as they go) the camera clock.
platform::ComPtr<IMFSample> FrameWithClock(uint32_t clock, DWORD bytes = 64);

}  // namespace videotest
