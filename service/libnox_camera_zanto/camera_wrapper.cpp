/*
 * Opens one camera through the older library and serves the calls on it: properties, calibration
 * bytes, device information and new streams. Both constructors run Initialize, which opens the
 * camera, sets up the library's logging and fills the stream tables; the one given a device
 * selects it first and reads its information last. Library property calls run under RetryObject
 * and turn the final status into an exception, while the IRLEM mode travels as a raw hardware
 * command, sent once. Reinitialize closes the camera, waits until the library holds it again, then
 * repeats InitCamera and FillDeviceInfo. Streams borrow library_ and timeBase_ from the wrapper.
 */
#include "service/libnox_camera_zanto/camera_wrapper.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "platform/win32/clock.h"
#include "platform/win32/threads.h"
#include "core/logging/log_utils.h"
#include "service/common/win32_helpers.h"
#include "service/common/exceptions.h"
#include "service/libnox_camera_zanto/camera_model.h"
#include "service/libnox_camera_zanto/camera_stream.h"
#include "service/libnox_camera_zanto/gvd_report.h"
#include "service/libnox_camera_zanto/profile_set_check.h"
#include "service/libnox_camera_zanto/status.h"
#include "hwlib/streams/projection/projection.h"

namespace zanto {
namespace {

constexpr int kDebug = 10000;
constexpr int kInfo = 20000;
constexpr int kError = 40000;
constexpr unsigned int kAttempts = 5;
constexpr uint32_t kOpcodeSetIrlem = 56;
constexpr uint32_t kOpcodeGetIrlem = 57;

// A macro rather than a function, so that the line and signature logged are those of the calling
// method.
#define WRAPPER_LOG(level, ...) \
  TSSDK_LOG_AT(level, "CameraWrapper", __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)

// A float as a standard stream writes it in fixed notation: 1.000000.
std::string ValueText(float value) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text << value;
  return text.str();
}

// Throws for an id the map lacks. The property calls run it inside the retried operation, and
// RunNTimes catches nothing, so an unknown id leaves at the first attempt without a wait and
// without reaching the library.
Zanto::Property MapPropertyId(uint32_t property) {
  const auto& map = M410PropertyMap();
  auto found = map.find(property);
  if (found == map.end()) throw nox::ItemUnavailableException();
  return found->second;
}

// Matches exact values, not ranges: 30000 gives 10 and 10000 gives 1, but a level in between such
// as 15000 falls to the default and gives 1000.
Zanto::TLogLevel LibraryLevel(int sdkLevel) {
  switch (sdkLevel) {
    case 50000:
    case 40000:
      return static_cast<Zanto::TLogLevel>(50);
    case 30000:
    case 20000:
      return static_cast<Zanto::TLogLevel>(10);
    case 10000:
    case 5000:
    case 2500:
      return static_cast<Zanto::TLogLevel>(1);
    default:
      return static_cast<Zanto::TLogLevel>(1000);
  }
}

std::string Version(int a, int b, int c, int d) {
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." +
         std::to_string(d);
}

// "%s" into a fixed wide field: as much as fits, always terminated.
template <size_t N>
void WriteWide(WCHAR (&field)[N], const std::u16string& text) {
  // One element is kept back for the terminator: a field of 16 takes at most 15 characters and
  // longer text is cut there. The byte copy relies on WCHAR and char16_t having the same size, as
  // they do on Windows.
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n * sizeof(WCHAR));
  field[n] = 0;
}

}  // namespace

// Property calls through one rule: five attempts, at once after the first failure and 200 ms
// after each later one (the last included).
struct RetryObject {
  // Returns at the first status equal to `expected`, otherwise the status of the last attempt, so
  // the caller decides what a failure means. An exception from the operation passes straight
  // through and ends the attempts.
  template <class Operation>
  static Zanto::TZANTO_STATUS RunNTimes(Operation operation, unsigned int attempts,
                                        const Zanto::TZANTO_STATUS& expected,
                                        const std::string& details) {
    // Starting from `expected` means that a call with zero attempts reports success without
    // running the operation.
    Zanto::TZANTO_STATUS status = expected;
    for (unsigned int i = 0; i < attempts; ++i) {
      status = operation();
      if (status == expected) return status;
      // The level is asked first so that the text is not put together when errors are not logged.
      if (tssdk::g_logUtil.logger->IsLevelEnabled(kError)) {
        const std::string text =
            "failed to run method attempt: " + std::to_string(i) + ". Details: " + details;
        TSSDK_LOG_TEXT_AT(kError, "RetryObject", __LINE__, "zanto::RetryObject::RunNTimes", text);
      }
      // With five attempts that all fail there is no wait after attempt 0 and 200 ms after
      // attempts 1 to 4, so the calling thread sleeps about 800 ms on top of the calls themselves.
      if (i != 0) Sleep(200);
    }
    return status;
  }
};

// Does not read the device information, so info_ keeps its zeros until Reinitialize fills it.
CameraWrapper::CameraWrapper() {
  std::memset(&info_, 0, sizeof info_);
  Initialize();
}

// The device must be selected before Initialize, because InitCamera opens whatever device the
// library has selected and reads details_ back from it.
CameraWrapper::CameraWrapper(const Zanto::TZANTODeviceDetails& details) : details_(details) {
  std::memset(&info_, 0, sizeof info_);
  const Zanto::TZANTO_STATUS status = library_.SelectZANTODevice(&details_);
  if (status != Zanto::zantoSuccess) Status::LogAndThrow("SelectZANTODevice failed: ", status);
  Initialize();
  // Never re-initialised with a hardware wrapper: the device information is read here, and the
  // multi-camera service finds the device made for this camera again by its depth interface's
  // path.
  FillDeviceInfo();
}

// Closing can fail or throw, and an exception leaving a destructor would end the process, so a bad
// status is logged and an exception is swallowed.
CameraWrapper::~CameraWrapper() {
  try {
    const Zanto::TZANTO_STATUS status = library_.CloseCamera(Zanto::StreamType_ColorAndDepth);
    if (status != Zanto::zantoSuccess) {
      WRAPPER_LOG(kError, "Camera Close failed: %s.", StatusToString(status).c_str());
    }
  } catch (...) {
  }
}

// Meant to run once per object, from the constructor: the stream types are appended to types_, so
// a second run would list them twice. Reinitialize therefore calls InitCamera directly.
void CameraWrapper::Initialize() {
  InitCamera();
  ApplyLogLevel();
  for (QVRCapture::StreamType type : M410StreamTypes()) types_.push_back(type);
  profiles_ = M410StreamProfiles();
  // The map is built once, on its first use from any thread, and only read afterwards.
  (void)M410PropertyMap();
  irlem_ = false;
}

// Opens the selected camera and refreshes details_, which FillDeviceInfo later reads for the
// device path. With no camera connected it returns normally and leaves the wrapper closed; the
// other failures throw.
void CameraWrapper::InitCamera() {
  const int connected = library_.GetNumberOfConnectedZANTODevices();
  WRAPPER_LOG(kDebug, "GetNumberOfConnectedZANTODevices: %d", connected);
  if (connected == 0) return;
  Zanto::TZANTO_STATUS status = library_.GetSelectedZANTODevice(&details_);
  if (status != Zanto::zantoSuccess) throw nox::CameraStatusException(status);
  // The library leaves the camera's interfaces arriving and leaving to the service.
  status = library_.InitCamera(Zanto::StreamType_ColorAndDepth, false);
  // A camera that is already initialised counts as open, so this status is accepted like success.
  if (status == Zanto::zantoSuccess || status == Zanto::zantoCameraAlreadyInitialized) return;
  if (status == Zanto::zantoFWRevisionNotSupported) {
    Status::LogAndThrow("Zanto Init failed, FW Version mismatch: ", status);
  }
  Status::LogAndThrow("Camera Init failed: ", status);
}

// Gives the library the service's log level and the current module's folder, then logs the
// camera's version report. It follows InitCamera because the report is read from the camera;
// without one the failed reads become warnings.
void CameraWrapper::ApplyLogLevel() {
  const Zanto::TLogLevel level = LibraryLevel(tssdk::g_logUtil.logger->GetLevel());
  {
    kolva::win32::Module module = kolva::win32::Module::GetCurrent();
    const std::u16string folder = module.GetFolder();
    (void)library_.SetLogLevel(level, folder.c_str());
  }
  LogGVDInfo(library_);
}

// The lambda writes the library's answers into the locals by reference; they are copied to the
// result only after the status check, so a failed query throws and returns no half-filled record.
QVRCapture::Device::PropertyInfo CameraWrapper::QueryPropertyInfo(uint32_t property) {
  const std::string message = "QueryPropertyInfo prop: " + std::to_string(property);
  Zanto::RangeF32 range{};
  float step = 0, defaultValue = 0;
  bool autoCapable = false;
  const Zanto::TZANTO_STATUS status = RetryObject::RunNTimes(
      [&] {
        return library_.QueryPropertyInfo(MapPropertyId(property), range, step, defaultValue,
                                          autoCapable);
      },
      kAttempts, Zanto::zantoSuccess, message);
  detail::ThrowExceptionOnZantoError(status, message);
  QVRCapture::Device::PropertyInfo info;
  // Cleared as a whole so that members not assigned below reach the caller as zero.
  std::memset(&info, 0, sizeof info);
  info.range.min = range.min;
  info.range.max = range.max;
  info.step = step;
  info.defaultValue = defaultValue;
  info.isAutoCapable = autoCapable ? 1 : 0;
  return info;
}

// Two properties bypass the library's property call: the depth unit is a constant and the IRLEM
// mode is asked with a hardware command. The rest are mapped and retried.
float CameraWrapper::QueryProperty(uint32_t property) {
  if (property == QVRCapture::Device::PROPERTY_DEPTH_UNIT) return 31.25f;
  if (property == QVRCapture::Device::PROPERTY_ZANTO_IRLEM) {
    return static_cast<float>(GetIRLEM());
  }
  const std::string message = "QueryProperty prop: " + std::to_string(property);
  float value = 0;
  const Zanto::TZANTO_STATUS status =
      RetryObject::RunNTimes([&] { return library_.QueryProperty(MapPropertyId(property), value); },
                             kAttempts, Zanto::zantoSuccess, message);
  detail::ThrowExceptionOnZantoError(status, message);
  return value;
}

std::pair<bool, float> CameraWrapper::QueryPropertyAuto(uint32_t property) {
  const std::string message = "QueryPropertyAuto prop: " + std::to_string(property);
  bool isAuto = false;
  float value = 0;
  const Zanto::TZANTO_STATUS status = RetryObject::RunNTimes(
      [&] { return library_.QueryPropertyAuto(MapPropertyId(property), isAuto, value); }, kAttempts,
      Zanto::zantoSuccess, message);
  detail::ThrowExceptionOnZantoError(status, message);
  return {isAuto, value};
}

// A nonzero ifAuto means automatic. The retry log gets a fixed text, while the exception carries
// the message with the property, mode and value.
void CameraWrapper::SetPropertyAuto(uint32_t property, int ifAuto, float value) {
  const std::string message = "SetPropertyAuto prop: " + std::to_string(property) +
                              " ifAuto: " + std::to_string(ifAuto) + " value: " + ValueText(value);
  const Zanto::TZANTO_STATUS status = RetryObject::RunNTimes(
      [&] { return library_.SetPropertyAuto(MapPropertyId(property), ifAuto != 0, value); },
      kAttempts, Zanto::zantoSuccess, "failed to run SetPropertyAuto");
  detail::ThrowExceptionOnZantoError(status, message);
}

// Three paths: the IRLEM mode goes out as a hardware command, a motion range setting is dropped
// while that mode is on, and the rest go to the library with retries.
void CameraWrapper::SetProperty(uint32_t property, float value) {
  const std::string message =
      "SetProperty prop: " + std::to_string(property) + " value: " + ValueText(value);
  if (property == QVRCapture::Device::PROPERTY_ZANTO_IRLEM) {
    // The mode is only taken once the firmware accepted it; a refusal raises as the other
    // property calls do.
    const Zanto::TZANTO_STATUS status =
        SendIRLEM(static_cast<unsigned int>(static_cast<int>(value)));
    detail::ThrowExceptionOnZantoError(status, message);
    irlem_ = value == 1.0f;
    return;
  }
  // Returns normally, so the caller gets no sign that the value was not applied; just the debug
  // log tells. The check relies on irlem_, which knows modes set through this wrapper, not the
  // camera's own state.
  if (property == QVRCapture::Device::PROPERTY_ZANTO_MOTION_RANGE_TRADE_OFF && irlem_) {
    WRAPPER_LOG(kDebug, "Ignoring MVR Setting due to IRLEM value = 1");
    return;
  }
  Zanto::TZANTO_STATUS status =
      RetryObject::RunNTimes([&] { return library_.SetProperty(MapPropertyId(property), value); },
                             kAttempts, Zanto::zantoSuccess, message);
  // The library refuses a plain value while the property is automatic, so the value is sent again
  // with automatic mode switched off. This status differs from the expected one, so the first
  // round has used up its attempts before this point.
  if (status == Zanto::zantoPropertyIsAuto) {
    status = RetryObject::RunNTimes(
        [&] { return library_.SetPropertyAuto(MapPropertyId(property), false, value); }, kAttempts,
        Zanto::zantoSuccess, message);
  }
  detail::ThrowExceptionOnZantoError(status, message);
}

// Sends a 24-byte packet: length at byte 0, magic at 2, opcode at 4, and the remaining bytes zero
// from the memset. The length field says 20 because it leaves out the first four bytes. The fields
// are copied with memcpy, in the machine's own byte order.
unsigned int CameraWrapper::GetIRLEM() {
  Zanto::TZANTOCommandDetails command;
  std::memset(&command, 0, sizeof command);
  command.sendOnly = false;
  const uint16_t length = 20, magic = 0xCDAB;
  const uint32_t opcode = kOpcodeGetIrlem;
  std::memcpy(command.packet, &length, 2);
  std::memcpy(command.packet + 2, &magic, 2);
  std::memcpy(command.packet + 4, &opcode, 4);
  command.packetSize = 24;
  command.timeoutMs = 30000;
  const Zanto::TZANTO_STATUS status = library_.SendHWmonitorCommand(command);
  // Whether there is an answer decides the result; the status is just logged. No answer gives -1
  // as an unsigned number, not an exception.
  if (command.answerSize <= 0) {
    WRAPPER_LOG(kDebug, "Sent HW command - girlem, status = %d, value = %d", status, -1);
    return 0xFFFFFFFFu;
  }
  // The first answer byte is read as signed, so 0xFF becomes -1 and 0x01 stays 1.
  const int mode = static_cast<int8_t>(command.answerData[0]);
  WRAPPER_LOG(kDebug, "Sent HW command - girlem, status = %d, value = %d", status, mode);
  return static_cast<unsigned int>(mode);
}

// Same packet layout as GetIRLEM, with the mode in the four bytes after the opcode. It is sent
// once, without RetryObject, and the status goes back to SetProperty, which raises it and updates
// irlem_.
Zanto::TZANTO_STATUS CameraWrapper::SendIRLEM(unsigned int mode) {
  Zanto::TZANTOCommandDetails command;
  std::memset(&command, 0, sizeof command);
  const uint16_t length = 20, magic = 0xCDAB;
  const uint32_t opcode = kOpcodeSetIrlem;
  std::memcpy(command.packet, &length, 2);
  std::memcpy(command.packet + 2, &magic, 2);
  std::memcpy(command.packet + 4, &opcode, 4);
  std::memcpy(command.packet + 8, &mode, 4);
  command.packetSize = 24;
  command.timeoutMs = 30000;
  const Zanto::TZANTO_STATUS status = library_.SendHWmonitorCommand(command);
  WRAPPER_LOG(kDebug, "Sent HW command - irlem %d, status = %d", static_cast<int>(mode), status);
  return status;
}

// Fills snapshot_, which RestoreProperties writes back later, so this has to come first. A failure
// on either side is a warning and the caller is not told.
void CameraWrapper::StoreProperties() {
  WRAPPER_LOG(kInfo, "Storing Properties Values");
  Status::LogWarningOnZantoIssue("failed to ReadAllProperties ",
                                 library_.ReadAllProperties(snapshot_));
}

void CameraWrapper::RestoreProperties() {
  WRAPPER_LOG(kInfo, "Restoring  Properties Values");
  Status::LogWarningOnZantoIssue("failed to WriteAllProperties ",
                                 library_.WriteAllProperties(snapshot_));
}

unsigned int CameraWrapper::GetSerializedProjectionSize() {
  int size = 0;
  detail::ThrowExceptionOnZantoError(Projection::GetInstance()->GetProjectionSize(size), "");
  return static_cast<unsigned int>(size);
}

// The size is asked anew to allocate the buffer, which starts zeroed. The bytes come from the
// shared Projection instance, not from this wrapper's library_.
std::vector<unsigned char> CameraWrapper::GetSerializedProjectionData() {
  int size = static_cast<int>(GetSerializedProjectionSize());
  std::vector<unsigned char> data(static_cast<size_t>(size), 0);
  detail::ThrowExceptionOnZantoError(
      Projection::GetInstance()->GetSerializedProjectionData(size, data.data()), "");
  return data;
}

bool CameraWrapper::QueryFirmwareVersion(std::string& expected, std::string& actual) {
  Zanto::FWRevisionInfo firmware{};
  Zanto::DLLRevisionInfo dll{};
  Zanto::HWRevisionInfo hardware{};
  detail::ThrowExceptionOnZantoError(library_.GetRevision(firmware, dll, hardware),
                                     "Failed To Query FW Version");
  actual = Version(firmware.major, firmware.minor, firmware.build, firmware.revision);
  expected = Version(2, 60, 0, 0);
  return firmware.major == 2 && firmware.minor == 60 && firmware.build == 0 &&
         firmware.revision == 0;
}

bool CameraWrapper::IsStreamProfileSetValid(nox::ProfileSet& profileSet) {
  return IsValidProfileSet(profileSet);
}

// The stream keeps references to library_ and timeBase_, so the shared pointer must not outlive
// this wrapper. The shared timeBase_ lets the camera's streams use the same clock offsets.
std::shared_ptr<nox::IStreamWrapper> CameraWrapper::CreateStream(nox::ProfileSet& profileSet,
                                                                 nox::StreamCallbacks& callbacks,
                                                                 QVRPowerState::State state) {
  return std::make_shared<CameraWrapperStream>(library_, profileSet, callbacks, state, timeBase_);
}

// The order matters: close, wait, open, then fill. A failed close or a wait that runs out is
// logged and the reopening is tried anyway; FillDeviceInfo throws if the revision still cannot be
// read.
void CameraWrapper::Reinitialize(std::shared_ptr<nox::IHardwareWrapper> hardware) {
  if (!hardware) throw nox::CameraException("Reinitialize needs a hardware wrapper");
  Status::LogWarningOnZantoIssue("CloseCamera: ",
                                 library_.CloseCamera(Zanto::StreamType_ColorAndDepth));
  if (!WaitForLibraryCamera()) {
    WRAPPER_LOG(kError, "The library holds no camera after %u ms.", kLibraryCameraWaitMs);
  }
  InitCamera();
  // Copied before FillDeviceInfo, which overwrites the members it reads from this camera; the
  // other way round the hardware wrapper's values would replace them.
  info_ = hardware->QueryPldBuffer();
  FillDeviceInfo();
}

bool CameraWrapper::WaitForLibraryCamera() {
  // The caller found the camera's interfaces. The library's device manager hears of a camera on
  // its own and counts it, with its parts, a moment later: opened before that, a camera that
  // first arrived after the library started would open nothing.
  platform::Deadline deadline = platform::Deadline::FromMs(kLibraryCameraWaitMs);
  for (;;) {
    // Looks at least once, since the deadline is checked after the test, then at 50 ms intervals
    // for up to 8000 ms, roughly 160 looks. A fresh zeroed record keeps the connected flags of an
    // earlier look out of this one.
    Zanto::TZANTODeviceDetails held{};
    if (library_.GetNumberOfConnectedZANTODevices() > 0 &&
        library_.GetSelectedZANTODevice(&held) == Zanto::zantoSuccess && held.ColorConnected &&
        held.DepthConnected && held.HWMonitorConnected) {
      return true;
    }
    if (!deadline.Left()) return false;
    Sleep(kLibraryCameraPollMs);
  }
}

// Reads from the open camera and from details_, so InitCamera must have run first. On a failed
// read it throws before changing info_.
void CameraWrapper::FillDeviceInfo() {
  Zanto::FWRevisionInfo firmware{};
  Zanto::DLLRevisionInfo dll{};
  Zanto::HWRevisionInfo revision{};
  const Zanto::TZANTO_STATUS status = library_.GetRevision(firmware, dll, revision);
  if (status != Zanto::zantoSuccess) throw nox::CameraStatusException(status);
  info_.firmware[0] = firmware.major;
  info_.firmware[1] = firmware.minor;
  info_.firmware[2] = firmware.build;
  info_.firmware[3] = firmware.revision;
  // Lower-case hex without leading zeros, a dash after the ninth digit, at most 12 characters.
  char hex[17];
  // Sixteen digits are the most a 64-bit value needs, plus the terminator. For 0x123456789abc the
  // text has 12 digits, becomes "123456789-abc" with the dash and is cut to "123456789-ab"; nine
  // digits or fewer get no dash.
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(firmware.moduleSerial));
  std::string serial = hex;
  if (serial.size() > 9) serial.insert(9, "-");
  // The minimum is needed because resize alone would pad a shorter serial with zero characters up
  // to 12.
  serial.resize(std::min<size_t>(serial.size(), 12));
  WriteWide(info_.serial, std::u16string(serial.begin(), serial.end()));
  const char16_t* depthId = details_.DepthDevice.DevicePath;
  // The scan stops at the array's end, so a path without a terminator is not read past it.
  size_t n = 0;
  while (n < Zanto::kDeviceTextChars && depthId[n] != 0) ++n;
  WriteWide(info_.did, std::u16string(depthId, n));
  info_.oemID = revision.oemId;
  info_.deviceModel = DeviceModel();
  info_.orientation = 1;
  info_.streamTypes = 7;
}

}  // namespace zanto
