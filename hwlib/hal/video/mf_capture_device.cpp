/*
 * Runs one Media Foundation capture device for a camera part, either colour or depth as told by
 * its friendly name. creatDevice must succeed first: it builds the source, the asynchronous reader
 * with its callback and, for colour, the control interfaces that the property methods use. A
 * stream is then set up in steps: setStream looks for a native type that fits and records it in
 * the HAL's profile, ActivateCurrentHwConfiguration finds that type again and sets it on the
 * reader, and startStream asks for the first sample. The subtype tables at the top tie the HAL's
 * output types to the GUIDs compared in that search. Stopping flushes the reader, and FlushAndWait
 * also waits on an event for the flush to finish.
 */
#include "hwlib/hal/video/mf_capture_device.h"

#include <atomic>
#include <cstdio>

#include "hwlib/hal/video/video_traits.h"
#include "hwlib/hal/video/source_reader_callback.h"
#include "platform/com/objbase.h"
#include "platform/win32/windows.h"

using namespace Zanto;

namespace {

// Gives lower-case digits without a prefix, so log lines that want "0x" write it themselves. Eight
// digits and the terminator fit easily in the 16 characters.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(hr));
  return text;
}

// A null pointer becomes an empty string, so log lines can pass a name unchecked.
std::string Utf8(const char16_t* text) {
  return platform::Utf16ToUtf8(text ? std::u16string_view(text) : std::u16string_view());
}

// Packs the first character into the lowest byte, as Media Foundation does in Data1: "ZNVZ" is 5A
// 4E 56 5A in memory order and gives 0x5A564E5A. Each character passes through uint8_t first, so
// one above 0x7F cannot sign-extend into the bytes above it. The array reference accepts only four
// characters plus the terminator.
constexpr uint32_t FourCC(const char (&c)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(c[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c[3])) << 24);
}

// The enumerators index the tails array in Subtype, so the two must keep the same order.
enum Tail { kTailA, kTailB, kTailC, kTailD, kTailRelativeIr };

// Joins a four-character code with one of the shared GUID endings. The ending is part of the
// identity: "ZNVI" with kTailA and "ZNVI" with kTailC are two different subtypes, so a new entry
// needs the right pair, not just the right code.
GUID Subtype(const char (&fourcc)[5], Tail tail) {
  static constexpr GUID tails[] = {
      {0, 0x2D90, 0x4A58, {0x92, 0x0B, 0x77, 0x3F, 0x1F, 0x2C, 0x55, 0x6B}},
      {0, 0x1A66, 0xA242, {0x90, 0x65, 0xD0, 0x18, 0x14, 0xA8, 0xEF, 0x8A}},
      {0, 0x57DB, 0x5E49, {0x8E, 0x3F, 0xF4, 0x79, 0x53, 0x2B, 0x94, 0x6F}},
      {0, 0xC5F3, 0x5E4A, {0x8D, 0x5A, 0x68, 0x54, 0xB8, 0xFA, 0x27, 0x16}},
      {0, 0x1314, 0xF943, {0xA7, 0x5A, 0xEE, 0x6B, 0xBF, 0x01, 0x2E, 0x23}},
  };
  GUID g = tails[tail];
  g.Data1 = FourCC(fourcc);
  return g;
}

// The video-control map of the colour device.
struct ControlMapping {
  bool cameraControl;  // IAMCameraControl, else IAMVideoProcAmp
  // Has a meaning only together with cameraControl, because the two interfaces number their
  // properties separately: 4 is exposure on IAMCameraControl but sharpness on IAMVideoProcAmp.
  LONG platformProperty;
};
// Exposure is the one property that goes to IAMCameraControl; the other mapped ones go to
// IAMVideoProcAmp. For an unmapped property it returns false and leaves *out untouched, so callers
// must test the result before reading their uninitialised mapping.
bool MapControl(Property property, ControlMapping* out) {
  switch (property) {
    case ZANTO_PROPERTY_COLOR_EXPOSURE:
      *out = {true, CameraControl_Exposure};
      return true;
    case ZANTO_PROPERTY_COLOR_BRIGHTNESS:
      *out = {false, VideoProcAmp_Brightness};
      return true;
    case ZANTO_PROPERTY_COLOR_CONTRAST:
      *out = {false, VideoProcAmp_Contrast};
      return true;
    case ZANTO_PROPERTY_COLOR_SATURATION:
      *out = {false, VideoProcAmp_Saturation};
      return true;
    case ZANTO_PROPERTY_COLOR_HUE:
      *out = {false, VideoProcAmp_Hue};
      return true;
    case ZANTO_PROPERTY_COLOR_GAMMA:
      *out = {false, VideoProcAmp_Gamma};
      return true;
    case ZANTO_PROPERTY_COLOR_WHITE_BALANCE:
      *out = {false, VideoProcAmp_WhiteBalance};
      return true;
    case ZANTO_PROPERTY_COLOR_SHARPNESS:
      *out = {false, VideoProcAmp_Sharpness};
      return true;
    case ZANTO_PROPERTY_COLOR_BACK_LIGHT_COMPENSATION:
      *out = {false, VideoProcAmp_BacklightCompensation};
      return true;
    case ZANTO_PROPERTY_COLOR_GAIN:
      *out = {false, VideoProcAmp_Gain};
      return true;
    // This identifier comes from the kernel-streaming property set, not from the VideoProcAmp
    // enumeration, but it travels through the same interface as a plain LONG.
    case ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY:
      *out = {false, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY};
      return true;
    default:
      return false;
  }
}

// A range test on enumerator values, so it depends on the order in which the properties are
// declared. Callers follow it with MapControl, which turns away a value inside the range that has
// no control behind it.
bool IsAutoProperty(Property property) {
  return property >= ZANTO_PROPERTY_COLOR_EXPOSURE && property <= ZANTO_PROPERTY_COLOR_GAIN;
}

// Values cross as floats; a written value is truncated toward zero.
LONG Truncate(float value) { return static_cast<LONG>(value); }

}  // namespace

// Keyed by what a client asks for, one exact subtype each. The RGB output types have no entry
// here; FindNativeType looks them up as HW_YUY. HW_IntensityOnly and HW_IntensityOnly10BPP share a
// four-character code and differ only in the tail.
std::map<TCameraOutputType, GUID> MakeMediaSubtypeTable() {
  return {
      {HW_YUY, MFVideoFormat_YUY2},
      {HW_INV_RAW16, Subtype("RW16", kTailB)},
      {HW_Z, Subtype("ZNVZ", kTailA)},
      {HW_ZI, Subtype("ZNZI", kTailB)},
      {HW_R, Subtype("ZNVR", kTailA)},
      {HW_RI, Subtype("ZNRI", kTailA)},
      {HW_IntensityOnly, Subtype("ZNVI", kTailA)},
      {HW_RelativeIR, Subtype("RELI", kTailRelativeIr)},
      {HW_IntensityOnly10BPP, Subtype("ZNVI", kTailC)},
      {HW_CALIBRATION, Subtype("ZCAL", kTailD)},
      {HW_RAW_UINT16, Subtype("CRAW", kTailA)},
      {HW_IRPACKEDRAW_12BPPDATA_UINT16, Subtype("PRAW", kTailA)},
      {HW_ZV08, Subtype("ZV08", kTailA)},
      {HW_ZV16, Subtype("ZV16", kTailA)},
      {HW_ZV24, Subtype("ZV24", kTailA)},
      {HW_ZV40, Subtype("ZV40", kTailA)},
  };
}

// Returns the higher end of a type's rate range in whole frames per second. The ends are compared
// as floats, but the result is an integer division: 15/1 to 30/1 gives 30, while a maximum of
// 30000/1001 gives 29. A zero denominator, which callers also use to mark an unreadable ratio,
// gives 0.
unsigned MFDevice::ChooseFrameRate(UINT32 minNum, UINT32 minDen, UINT32 maxNum, UINT32 maxDen) {
  if (minDen == 0 || maxDen == 0) return 0;
  const float minRate = static_cast<float>(minNum) / static_cast<float>(minDen);
  const float maxRate = static_cast<float>(maxNum) / static_cast<float>(maxDen);
  return minRate > maxRate ? minNum / minDen : maxNum / maxDen;
}

// Goes from subtype to format for profile listing, the reverse of the HAL's table. Both outputs
// are written on every path, and a subtype without a row yields the two None values. The intensity
// addition tells apart formats that share a depth format, such as "ZNVZ" and "ZNZI", which are
// both DepthFormat_Z.
void MFDevice::MediaSubtypeToDepthFormat(const GUID& subtype, TDepthFormat& format,
                                         TIntensityAdditionType& intensity) {
  struct Row {
    GUID subtype;
    TDepthFormat format;
    TIntensityAdditionType intensity;
  };
  static const Row rows[] = {
      {Subtype("ZNVZ", kTailA), DepthFormat_Z, IntensityAddition_None},
      {Subtype("ZNZI", kTailB), DepthFormat_Z, IntensityAddition_8BPP_UINT8},
      {Subtype("ZNVR", kTailA), DepthFormat_R, IntensityAddition_None},
      {Subtype("ZNRI", kTailA), DepthFormat_R, IntensityAddition_8BPP_UINT8},
      {Subtype("RELI", kTailRelativeIr), DepthFormat_RelativeIR, IntensityAddition_None},
      {Subtype("ZNVI", kTailC), DepthFormat_HighFPSIntensity8bpp, IntensityAddition_None},
      {Subtype("ZCAL", kTailD), DepthFormat_Calibration, IntensityAddition_None},
      {Subtype("PRAW", kTailA), DepthFormat_IRPackedRaw12bpp, IntensityAddition_None},
      {Subtype("CRAW", kTailA), DepthFormat_RawUint16, IntensityAddition_None},
      {Subtype("ZV08", kTailA), DepthFormat_ZV08, IntensityAddition_None},
      {Subtype("ZV16", kTailA), DepthFormat_ZV16, IntensityAddition_None},
      {Subtype("ZV24", kTailA), DepthFormat_ZV24, IntensityAddition_None},
      {Subtype("ZV40", kTailA), DepthFormat_ZV40, IntensityAddition_None},
  };
  for (const Row& row : rows) {
    if (IsEqualGUID(row.subtype, subtype)) {
      format = row.format;
      intensity = row.intensity;
      return;
    }
  }
  format = DepthFormat_None;
  intensity = IntensityAddition_None;
}

MFDevice::MFDevice(MediaFoundationHal* hal) : m_hal(hal) {
  // Manual reset and initially signalled: with no flush under way a wait returns at once.
  // FlushAndWait resets it before each flush.
  m_flushEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // True for every Windows before 8, not just 7. It only selects the short wait in FlushAndWait.
  m_isWindows7 = !IsWindows8OrLater();
}

MFDevice::~MFDevice() {
  // A device never released still lets go of its media objects in their order.
  ReleaseMediaObjects();
  if (m_flushEvent) CloseHandle(m_flushEvent);
}

// Goes by the name creatDevice stored, so the answer means something only after that. Without a
// tools instance no device counts as colour.
bool MFDevice::IsColorDevice() const {
  ZantoTools* tools = ZantoTools::GetInstance();
  return tools && tools->IsColorFriendlyName(m_deviceInfo.FriendlyName);
}

bool MFDevice::IsDepthDevice() const {
  // This name is accepted as depth even when there is no tools instance to ask.
  if (std::u16string_view(m_deviceInfo.FriendlyName) == u"Cam DPT") return true;
  ZantoTools* tools = ZantoTools::GetInstance();
  return tools && tools->IsDepthFriendlyName(m_deviceInfo.FriendlyName);
}

// Worked out from the friendly name on each call, not stored. creatDevice hands the result to the
// callback, which is why it stores the device info before anything else.
TCamType MFDevice::part() const {
  if (IsColorDevice()) return CamType_Color;
  if (IsDepthDevice()) return CamType_Depth;
  return CamType_NoneOrError;
}

// The pointer leads into the HAL's own part record, so writing through it changes the profile that
// the next activation uses. It is null without a HAL or for a name that is neither depth nor
// colour.
HWProfile* MFDevice::PartProfile() {
  if (!m_hal) return nullptr;
  if (IsDepthDevice()) return m_hal->DepthProfile();
  if (IsColorDevice()) return m_hal->ColorProfile();
  return nullptr;
}

int MFDevice::CameraGeneration() { return m_hal ? m_hal->CameraGeneration() : 0; }

// Builds the objects in the order they depend on each other: activation object, callback, reader
// attributes that carry the callback, media source, reader, and last the control interfaces
// obtained through the reader. A success leaves COM initialised on this thread until
// destroyDevice; a failure has already undone everything and needs no destroyDevice.
TZANTO_STATUS MFDevice::creatDevice(DeviceInfo info) {
  m_deviceInfo = info;
  HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ZLOG_DEBUG("CoInitializeEx(COINIT_MULTITHREADED) was called and returned " << init);
  // Lets the call be repeated on a device that still holds objects: the old set goes before new
  // pointers are stored over it.
  ReleaseMediaObjects();
  // Nothing made here outlives a failure: the objects made so far go, and so does this call's
  // COM initialisation.
  auto fail = [&](TZANTO_STATUS status) {
    ReleaseMediaObjects();
    CoUninitialize();
    ZLOG_RETURNING(status);
    return status;
  };

  platform::ComPtr<IMFAttributes> attributes;
  if (FAILED(MFCreateAttributes(&attributes, 2)) || !attributes) {
    return fail(zantoCamMFCreateAttributesFailed);
  }
  // The source type and the symbolic link together name one particular video device, so it can be
  // activated directly without enumerating the devices again.
  attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                      MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, info.DevicePath);

  if (FAILED(MFCreateDeviceSourceActivate(attributes.Get(), &m_activate)) || !m_activate) {
    return fail(zantoCamMFCreateDeviceSourceActivate);
  }
  // Attach takes over the reference that the new object starts with and adds none; assigning the
  // raw pointer instead would leave one reference too many and leak the callback. The nothrow form
  // returns null when memory runs out, which the test below turns into an ordinary failure.
  // Without a HAL the camera index is -1.
  m_callback = platform::ComPtr<SourceReaderCallback>::Attach(
      new (std::nothrow) SourceReaderCallback(this, part(), m_hal ? m_hal->GetCameraIndex() : -1));
  if (!m_callback) return fail(zantoCamcreatDevice);

  if (FAILED(MFCreateAttributes(&m_readerAttributes, 2)) || !m_readerAttributes) {
    return fail(zantoCamMFCreateAttributesFailed);
  }
  // FALSE means the reader shuts the media source down together with itself instead of just
  // letting go of it.
  m_readerAttributes->SetUINT32(MF_SOURCE_READER_DISCONNECT_MEDIASOURCE_ON_SHUTDOWN, FALSE);
  // This attribute puts the reader in asynchronous mode: ReadSample and Flush return at once and
  // report to the callback later. startStream and FlushAndWait are written for that mode, and it
  // can only be chosen here, before the reader is made.
  m_readerAttributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, m_callback.Get());
  m_readerAttributes->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, TRUE);

  if (FAILED(m_activate->ActivateObject(IID_PPV_ARGS(&m_mediaSource))) || !m_mediaSource) {
    return fail(zantoCamcreatDevice);
  }
  if (FAILED(MFCreateSourceReaderFromMediaSource(m_mediaSource.Get(), m_readerAttributes.Get(),
                                                 &m_reader)) ||
      !m_reader) {
    return fail(zantoCamcreatDevice);
  }
  // Only the colour device gets control interfaces, and it must get both or the whole creation
  // fails. On a depth device both pointers stay null, so the property methods answer
  // zantoItemUnAvailable for a mapped property.
  if (IsColorDevice()) {
    if (FAILED(m_reader->GetServiceForStream(MF_SOURCE_READER_MEDIASOURCE, GUID_NULL,
                                             IID_PPV_ARGS(&m_camCtrl))) ||
        FAILED(m_reader->GetServiceForStream(MF_SOURCE_READER_MEDIASOURCE, GUID_NULL,
                                             IID_PPV_ARGS(&m_procAmp)))) {
      return fail(zantoCamcreatDevice);
    }
  }
  return zantoSuccess;
}

// Puts a reader in place without creatDevice, so there is no media source, no control interface
// and no COM initialisation. A callback that already exists is kept, so tests can swap readers
// under it.
void MFDevice::AttachReaderForTesting(IMFSourceReader* reader) {
  m_reader = reader;
  if (!m_callback) {
    m_callback = platform::ComPtr<SourceReaderCallback>::Attach(
        new SourceReaderCallback(this, part(), m_hal ? m_hal->GetCameraIndex() : -1));
  }
}

// Each pointer is tested or simply reset, so the method can run on a half-built device and more
// than once; creatDevice, its failure path, destroyDevice and the destructor all rely on that.
// Activation object and source are told to shut down before their references go, because a release
// alone does not end them while someone else holds one.
void MFDevice::ReleaseMediaObjects() {
  if (m_activate) m_activate->ShutdownObject();
  m_activate.Reset();
  m_readerAttributes.Reset();
  // The reader keeps its own reference to the callback, so dropping ours does not end its life.
  // Cutting its link to this device is what keeps late calls from using a device that is being
  // taken down.
  if (m_callback) {
    // A sample still on its way finds no device and is not handled.
    m_callback->DetachDevice();
    m_callback.Reset();
  }
  if (m_mediaSource) m_mediaSource->Shutdown();
  m_mediaSource.Reset();
  m_reader.Reset();
  m_camCtrl.Reset();
  m_procAmp.Reset();
}

// The counterpart of one successful creatDevice, to be called on the same thread because COM
// counts initialisations per thread. The objects go first, since COM pointers must not be released
// after the thread has left COM.
void MFDevice::destroyDevice() {
  ReleaseMediaObjects();
  CoUninitialize();
}

// Reads the native type at index and moves index on for the next call, so a caller lists the
// profiles by repeating the call until it fails. The end of the list and a real error both come
// back as zantoFailure.
TZANTO_STATUS MFDevice::GetNextCameraProfile(int& index, TZANTOCameraProfile* profile) {
  if (!profile) return zantoFailure;
  *profile = TZANTOCameraProfile{};
  if (!m_reader) return zantoFailure;
  // A failed selection is only logged here and the listing goes on, whereas setStream gives up on
  // it.
  HRESULT hr = m_reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, TRUE);
  if (FAILED(hr)) ZLOG_WARN("SetStreamSelection returned " << hr);
  IMFMediaType* type = nullptr;
  hr = m_reader->GetNativeMediaType(0, static_cast<DWORD>(index), &type);
  if (FAILED(hr) || !type) {
    ZLOG_WARN("GetNativeMediaType returned " << hr);
    return zantoFailure;
  }
  UINT32 marker = 0;
  // The index moves on when this attribute is absent or reads 0xFFFFFFFF; with another value the
  // next call asks for the same index again. This happens before the subtype is read, so a failure
  // there does not hold the caller at the same entry.
  if (FAILED(type->GetUINT32(platform::GuidFromText("53A0529C-890B-4216-8BF9-599367AD6D20"),
                             &marker)) ||
      marker == 0xFFFFFFFF) {
    ++index;
  }
  GUID subtype{};
  if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) {
    type->Release();
    return zantoFailure;
  }
  UINT32 width = 0, height = 0;
  MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
  // Stays Res_None when there is no tools instance to translate the size.
  TSurfaceResolution resolution = Res_None;
  if (ZantoTools* tools = ZantoTools::GetInstance()) {
    int w = static_cast<int>(width), h = static_cast<int>(height);
    tools->GetResolutionFromDimensions(w, h, resolution);
  }
  profile->resolution = resolution;
  UINT32 minNum = 0, minDen = 0, maxNum = 0, maxDen = 0;
  // An unreadable ratio is set to 0/0 so that ChooseFrameRate returns 0. The profile is still
  // reported, with fps 0.
  if (FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE_RANGE_MIN, &minNum, &minDen)))
    minNum = minDen = 0;
  if (FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE_RANGE_MAX, &maxNum, &maxDen)))
    maxNum = maxDen = 0;
  // The subtype alone decides the stream: YUY2 and the HAL's raw 16-bit type are colour, and
  // everything else is listed as depth. An unknown subtype therefore appears as a depth profile
  // with DepthFormat_None, and without a HAL the raw type also falls into the depth branch.
  if (IsEqualGUID(subtype, MFVideoFormat_YUY2)) {
    profile->streamType = StreamType_Color;
    profile->colorFormat = ColorFormat_YUY2;
  } else if (m_hal && m_hal->SubtypeOf(HW_INV_RAW16) &&
             IsEqualGUID(subtype, *m_hal->SubtypeOf(HW_INV_RAW16))) {
    profile->streamType = StreamType_Color;
    profile->colorFormat = ColorFormat_INV_RAW16;
  } else {
    profile->streamType = StreamType_Depth;
    MediaSubtypeToDepthFormat(subtype, profile->depthFormat, profile->intensityAddition);
  }
  profile->fps = static_cast<int>(ChooseFrameRate(minNum, minDen, maxNum, maxDen));
  type->Release();
  return zantoSuccess;
}

// Searches the reader's native types for an exact match, shared by setStream and
// GetMediaTypeFromHWProfile. m_reader must not be null. A match comes with a reference that the
// caller must release; without one the result is null and lastResult holds the code that ended the
// enumeration.
IMFMediaType* MFDevice::FindNativeType(TCameraOutputType type, TSurfaceResolution resolution,
                                       int fps, HRESULT* lastResult) {
  int width = 0, height = 0;
  // This size is set here instead of being asked from the tools. Without a tools instance the
  // other resolutions stay 0x0 and match no ordinary type.
  if (resolution == Res_320x180) {
    width = 320;
    height = 180;
  } else if (ZantoTools* tools = ZantoTools::GetInstance()) {
    tools->GetResolutionDimensions(resolution, width, height);
  }
  // The camera is searched for YUY2 when a client wants one of the RGB formats, which must lie
  // between HW_RGB24 and HW_BGR32 in the enumeration. Only the search key changes; setStream still
  // records the type that was asked for.
  const TCameraOutputType key = (type >= HW_RGB24 && type <= HW_BGR32) ? HW_YUY : type;
  // Null without a HAL or for an output type that has no subtype; the loop then runs to the end
  // and finds nothing.
  const GUID* wanted = m_hal ? m_hal->SubtypeOf(key) : nullptr;
  HRESULT hr = S_OK;
  for (DWORD i = 0;; ++i) {
    IMFMediaType* candidate = nullptr;
    hr = m_reader->GetNativeMediaType(0, i, &candidate);
    // The number of types is not known beforehand; the reader failing for an index past the last
    // one is the normal way out.
    if (FAILED(hr) || !candidate) break;
    GUID subtype{};
    UINT32 w = 0, h = 0, minNum = 0, minDen = 0, maxNum = 0, maxDen = 0;
    candidate->GetGUID(MF_MT_SUBTYPE, &subtype);
    MFGetAttributeSize(candidate, MF_MT_FRAME_SIZE, &w, &h);
    if (FAILED(MFGetAttributeRatio(candidate, MF_MT_FRAME_RATE_RANGE_MIN, &minNum, &minDen)))
      minNum = minDen = 0;
    if (FAILED(MFGetAttributeRatio(candidate, MF_MT_FRAME_RATE_RANGE_MAX, &maxNum, &maxDen)))
      maxNum = maxDen = 0;
    // All parts must agree exactly, and the rate is the top of the type's range: a type running
    // from 15/1 to 30/1 matches a request for 30 but not for 15. The denominator tests keep a type
    // with an unreadable rate from matching a request for 0 fps.
    if (wanted && IsEqualGUID(subtype, *wanted) && static_cast<int>(w) == width &&
        static_cast<int>(h) == height && minDen != 0 && maxDen != 0 &&
        static_cast<int>(ChooseFrameRate(minNum, minDen, maxNum, maxDen)) == fps) {
      if (lastResult) *lastResult = hr;
      return candidate;
    }
    candidate->Release();
  }
  if (lastResult) *lastResult = hr;
  return nullptr;
}

// Checks that the device offers the combination and records it in the HAL; the reader's current
// type does not change until ActivateCurrentHwConfiguration. When nothing matches, the profile
// recorded earlier stays in force.
TZANTO_STATUS MFDevice::setStream(TCameraOutputType type, TSurfaceResolution resolution, int fps) {
  if (!m_reader) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  HRESULT hr = m_reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, TRUE);
  if (hr != S_OK) {
    ZLOG_ERROR("m_reader->SetStreamSelection returned error code " << hr);
    return zantoFailure;
  }
  HRESULT last = S_OK;
  IMFMediaType* match = FindNativeType(type, resolution, fps, &last);
  if (match) {
    HWProfile record{type, resolution, fps};
    if (IsDepthDevice()) {
      // m_hal needs no test here, because a match is only possible with a subtype that came from
      // the HAL.
      if (HWProfile* p = m_hal->DepthProfile()) *p = record;
    } else if (IsColorDevice()) {
      if (HWProfile* p = m_hal->ColorProfile()) *p = record;
    }
    match->Release();
    return zantoSuccess;
  }
  ZLOG_WARN("GetNativeMediaType returned " << last);
  ZLOG_ERROR("Failed to setStream" << ToString(type) << " " << static_cast<int>(resolution) << " "
                                   << fps);
  ZLOG_DEBUG("Returning with status " << zantoFailure);
  return zantoFailure;
}

// Searches the current reader afresh instead of keeping a media type from setStream, so a recorded
// profile still works after the device has been closed and opened with a new reader. The caller
// must release the result; null stands for a missing reader or profile, a failed selection or no
// match.
IMFMediaType* MFDevice::GetMediaTypeFromHWProfile(HWProfile* profile) {
  if (!m_reader) {
    ZLOG_WARN("m_reader is null when trying to GetMediaTypeFromHWProfile!");
    return nullptr;
  }
  HRESULT hr = m_reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, TRUE);
  if (hr != S_OK) {
    ZLOG_ERROR("m_reader->SetStreamSelection returned error code " << hr);
    return nullptr;
  }
  if (!profile) return nullptr;
  HRESULT last = S_OK;
  IMFMediaType* match =
      FindNativeType(profile->outputType, profile->resolution, profile->frameRate, &last);
  if (!match) ZLOG_WARN("GetNativeMediaType returned " << last);
  return match;
}

void MFDevice::PrintMediaTypeToLog() {
  HWProfile* p = m_hal ? m_hal->ColorProfile() : nullptr;
  if (!p) return;
  ZLOG_ERROR("Selected depth profile: camOutType " << static_cast<int>(p->outputType)
                                                   << ", Res: " << static_cast<int>(p->resolution)
                                                   << ", Fps: " << p->frameRate);
}

// Applies the profile recorded by setStream to the reader, so it must come after setStream and
// before startStream. A device whose name is neither depth nor colour has no profile to apply and
// gets zantoCanNotSetCurrentProfile, while a missing reader or HAL gives zantoFailure.
TZANTO_STATUS MFDevice::ActivateCurrentHwConfiguration() {
  if (!m_reader) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  HWProfile* profile = nullptr;
  if (IsDepthDevice()) {
    profile = m_hal ? m_hal->DepthProfile() : nullptr;
  } else if (IsColorDevice()) {
    profile = m_hal ? m_hal->ColorProfile() : nullptr;
  } else {
    ZLOG_ERROR("Can't set media type, " << Utf8(m_deviceInfo.FriendlyName) << " unrecognized!");
    return zantoCanNotSetCurrentProfile;
  }
  if (!profile) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  IMFMediaType* type = GetMediaTypeFromHWProfile(profile);
  HRESULT hr = m_reader->SetCurrentMediaType(0, nullptr, type);
  // Setting the type does not take over our reference, so it is released whether or not the reader
  // accepted it.
  if (type) type->Release();
  if (SUCCEEDED(hr)) return zantoSuccess;
  PrintMediaTypeToLog();
  ZLOG_RETURNING(zantoCanNotSetCurrentProfile);
  return zantoCanNotSetCurrentProfile;
}

TZANTO_STATUS MFDevice::startStream() {
  if (!m_callback) {
    ZLOG_WARN("Source-Reader-Callback is NULL!");
    return zantoFailure;
  }
  if (!m_reader) {
    ZLOG_WARN("MF-Source-Reader is NULL!");
    return zantoFailure;
  }
  // Frames of this stream go to the camera's stream sink of now; bound before the first request.
  m_callback->BindStreamSink(m_hal ? m_hal->GetStreamSink() : nullptr);
  // In asynchronous mode the output pointers must all be null; the sample arrives through the
  // callback. One call asks for one sample, so a running stream needs a further request after each
  // delivery.
  HRESULT hr = m_reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr,
                                    nullptr, nullptr);
  if (FAILED(hr)) {
    ZLOG_WARN("MFSourceReader::ReadSample failed with erro-code: 0x" << Hex(hr));
    return zantoCanNotStartStream;
  }
  m_callback->ResetTimeStamps();
  return zantoSuccess;
}

// Returns once the flush has been accepted, without waiting for it to finish. A caller that must
// know the reader is idle uses FlushAndWait.
TZANTO_STATUS MFDevice::stopStream() {
  if (!m_callback || !m_reader) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  HRESULT hr = m_reader->Flush(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
  if (FAILED(hr)) {
    ZLOG_WARN("MFSourceReader::Flush failed with erro-code: 0x" << Hex(hr));
    return zantoCanNotStartStream;
  }
  m_callback->ResetTimeStamps();
  return zantoSuccess;
}

TZANTO_STATUS MFDevice::FlushAndWait() {
  if (!m_reader) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  // Must come before Flush: completion can arrive on another thread at once, and a reset after the
  // call could wipe out that signal and leave the wait to time out.
  ResetEvent(m_flushEvent);
  HRESULT hr = m_reader->Flush(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
  // A refused flush is logged and then answered with success after a wait of at most 1 s, so the
  // caller's closing sequence carries on; only the log shows the difference.
  if (hr != S_OK) {
    WaitForSingleObject(m_flushEvent, 1000);
    ZLOG_ERROR("MFSourceReader::Flush (" << Utf8(m_deviceInfo.FriendlyName)
                                         << ") failed with erro-code: 0x" << Hex(hr));
    return zantoSuccess;
  }
  // Without a HAL, a camera context or device details the camera counts as disconnected. With
  // details, one connected part is enough to count as connected.
  bool disconnected = true;
  TZANTODeviceDetails details;
  if (m_hal && m_hal->Camera() && m_hal->Camera()->GetDeviceDetails(details)) {
    disconnected = !details.DepthConnected && !details.ColorConnected;
  }
  // On these systems, with both parts gone, the wait ends after 1 s at the latest and its outcome
  // is ignored, so a completion that never comes costs one second and is no error.
  if (m_isWindows7 && disconnected) {
    WaitForSingleObject(m_flushEvent, 1000);
    ZLOG_INFO(
        "Flush returned S_OK in Win7, device was disconnected and we waited 1 sec for timeout.");
    return zantoSuccess;
  }
  // A device removed while streaming never completes its flush; the closing thread must not hang.
  if (WaitForSingleObject(m_flushEvent, kFlushLimitMs) == WAIT_TIMEOUT) {
    ZLOG_ERROR("MFSourceReader::Flush (" << Utf8(m_deviceInfo.FriendlyName)
                                         << ") did not complete within " << kFlushLimitMs
                                         << " ms, device is gone.");
    // The one path that reports zantoTimeOut: the flush was accepted but did not finish within
    // kFlushLimitMs.
    return zantoTimeOut;
  }
  ZLOG_INFO("Device Flush ended.");
  return zantoSuccess;
}

// --- Standard video controls -------------------------------------------------------------------

namespace {

// Reads the mapped control, tried MFDevice::kValueTries times; the last try's result.
HRESULT GetControl(IAMCameraControl* camCtrl, IAMVideoProcAmp* procAmp, const ControlMapping& map,
                   LONG& value, LONG& flags) {
  // Uses only the interface that the mapping selects and does not test it, so callers check that
  // pointer first.
  HRESULT hr = S_OK;
  for (int i = 0; i < MFDevice::kValueTries; ++i) {
    // Cleared before each try so that nothing a failed attempt may have written is taken for a
    // reading.
    value = 0;
    flags = 0;
    hr = map.cameraControl ? camCtrl->Get(map.platformProperty, &value, &flags)
                           : procAmp->Get(map.platformProperty, &value, &flags);
    if (SUCCEEDED(hr)) return hr;
    // Also sleeps after the last failure, so a control that does not answer holds the caller for
    // at least kValueTries times kValueRetryMs.
    Sleep(MFDevice::kValueRetryMs);
  }
  return hr;
}

// Writes the mapped control, tried MFDevice::kValueTries times; the last try's result.
HRESULT SetControl(IAMCameraControl* camCtrl, IAMVideoProcAmp* procAmp, const ControlMapping& map,
                   LONG value, LONG flags) {
  HRESULT hr = S_OK;
  for (int i = 0; i < MFDevice::kValueTries; ++i) {
    // The same value and flags go out on each try, so repeating a write whose result was lost does
    // no harm.
    hr = map.cameraControl ? camCtrl->Set(map.platformProperty, value, flags)
                           : procAmp->Set(map.platformProperty, value, flags);
    if (SUCCEEDED(hr)) return hr;
    Sleep(MFDevice::kValueRetryMs);
  }
  return hr;
}

}  // namespace

// Writes value only on success. The statuses tell the causes apart: zantoNotSupported for no
// mapping, zantoNotImplemented for power line frequency on generation 1.5, zantoItemUnAvailable
// for a missing interface, and zantoFailure when the hardware refused each try.
TZANTO_STATUS MFDevice::QueryProperty(Property property, float& value) {
  ControlMapping map;
  if (!MapControl(property, &map)) return zantoNotSupported;
  if (property == ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY &&
      CameraGeneration() == Generation_1_5) {
    return zantoNotImplemented;
  }
  // Tests just the interface this property needs, before GetControl uses it unchecked.
  if (map.cameraControl ? !m_camCtrl : !m_procAmp) return zantoItemUnAvailable;
  LONG v = 0, flags = 0;
  const HRESULT hr = GetControl(m_camCtrl.Get(), m_procAmp.Get(), map, v, flags);
  if (SUCCEEDED(hr)) {
    value = static_cast<float>(v);
    return zantoSuccess;
  }
  ZLOG_WARN("MFDevice::QueryProperty HW Failure - Prop = " << ToString(property)
                                                           << " , HW Error = " << Hex(hr) << ".");
  ZLOG_RETURNING(zantoFailure);
  return zantoFailure;
}

TZANTO_STATUS MFDevice::QueryPropertyAuto(Property property, bool& isAuto, float& value) {
  ControlMapping map;
  if (!IsAutoProperty(property) || !MapControl(property, &map)) return zantoNotSupported;
  if (map.cameraControl ? !m_camCtrl : !m_procAmp) return zantoItemUnAvailable;
  LONG v = 0, flags = 0;
  const HRESULT hr = GetControl(m_camCtrl.Get(), m_procAmp.Get(), map, v, flags);
  if (SUCCEEDED(hr)) {
    value = static_cast<float>(v);
    // An exact comparison, not a bit test. The auto flag is 1 in both interfaces, so the
    // camera-control constant also serves the VideoProcAmp properties.
    isAuto = flags == CameraControl_Flags_Auto;
    return zantoSuccess;
  }
  ZLOG_INFO("MFDevice::QueryPropertyAuto HW Failure prop = " << ToString(property)
                                                             << ", HW Error = " << Hex(hr) << ".");
  ZLOG_RETURNING(zantoFailure);
  return zantoFailure;
}

TZANTO_STATUS MFDevice::SetProperty(Property property, float value) {
  ControlMapping map;
  if (!MapControl(property, &map)) {
    ZLOG_RETURNING(zantoNotSupported);
    return zantoNotSupported;
  }
  if (property == ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY &&
      CameraGeneration() == Generation_1_5) {
    return zantoNotImplemented;
  }
  if (map.cameraControl ? !m_camCtrl : !m_procAmp) return zantoItemUnAvailable;
  // A plain write also switches the control to manual; otherwise automatic adjustment could soon
  // replace the value.
  const LONG manual = map.cameraControl ? static_cast<LONG>(CameraControl_Flags_Manual)
                                        : static_cast<LONG>(VideoProcAmp_Flags_Manual);
  // Fractions are dropped toward zero: 3.9 is written as 3 and -3.9 as -3.
  const HRESULT hr = SetControl(m_camCtrl.Get(), m_procAmp.Get(), map, Truncate(value), manual);
  if (SUCCEEDED(hr)) return zantoSuccess;
  ZLOG_WARN("MFDevice::SetProperty HW Failure - Prop = " << ToString(property)
                                                         << " , HW Error = " << Hex(hr) << ".");
  ZLOG_RETURNING(zantoFailure);
  return zantoFailure;
}

// Writes mode and value together, then polls the control before returning, so it can block the
// calling thread noticeably longer than SetProperty.
TZANTO_STATUS MFDevice::SetPropertyAuto(Property property, bool isAuto, float value) {
  ControlMapping map;
  if (!IsAutoProperty(property) || !MapControl(property, &map)) return zantoNotSupported;
  if (map.cameraControl ? !m_camCtrl : !m_procAmp) return zantoItemUnAvailable;
  const LONG v = Truncate(value);
  // Auto is 1 and manual is 2 in both interfaces, so one pair of constants covers either mapping.
  // The value is sent along in auto mode too.
  const LONG flags = isAuto ? CameraControl_Flags_Auto : CameraControl_Flags_Manual;
  const HRESULT hr = SetControl(m_camCtrl.Get(), m_procAmp.Get(), map, v, flags);
  if (FAILED(hr)) {
    ZLOG_WARN("MFDevice::SetPropertyAuto HW Failure - Prop = "
              << ToString(property) << " , HW Error = " << Hex(hr) << ".");
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  // The control settles after a mode change; wait until it answers again.
  for (int i = 0; i < 200; ++i) {
    // One successful read is enough; it is not compared with the value written. The sleeps in this
    // loop add up to 1 s (200 times 5 ms), but each failing QueryProperty adds its own retries and
    // delays, so the worst case is much longer.
    float read = 0;
    if (QueryProperty(property, read) == zantoSuccess) return zantoSuccess;
    Sleep(5);
  }
  // Reached when the write was accepted but the control never became readable again, so the new
  // setting may be in force despite the failure.
  return zantoFailure;
}

TZANTO_STATUS MFDevice::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                          float& defaultValue, bool& autoCapable) {
  ZLOG_DEBUG("MFDevice::QueryPropertyInfo Property = " << ToString(property));
  ControlMapping map;
  // Handled ahead of the mapping because of the generation check and because its identifier
  // belongs to another enumeration, which selects a separate overload.
  if (property == ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY) {
    if (CameraGeneration() == Generation_1_5) return zantoNotImplemented;
    TZANTO_STATUS status = QueryPropertyInfoProcAmp(KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY,
                                                    range, step, defaultValue, autoCapable);
    autoCapable = true;
    return status;
  }
  if (!MapControl(property, &map)) return zantoNotSupported;
  if (map.cameraControl) {
    return QueryPropertyInfoCamCtrl(static_cast<tagCameraControlProperty>(map.platformProperty),
                                    range, step, defaultValue, autoCapable);
  }
  return QueryPropertyInfoProcAmp(static_cast<tagVideoProcAmpProperty>(map.platformProperty), range,
                                  step, defaultValue, autoCapable);
}

namespace {

// A template because the two control interfaces have the same GetRange signature but no common
// base that declares it. The outputs are written only on success, so a caller's variables keep
// their old values after a failure.
template <class Control>
TZANTO_STATUS RangeQuery(Control* control, LONG property, const char* failureText, RangeF32& range,
                         float& step, float& defaultValue, bool& autoCapable) {
  if (!control) {
    ZLOG_RETURNING(zantoItemUnAvailable);
    return zantoItemUnAvailable;
  }
  HRESULT hr = E_FAIL;
  LONG min = 0, max = 0, delta = 0, def = 0, caps = 0;
  for (int i = 0; i < MFDevice::kRangeTries; ++i) {
    hr = control->GetRange(property, &min, &max, &delta, &def, &caps);
    // Only S_OK ends the retries early. Another success code is tried again, but the FAILED test
    // after the loop accepts it if it is the last result.
    if (hr == S_OK) break;
    ZLOG_WARN(failureText << Hex(hr));
    Sleep(MFDevice::kRangeRetryMs);
  }
  if (FAILED(hr)) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  range.min = static_cast<float>(min);
  range.max = static_cast<float>(max);
  step = static_cast<float>(delta);
  defaultValue = static_cast<float>(def);
  // Bit 0 is the auto capability in both interfaces: caps of 3 means auto and manual and gives
  // true, caps of 2 means manual only and gives false.
  autoCapable = (caps & 1) != 0;
  return zantoSuccess;
}

}  // namespace

TZANTO_STATUS MFDevice::QueryPropertyInfoCamCtrl(tagCameraControlProperty property, RangeF32& range,
                                                 float& step, float& defaultValue,
                                                 bool& autoCapable) {
  return RangeQuery(m_camCtrl.Get(), property, "m_camCtrl->GetRange hr = ", range, step,
                    defaultValue, autoCapable);
}

TZANTO_STATUS MFDevice::QueryPropertyInfoProcAmp(tagVideoProcAmpProperty property, RangeF32& range,
                                                 float& step, float& defaultValue,
                                                 bool& autoCapable) {
  return RangeQuery(m_procAmp.Get(), property, "m_proCtrl->GetRange hr = ", range, step,
                    defaultValue, autoCapable);
}

// The kernel-streaming identifier has its own enumeration type, so it needs this overload; the
// query goes to the same interface as for the ordinary VideoProcAmp properties.
TZANTO_STATUS MFDevice::QueryPropertyInfoProcAmp(KSPROPERTY_VIDCAP_VIDEOPROCAMP property,
                                                 RangeF32& range, float& step, float& defaultValue,
                                                 bool& autoCapable) {
  return RangeQuery(m_procAmp.Get(), property,
                    "m_proCtrl->GetRange KSPROPERTY_VIDCAP_VIDEOPROCAMP = ", range, step,
                    defaultValue, autoCapable);
}
