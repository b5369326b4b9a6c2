// Media Foundation start-up, object creation and the attribute keys and values the system uses.
#pragma once

#include "platform/mf/mfobjects.h"

// Besides constants and declarations, the code holds small inline helpers that store a pair of
// 32-bit numbers under one attribute key. The size helpers pack or unpack the pair and go through
// the store's SetUINT64 and GetUINT64. The ratio helpers forward to the size helpers, so a frame
// rate and a frame size share one layout. The helpers keep no state of their own, and failures of
// the store come back to the caller unchanged.
constexpr ULONG MF_SDK_VERSION = 0x0002;
constexpr ULONG MF_API_VERSION = 0x0070;
// The SDK number fills the upper 16 bits and the API number the lower 16: 0x0002 and 0x0070 give
// 0x00020070.
constexpr ULONG MF_VERSION = (MF_SDK_VERSION << 16) | MF_API_VERSION;
constexpr DWORD MFSTARTUP_NOSOCKET = 1;
constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
constexpr DWORD MFSTARTUP_FULL = 0;

// A call without flags starts in MFSTARTUP_FULL mode. Each successful start needs its own
// MFShutdown.
HRESULT MFStartup(ULONG version, DWORD flags = MFSTARTUP_FULL);
HRESULT MFShutdown();

HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);
HRESULT MFCreateMediaType(IMFMediaType** type);
HRESULT MFCreateSample(IMFSample** sample);
HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
// A buffer for an image of `height` rows of `pitch` bytes; it offers IMF2DBuffer too.
HRESULT MFCreate2DMemoryBuffer(DWORD pitch, DWORD height, IMFMediaBuffer** buffer);

// HRESULTs of Media Foundation.
constexpr HRESULT MF_E_INVALIDREQUEST = static_cast<HRESULT>(0xC00D36B2u);
// The literal has its top bit set, so the cast yields a negative HRESULT, which is what FAILED and
// SUCCEEDED test.
constexpr HRESULT MF_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0xC00D36B4u);
constexpr HRESULT MF_E_NOTACCEPTING = static_cast<HRESULT>(0xC00D36B5u);
// Ends an enumeration rather than reporting a fault: callers raise the index until they get this
// code.
constexpr HRESULT MF_E_NO_MORE_TYPES = static_cast<HRESULT>(0xC00D36B9u);
constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = static_cast<HRESULT>(0xC00D36BBu);
constexpr HRESULT MF_E_INVALIDINDEX = static_cast<HRESULT>(0xC00D36BFu);
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = static_cast<HRESULT>(0xC00D36E6u);
constexpr HRESULT MF_E_INVALIDTYPE = static_cast<HRESULT>(0xC00D36E7u);
constexpr HRESULT MF_E_HW_MFT_FAILED_START_STREAMING = static_cast<HRESULT>(0xC00D3704u);
constexpr HRESULT MF_E_SHUTDOWN = static_cast<HRESULT>(0xC00D3E85u);
constexpr HRESULT MF_E_NOT_INITIALIZED = static_cast<HRESULT>(0xC00D36B6u);

// Media type attributes.
DEFINE_GUID(MF_MT_MAJOR_TYPE, 0x48eba18e, 0xf8c9, 0x4687, 0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a,
            0x8f);
DEFINE_GUID(MF_MT_SUBTYPE, 0xf7e34c9a, 0x42e8, 0x4714, 0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35,
            0xe5);
// Packed pair with the width in the high half: 640 x 480 is stored as 0x00000280000001E0.
DEFINE_GUID(MF_MT_FRAME_SIZE, 0x1652c33d, 0xd6b2, 0x4012, 0xb8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xa3,
            0x7d);
// Packed pair with the numerator in the high half: 30/1 is stored as 0x0000001E00000001.
DEFINE_GUID(MF_MT_FRAME_RATE, 0xc459a2e8, 0x3d2c, 0x4e44, 0xb1, 0x32, 0xfe, 0xe5, 0x15, 0x6c, 0x7b,
            0xb0);
DEFINE_GUID(MF_MT_FRAME_RATE_RANGE_MIN, 0xd2e7558c, 0xdc1f, 0x403f, 0x9a, 0x72, 0xd2, 0x8b, 0xb1,
            0xeb, 0x3b, 0x5e);
DEFINE_GUID(MF_MT_FRAME_RATE_RANGE_MAX, 0xe3371d41, 0xb4cf, 0x4a05, 0xbd, 0x4e, 0x20, 0xb8, 0x8b,
            0xb2, 0xc4, 0xd6);
DEFINE_GUID(MF_MT_DEFAULT_STRIDE, 0x644b4e48, 0x1e02, 0x4516, 0xb0, 0xeb, 0xc0, 0x1c, 0xa9, 0xd4,
            0x9a, 0xc6);
DEFINE_GUID(MF_MT_SAMPLE_SIZE, 0xdad3ab78, 0x1990, 0x408b, 0xbc, 0xe2, 0xeb, 0xa6, 0x73, 0xda, 0xcc,
            0x10);

DEFINE_GUID(MFMediaType_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b,
            0x71);
DEFINE_GUID(MFVideoFormat_YUY2, 0x32595559, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38,
            0x9b, 0x71);

// Device source attributes.
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, 0xc60ac5fe, 0x252a, 0x478f, 0xa0, 0xef, 0xbc, 0x8f,
            0xa5, 0xf7, 0xca, 0xd3);
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID, 0x8ac3587a, 0x4ae7, 0x42d8, 0x99, 0xe0,
            0x0a, 0x60, 0x13, 0xee, 0xf9, 0x0f);
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, 0x58f0aad8, 0x22bf, 0x4f8a,
            0xbb, 0x3d, 0xd2, 0xc4, 0x97, 0x8c, 0x6e, 0x2f);
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, 0x60d0e559, 0x52f8, 0x4fa2, 0xbb, 0xce, 0xac,
            0xdb, 0x34, 0xa8, 0xec, 0x01);

// Source reader attributes.
DEFINE_GUID(MF_SOURCE_READER_ASYNC_CALLBACK, 0x1e3dbeac, 0xbb43, 0x4c35, 0xb5, 0x07, 0xcd, 0x64,
            0x44, 0x64, 0xc9, 0x65);
DEFINE_GUID(MF_SOURCE_READER_DISCONNECT_MEDIASOURCE_ON_SHUTDOWN, 0x56b67165, 0x219e, 0x456d, 0xa2,
            0x2e, 0x2d, 0x30, 0x04, 0xc7, 0xfe, 0x56);
DEFINE_GUID(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, 0xa634a91c, 0x822b, 0x41b9, 0xa4, 0x94, 0x4d,
            0xe4, 0x64, 0x36, 0x12, 0xb0);

// Frame size and rate attributes pack two 32-bit numbers into one 64-bit value, the first in the
// high half.
inline UINT64 Pack2UINT32AsUINT64(UINT32 high, UINT32 low) {
  // The widening must come before the shift, because shifting a 32-bit value by 32 is undefined.
  // The low number is unsigned, so no sign bits spill into the high half.
  return (static_cast<UINT64>(high) << 32) | low;
}
// Both pointers are written without a check and must not be null.
inline void Unpack2UINT32AsUINT64(UINT64 packed, UINT32* high, UINT32* low) {
  *high = static_cast<UINT32>(packed >> 32);
  *low = static_cast<UINT32>(packed);
}
// On failure neither output is written, so callers that go on after an error need to initialise
// both first.
inline HRESULT MFGetAttributeSize(IMFAttributes* attributes, REFGUID key, UINT32* width,
                                  UINT32* height) {
  UINT64 packed = 0;
  HRESULT hr = attributes->GetUINT64(key, &packed);
  if (SUCCEEDED(hr)) Unpack2UINT32AsUINT64(packed, width, height);
  return hr;
}
inline HRESULT MFSetAttributeSize(IMFAttributes* attributes, REFGUID key, UINT32 width,
                                  UINT32 height) {
  return attributes->SetUINT64(key, Pack2UINT32AsUINT64(width, height));
}
// The ratio comes back as stored, not reduced: 60/2 and 30/1 are different pairs, so rates are to
// be compared by cross-multiplication. A denominator of 0 is passed through as well.
inline HRESULT MFGetAttributeRatio(IMFAttributes* attributes, REFGUID key, UINT32* numerator,
                                   UINT32* denominator) {
  return MFGetAttributeSize(attributes, key, numerator, denominator);
}
// Takes the numerator first; swapped arguments are stored without an error, as no value is checked
// here.
inline HRESULT MFSetAttributeRatio(IMFAttributes* attributes, REFGUID key, UINT32 numerator,
                                   UINT32 denominator) {
  return MFSetAttributeSize(attributes, key, numerator, denominator);
}
