// The source reader: media types of a source's streams, selection, and samples read
// asynchronously through a callback (MF_SOURCE_READER_ASYNC_CALLBACK).
#pragma once

#include "platform/mf/mfidl.h"

constexpr DWORD MF_SOURCE_READER_INVALID_STREAM_INDEX = 0xFFFFFFFF;
constexpr DWORD MF_SOURCE_READER_ALL_STREAMS = 0xFFFFFFFE;
constexpr DWORD MF_SOURCE_READER_ANY_STREAM = 0xFFFFFFFE;
constexpr DWORD MF_SOURCE_READER_FIRST_AUDIO_STREAM = 0xFFFFFFFD;
constexpr DWORD MF_SOURCE_READER_FIRST_VIDEO_STREAM = 0xFFFFFFFC;
constexpr DWORD MF_SOURCE_READER_MEDIASOURCE = 0xFFFFFFFF;

// Stream flags of a read.
constexpr DWORD MF_SOURCE_READERF_ERROR = 0x1;
constexpr DWORD MF_SOURCE_READERF_ENDOFSTREAM = 0x2;
constexpr DWORD MF_SOURCE_READERF_NEWSTREAM = 0x4;
constexpr DWORD MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x10;
constexpr DWORD MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x20;
constexpr DWORD MF_SOURCE_READERF_STREAMTICK = 0x100;

struct IMFSourceReader : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD stream, BOOL* selected) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD stream, BOOL selected) = 0;
  // MF_E_NO_MORE_TYPES past the last type.
  virtual HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD stream, DWORD index,
                                                       IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD stream, IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD stream, DWORD* reserved,
                                                        IMFMediaType* type) = 0;
  // Asynchronous mode: the four out pointers must be null; the sample arrives in OnReadSample.
  virtual HRESULT STDMETHODCALLTYPE ReadSample(DWORD stream, DWORD controlFlags,
                                               DWORD* actualStream, DWORD* streamFlags,
                                               LONGLONG* timestamp, IMFSample** sample) = 0;
  // Drops pending requests; asynchronous mode: OnFlush follows once the reader has flushed.
  virtual HRESULT STDMETHODCALLTYPE Flush(DWORD stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD stream, REFGUID service, REFIID riid,
                                                        LPVOID* ppv) = 0;

 protected:
  ~IMFSourceReader() = default;
};
TS_DECLARE_IID(IMFSourceReader, "70AE66F2-C809-4E4F-8915-BDCB406B7993");

struct IMFSourceReaderEx : IMFSourceReader {
  // The index-th transform of the stream's pipeline; MF_E_INVALIDINDEX past the last one.
  virtual HRESULT STDMETHODCALLTYPE GetTransformForStream(DWORD stream, DWORD transformIndex,
                                                          GUID* category,
                                                          IMFTransform** transform) = 0;

 protected:
  ~IMFSourceReaderEx() = default;
};
TS_DECLARE_IID(IMFSourceReaderEx, "7B981CF0-560E-4116-9875-B099895F23D7");

struct IMFSourceReaderCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD streamIndex,
                                                 DWORD streamFlags, LONGLONG timestamp,
                                                 IMFSample* sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFlush(DWORD streamIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnEvent(DWORD streamIndex, IMFMediaEvent* event) = 0;

 protected:
  ~IMFSourceReaderCallback() = default;
};
TS_DECLARE_IID(IMFSourceReaderCallback, "DEEC8D99-FA1D-4D82-84C2-2C8969944867");

HRESULT MFCreateSourceReaderFromMediaSource(IMFMediaSource* source, IMFAttributes* attributes,
                                            IMFSourceReader** reader);
