// The process-wide tools object of the older library: it recognises the camera's device paths and
// friendly names, tells which part of the camera serves a property, and converts the calibration
// between its three forms. It holds no state, so any thread may use it without a lock; it is made
// on first use and deleted with the last API object.
#pragma once

#include <string>

#include "hwlib/legacy/base/zanto_types.h"
#include "platform/win32/windows.h"

// The 82 values of the calibration vector.
inline constexpr int kCalibrationVectorValues = 82;

class ZantoTools {
 public:
  // The part of the camera a property needs opened.
  enum PropertyPart : int {
    PropertyPart_Color = 0,
    PropertyPart_Depth = 1,
    PropertyPart_None = 3,
  };

  enum DepthMode : int {
    DepthMode_Z = 1,
    DepthMode_R = 2,
  };

  // Made on first use under a compare-and-swap guard; concurrent callers spin until it is ready.
  static ZantoTools* Instance();
  static void DeleteInstance();

  // Whether the path is one of our cameras' (vendor 7A3C with product 0A66 or 0AA1): `deviceId`
  // gets the instance part after the path's third '&' (up to the fourth), `interfaceNumber` the
  // digit of "MI_nn" (unchanged without one).
  bool isZanto_VID_PID(const WCHAR* devicePath, std::string& deviceId, int& interfaceNumber) const;

  // Exact comparisons with the colour and depth interface names; false for null.
  bool IsColorCameraName(const WCHAR* name) const;
  bool IsDepthCameraName(const WCHAR* name) const;

  PropertyPart GetPropertyStreamType(Zanto::Property property) const;

  // The names the video sources shared with the current generation call: the instance, the two
  // name tests, and the dimensions of a resolution both ways (1010 for one not listed).
  static ZantoTools* GetInstance() { return Instance(); }
  bool IsColorFriendlyName(const WCHAR* name) const { return IsColorCameraName(name); }
  bool IsDepthFriendlyName(const WCHAR* name) const { return IsDepthCameraName(name); }
  Zanto::TZANTO_STATUS GetResolutionDimensions(Zanto::TSurfaceResolution resolution, int& width,
                                               int& height) const;
  Zanto::TZANTO_STATUS GetResolutionFromDimensions(const int& width, const int& height,
                                                   Zanto::TSurfaceResolution& resolution) const;

  // Vector (82 doubles or 82 floats) into the parameter form; the caller clears `out`, and
  // the parameter words without a vector element keep what it holds.
  static void CalibrationToParameters(const double* vector, Zanto::TCalibrationParameters& out);
  static void SerializedToParameters(const float* vector, Zanto::TCalibrationParameters& out);
  // Parameter form into the vector; elements 19 and 20, which it does not carry, become 0.
  static void ParametersToCalibration(const Zanto::TCalibrationParameters& parameters,
                                      double* vector);

 private:
  ZantoTools() = default;
};

// The record of `list` for a device id: the first with that id, else the first free one (no
// connected flag set), else -1.
int findCorrespondingToIDIndexOnList(Zanto::TZANTODeviceDetails* list, const char* deviceId,
                                     int count);
