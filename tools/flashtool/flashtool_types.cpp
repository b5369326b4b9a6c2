/*
 * Turns result codes into the texts shown to the user and converts strings between UTF-16 and
 * UTF-8. The code lookup falls back to a text holding the number, so an unlisted code still yields
 * a message. Both conversions call the platform function twice, first for the size and then for
 * the text.
 */
#include "tools/flashtool/flashtool_types.h"

#include <map>

#include "platform/win32/strings.h"

namespace {

// Built during static initialization, so GetExitCodeMessage must not be called from another source
// file's static initializer. The comparison results 1 and 2 need no rows, since the printer
// handles 0 to 99 without this table.
const std::map<int, std::string> ExitCodeMessages = {
    {0, "No Error"},
    {101, "Same FW Version. Will not Perform the Update"},
    {102, "Failed to parse FW version"},
    {-1, "Invalid parameter see /? for usage"},
    {-2, "Camera OEM ID does not match the provided OEM ID."},
    {-3, "Failed to init camera"},
    {-4, "General Camera Failure"},
    {-5, "Failed to downgrade. Force was not requested "},
    {-6, "Failed to stop 'Kolva(R) Tessaview(TM) Nox Service'"},
    {-7, "Failed to start 'Kolva(R) Tessaview(TM) Nox Service'"},
    {-8, "Invalid FW File or file not found"},
    {-9, "Failed to get FW File Revision"},
    {-13, "Error No Confirmation "},
    {-14, "Error Update Failed Recovery Passed "},
    {-15, "Error Update Failed Recovery Failed "},
    {-16, "Error Recovery Required. Update should be performed  "},
    {-17, "Failed to read OEM Info"},
    {-18, "Failed to write OEM Info"},
    {-19, "Invalid Log Path"},
    {-20, "Failed to Open Log File"},
    {-100, "Error ZANTO Error"},
    {-101, "Exceeded maximum FW updates"},
    {-1000, "Error Post Update General Error"},
    {-1001, "Error Registry Key Manipulation Failed"},
    {-1002, "Error Registry Key Access Denied"},
    {-1003, "Error Invalid Registry Path"},
    {-1004,
     "Missing Mft0 file. \nMake Sure the Following files exist \nC:/Program Files (x86)/Common "
     "Files/Kolva/TSNOX/bin/win32/KolvaTessaview3DcameraPlugin.dll, \n\t\t\t\t\t\t\t\t\t\tC:/"
     "Program Files/Common Files/Kolva/TSNOX/bin/x64/KolvaTessaview3DcameraPlugin.dll"},
    {-1005, "Error MFT0 files not registered"},
    {-10000, "General Error"},
};

}  // namespace

std::string GetExitCodeMessage(int code) {
  // find leaves the table unchanged; code 5, which has no row, gives "Unknown Error. status=5".
  const auto row = ExitCodeMessages.find(code);
  if (row != ExitCodeMessages.end()) return row->second;
  return "Unknown Error. status=" + std::to_string(code);
}

std::string WideToUtf8(const std::u16string& text) {
  // The platform call rejects a length of 0, so empty text is answered here.
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // The explicit length keeps a terminator out of the count: a single U+20AC is one unit in and
  // three bytes out.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

std::u16string Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // Counts UTF-16 units, not characters: a four-byte UTF-8 sequence becomes a surrogate pair, so
  // the size is 2.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::u16string out(static_cast<size_t>(size), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
  return out;
}
