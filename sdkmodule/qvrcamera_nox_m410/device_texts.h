// nox::Device's fixed texts: the source names, signature texts and lines of its log lines, scope
// traces and location texts. They are fixed: the module's log readers know each operation and
// place by them, so they stay as written here whatever this compiler calls the functions.
#pragma once

namespace nox::device_text {

constexpr const char* kSource = "Device";
constexpr const char* kPropertiesSource = "Device.Properties";

constexpr const char* kReadStreamsAsync = "qvrStatus nox::Device::ReadStreamsAsync";
constexpr const char* kReadStreamsAsyncBody = "lambda []()->qvrStatus::operator()()->qvrStatus";
constexpr const char* kOnBufferAvailable =
    "void nox::Device::OnBufferAvailable(IJv3dBuffer *, _JvSampleMetaData *)";
constexpr const char* kSignalSyncPoint =
    "void nox::Device::SignalSyncPoint(const std::shared_ptr<QVRSyncPoint> &, std::vector<void "
    "*, std::allocator<void *>> &, qvrStatus)";
constexpr const char* kCreateProjection =
    "lambda []()->QVRProjection *::operator()()->QVRProjection *";
constexpr const char* kQueryPropertyAuto =
    "qvrStatus __cdecl nox::Device::QueryPropertyAuto(QVRCapture::Device::Property, int *)";

// SignalSyncPoint: the signal and the mark refused.
constexpr int kSignalRefused = 298;
constexpr int kMarkRefused = 302;
// OnBufferAvailable: no buffer, no record, no data; and the import's verbose lines.
constexpr int kNoBuffer = 374;
constexpr int kNoRecord = 376;
constexpr int kNoData = 384;
constexpr int kBuffered = 406;
constexpr int kMatched = 419;
constexpr int kSignalled = 433;
// ReadStreamsAsync's verbose lines.
constexpr int kRead = 462;
constexpr int kReadFromBuffered = 467;
constexpr int kReadSignalled = 470;
constexpr int kReadWaits = 477;
// The projection's creation refused.
constexpr int kProjectionQueried = 500;
constexpr int kProjectionSized = 505;
constexpr int kProjectionCreated = 511;
// QueryPropertyAuto without a place for the answer.
constexpr int kNoAutoOut = 85;

}  // namespace nox::device_text
