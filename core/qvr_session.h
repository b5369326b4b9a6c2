// The session interface of the SDK core, the implementation description that module export
// records, the implementation list and serialized objects share, and the session's other
// interfaces (paths, data-access notification).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qvr_audio.h"
#include "core/qvr_base.h"
#include "core/qvr_image.h"

class QVRSession : public QVRBase {
 public:
  static constexpr int CUID = 0x20534553;                     // 'SES '
  static constexpr int CUID2 = static_cast<int>(0x81E25E5D);  // the template's alone

  struct ImplVersion {
    int16_t major;
    int16_t minor;
  };
  // 608 bytes; part of the module export record, so every offset is fixed.
  struct ImplDesc {
    uint32_t group;     // bit mask; 0x80000000 marks the core's own services
    uint32_t subgroup;  // bit mask within the group
    uint32_t algorithm;
    uint32_t iuid;
    ImplVersion version;
    int32_t reserved1;
    int32_t merit;
    uint32_t vendor;
    uint32_t cuids[4];  // 0 marks an empty entry
    char16_t friendlyName[256];
    uint8_t reserved2[48];
  };
  // Low byte the front part, second byte the rear part.
  enum CoordinateSystem : int32_t {
    COORDINATE_SYSTEM_FRONT_DEFAULT = 0x001,
    COORDINATE_SYSTEM_REAR_DEFAULT = 0x100,
    COORDINATE_SYSTEM_REAR_OPENCV = 0x200,
    COORDINATE_SYSTEM_FRONT = 0xFF,
    COORDINATE_SYSTEM_REAR = 0xFF00,
  };

  virtual ImplVersion QueryVersion() = 0;
  virtual qvrStatus QueryImpl(ImplDesc* templ, int idx, ImplDesc* desc) = 0;
  virtual qvrStatus CreateImpl(ImplDesc* desc, int iuid, int cuid, void** instance) = 0;
  virtual qvrStatus QueryModuleDesc(QVRBase* module, ImplDesc* desc) = 0;
  // With null data an image that allocates its own planes; one reference, or null.
  virtual QVRImage* CreateImage(QVRImage::ImageInfo* info, QVRImage::ImageData* data) = 0;
  virtual QVRAudio* CreateAudio(QVRAudio::AudioInfo* info, QVRAudio::AudioData* data) = 0;
  virtual qvrStatus LoadImplFromFile(const char16_t* moduleName) = 0;
  virtual qvrStatus UnloadImplFromFile(const char16_t* moduleName) = 0;
  virtual qvrStatus SetCoordinateSystem(CoordinateSystem cs) = 0;
  virtual CoordinateSystem QueryCoordinateSystem() = 0;

 protected:
  ~QVRSession() = default;
};
static_assert(sizeof(QVRSession::ImplVersion) == 4);
static_assert(sizeof(QVRSession::ImplDesc) == 608);
static_assert(offsetof(QVRSession::ImplDesc, iuid) == 12);
static_assert(offsetof(QVRSession::ImplDesc, version) == 16);
static_assert(offsetof(QVRSession::ImplDesc, merit) == 24);
static_assert(offsetof(QVRSession::ImplDesc, cuids) == 32);
static_assert(offsetof(QVRSession::ImplDesc, friendlyName) == 48);
static_assert(offsetof(QVRSession::ImplDesc, reserved2) == 560);

// The session's folders, each the session's own buffer of 1024 units.
class SDKPaths : public QVRBase {
 public:
  static constexpr int CUID = 0x74FA49D1;
  virtual const char16_t* QueryModuleFolder() = 0;
  virtual const char16_t* QueryDataFolder() = 0;
  virtual const char16_t* QueryUserFolder() = 0;

 protected:
  ~SDKPaths() = default;
};

class QVRDataAccessNotification : public QVRBase {
 public:
  static constexpr int CUID = static_cast<int>(0x852193AF);
  // Counts one access of `kind` and reports when due.
  virtual qvrStatus NotifyDataAccess(int kind) = 0;
  // Takes no part in notification: -1.
  virtual qvrStatus Reserved() = 0;
  // The id of a data-kind name.
  virtual int32_t QueryKindId(const char16_t* name) = 0;

 protected:
  ~QVRDataAccessNotification() = default;
};

// Creates a session for an application of the given version (flags: bit 0 scans the developer
// tree; the reserved word is not used); *session receives it with one reference.
extern "C" {
qvrStatus QVRSession_CreateExt(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision,
                               int32_t flags, uint32_t reserved, QVRSession** session);
// QVRSession_CreateExt(0, 0, 0, 0, 0, 0, session).
qvrStatus QVRSession_Create(QVRSession** session);
}

// Session metadata ids.
constexpr int QVR_METADATA_APP_VERSION = 0x361037D4;
constexpr int QVR_METADATA_APP_FRAMEWORK = 0x4D464850;
constexpr int QVR_METADATA_HIDDEN_CAMERAS = static_cast<int>(0x87AD31F0);
