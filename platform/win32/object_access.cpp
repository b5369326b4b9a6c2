/*
 * Marks camera-group sharing by the address of one static object: a caller puts that address in
 * its security attributes, and a later pointer comparison recognises it, so a copy of the
 * descriptor would not match. The group id is found separately, by name.
 */
#include "platform/win32/object_access.h"

#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr const char* kCameraGroupVariable = "TESSAVIEW_CAMERA_GROUP";
constexpr const char* kDefaultCameraGroup = "video";

// The one descriptor of camera-group access; only its address is compared.
struct CameraGroupDescriptor {
  char tag[8] = "camgrp";
} g_cameraGroupDescriptor;

}  // namespace

LPVOID CameraGroupSecurityDescriptor() { return &g_cameraGroupDescriptor; }

gid_t CameraGroupId() {
  const char* configured = std::getenv(kCameraGroupVariable);
  // A variable set to an empty string counts as unset.
  const std::string name = configured && *configured ? configured : kDefaultCameraGroup;
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->gr_gid;
  }
  return getegid();
}

namespace detail {

bool SharedWithCameraGroup(const SECURITY_ATTRIBUTES* attributes) {
  return attributes && attributes->lpSecurityDescriptor == &g_cameraGroupDescriptor;
}

}  // namespace detail
}  // namespace platform
