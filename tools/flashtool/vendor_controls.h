// The camera's default vendor control set: the tool's built-in defaults, its text form and the
// file ControlsVendor.xml that keeps a copy beside the tool (read and written with tinyxml2).
#pragma once

#include <exception>
#include <string>

#include <tinyxml2.h>

#include "hwlib/legacy/api/zanto_dll.h"

namespace kolva::xml {

class XmlException : public std::exception {};

class XmlParseException : public XmlException {
 public:
  XmlParseException(std::string expected, std::string found)
      : found_(std::move(found)), expected_(std::move(expected)) {}
  const char* what() const noexcept override;

 private:
  std::string found_;
  std::string expected_;
  mutable std::string message_;
};

// The message names the error by the installed tinyxml2's own ids and names.
class XmlDocumnetException : public XmlException {
 public:
  explicit XmlDocumnetException(const tinyxml2::XMLDocument& document);
  XmlDocumnetException(int errorId, std::string first, std::string second)
      : errorId_(errorId), first_(std::move(first)), second_(std::move(second)) {}
  const char* what() const noexcept override;
  int ErrorId() const { return errorId_; }

 private:
  int errorId_;
  std::string first_;
  std::string second_;
  mutable std::string message_;
};

}  // namespace kolva::xml

struct VendorSpecificData {
  std::u16string VerMajor, VerMinor, OemId, VendorId, DeviceId, DescriptorDpt, DescriptorRgb,
      DescriptorDevName, DescriptorOs;
};
struct UvcExtSetData {
  std::u16string EuLaserPower, EuDepthAccuracy, EuMotionVsRangeTrade, EuPowerGear, EuFilterOption,
      EuConfidenceThreshold;
};
struct UvcAptinaSetData {
  std::u16string UvcExposureTimeAbsoluteControl, UvcExposureTimeAbsoluteAutoControl,
      UvcBacklightCompensationControl, UvcBrightnessControl, UvcContrastControl, UvcGainControl,
      UvcPowerLineFrequencyControl, UvcHueControl, UvcSaturationControl, UvcSharpnessControl,
      UvcGammaControl, UvcWhiteBalanceTemperatureControl, UvcWhiteBalanceTemperatureAutoControl;
};
struct ControlsVendorData {
  VendorSpecificData vendorSpecific;
  UvcExtSetData uvcExtSet;
  UvcAptinaSetData uvcAptinaSet;
};

// The built-in defaults (name texts all zero bytes).
void SetDefaultOEMInfo(Zanto::OEMInfo& info);

// Throws kolva::xml::XmlDocumnetException when the file cannot be written.
void WriteControlsVendorFile(std::u16string path, ControlsVendorData data);
// Throws XmlDocumnetException when the file cannot be loaded or parsed, XmlParseException when the
// root is not ControlsVendor.
ControlsVendorData ReadControlsVendorFile(std::u16string path);

tinyxml2::XMLElement* WriteControlsVendor(ControlsVendorData data, tinyxml2::XMLDocument& doc);
tinyxml2::XMLElement* WriteVendorSpecific(VendorSpecificData data, tinyxml2::XMLDocument& doc);
tinyxml2::XMLElement* WriteUvcExtSet(UvcExtSetData data, tinyxml2::XMLDocument& doc);
tinyxml2::XMLElement* WriteUvcAptinaSet(UvcAptinaSetData data, tinyxml2::XMLDocument& doc);
tinyxml2::XMLElement* WriteDescriptor(const char* name, const std::u16string& text,
                                      tinyxml2::XMLDocument& doc);
ControlsVendorData ReadControlsVendor(const tinyxml2::XMLElement* element);
VendorSpecificData ReadVendorSpecific(const tinyxml2::XMLElement* element);
UvcExtSetData ReadUvcExtSet(const tinyxml2::XMLElement* element);
UvcAptinaSetData ReadUvcAptinaSet(const tinyxml2::XMLElement* element);
std::u16string ReadDescriptor(const char* name, const tinyxml2::XMLElement* element);

// The record's text form (numbers in decimal, names up to their first NUL, 60 bytes at most).
// Throws std::range_error for a name that is not UTF-8.
ControlsVendorData ToControlsVendorData(const Zanto::OEMInfo& info);
// The defaults with the twenty converted values of `data`; throws std::invalid_argument or
// std::out_of_range for a value that is empty, not a number, or beyond 32 bits.
Zanto::OEMInfo FromControlsVendorData(const ControlsVendorData& data);
