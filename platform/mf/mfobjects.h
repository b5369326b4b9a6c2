// Media Foundation objects the system uses: attribute stores, media types, buffers, samples,
// activation objects and media events. Only the operations the system calls are declared.
#pragma once

#include "platform/com/unknwn.h"
#include "platform/win32/windows.h"

// These abstract interfaces let the pipeline pass media objects around by reference count. Media
// types, samples, activation objects and events all derive from the attribute store, so a pointer
// to one of them can go straight to helpers such as MFGetAttributeSize. Buffers derive from
// IUnknown alone and reach a consumer through a sample, which keeps them as an ordered list. A
// consumer takes a buffer from the sample, locks it, reads the bytes and unlocks it.
typedef WCHAR* LPWSTR;

// The order of the virtual methods fixes the vtable, also for the interfaces derived from this
// one. Adding or moving a method means rebuilding implementers and callers together.
struct IMFAttributes : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) = 0;
  // Also carries the packed pairs, such as the frame size, which MFGetAttributeSize splits again.
  virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) = 0;
  // Copies the text with its terminator into `buffer` of `size` characters.
  virtual HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR buffer, UINT32 size,
                                              UINT32* length) = 0;
  // The text in a CoTaskMemAlloc block the caller frees.
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value,
                                                       UINT32* length) = 0;
  // The returned pointer carries a reference that the caller must release; the source reader's
  // creation function puts it straight into a ComPtr.
  virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetString(REFGUID key, const WCHAR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* items) = 0;

 protected:
  // Protected and not virtual, so nobody can delete an object through this interface; Release ends
  // its life.
  ~IMFAttributes() = default;
};
TS_DECLARE_IID(IMFAttributes, "2CD2D921-C447-44A7-A13C-4ADABFC247E3");

struct IMFMediaType : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* majorType) = 0;

 protected:
  ~IMFMediaType() = default;
};
TS_DECLARE_IID(IMFMediaType, "44AE0FA8-EA31-4109-8D2E-4CAE4997C555");

struct IMFMediaBuffer : IUnknown {
  // The pointer is valid only until the matching Unlock. maxLength is the capacity, currentLength
  // the part that holds data.
  virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) = 0;
  // Whoever writes into the buffer must set this, since writing through the locked pointer does
  // not change the length.
  virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maxLength) = 0;

 protected:
  ~IMFMediaBuffer() = default;
};
TS_DECLARE_IID(IMFMediaBuffer, "045FA593-8799-42B8-BC8D-8968C6453507");

// A buffer of a 2-D image: rows `pitch` bytes apart.
struct IMF2DBuffer : IUnknown {
  // The pitch is signed: row y starts at scanline0 + y * pitch, and an image stored bottom-up has
  // a negative pitch.
  virtual HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock2D() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) = 0;

 protected:
  ~IMF2DBuffer() = default;
};
TS_DECLARE_IID(IMF2DBuffer, "7DC9D5F9-9ED9-44EC-9BBF-0600BB589FBB");

struct IMFSample : IMFAttributes {
  // In units of 100 ns, so one second is 10,000,000.
  virtual HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
  // One buffer holding every buffer's data in order (the buffer itself when there is one).
  virtual HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
  // The order of the calls matters, because ConvertToContiguousBuffer joins the data in that
  // order.
  virtual HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) = 0;

 protected:
  ~IMFSample() = default;
};
TS_DECLARE_IID(IMFSample, "C40A00F2-B93A-4D80-AE8C-5A1C634F58E4");

struct IMFActivate : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShutdownObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE DetachObject() = 0;

 protected:
  ~IMFActivate() = default;
};
TS_DECLARE_IID(IMFActivate, "7FEE9E9A-4A89-47A6-899C-B6A53A70FB67");

typedef DWORD MediaEventType;

struct IMFMediaEvent : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetType(MediaEventType* type) = 0;
  // Two results are in play: the return value tells whether the call worked, the out value what
  // the event reports.
  virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) = 0;

 protected:
  ~IMFMediaEvent() = default;
};
TS_DECLARE_IID(IMFMediaEvent, "DF598932-F10C-4E39-BBA2-C308F101DAA3");
