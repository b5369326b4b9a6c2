// The session interface of the SDK core and the implementation description that module export
// records, the implementation list and serialized objects share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qvr_base.h"
#include "core/qvr_image.h"

class QVRSession : public QVRBase {
 public:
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
  // With null data an image that allocates its own planes; one reference, or null.
  virtual QVRImage* CreateImage(QVRImage::ImageInfo* info, QVRImage::ImageData* data) = 0;
};
static_assert(sizeof(QVRSession::ImplVersion) == 4);
static_assert(sizeof(QVRSession::ImplDesc) == 608);
static_assert(offsetof(QVRSession::ImplDesc, iuid) == 12);
static_assert(offsetof(QVRSession::ImplDesc, version) == 16);
static_assert(offsetof(QVRSession::ImplDesc, merit) == 24);
static_assert(offsetof(QVRSession::ImplDesc, cuids) == 32);
static_assert(offsetof(QVRSession::ImplDesc, friendlyName) == 48);
static_assert(offsetof(QVRSession::ImplDesc, reserved2) == 560);
