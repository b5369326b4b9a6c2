// The projection file: the serialized record as it stands, written after its folders are made,
// and read back.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hwlib/base/generation_log.h"
#include "hwlib/base/text_conversion.h"
#include "hwlib/streams/projection/projection.h"
#include "platform/win32/paths.h"

using namespace Zanto;
using namespace projection;

namespace {

constexpr size_t kSeparatorScanChars = 256;
constexpr size_t kDotScanChars = 257;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

TZANTO_STATUS Refuse() {
  ZLOG_RETURNING(zantoFailure);
  return zantoFailure;
}

char SeparatorOf(const std::string& path) {
  const std::string head = path.substr(0, kSeparatorScanChars);
  if (head.find('\\') != std::string::npos) return '\\';
  if (head.find('/') != std::string::npos) return '/';
  return '\\';
}

bool FolderExists(const std::string& folder) {
  std::error_code error;
  return std::filesystem::is_directory(platform::TranslatePath(folder), error);
}

// Creates, one level at a time, the folders before the first component with a dot. The folder
// path is bounded: a component or a folder path longer than the bound is refused, not cut.
bool CreateFolders(const std::string& path) {
  const char separator = SeparatorOf(path);
  std::string folder;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(separator, start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.size() > kMaxFolderPathChars) return false;
    if (component.substr(0, kDotScanChars).find('.') != std::string::npos) break;
    if (component == "/" || component == "\\") continue;
    if (folder.size() + component.size() + 1 > kMaxFolderPathChars) return false;
    folder += component;
    folder += '\\';
    if (!FolderExists(folder)) {
      const std::u16string wide = Utf8ToWide(folder);
      if (!CreateDirectoryW(wide.c_str(), nullptr) && !FolderExists(folder)) return false;
    }
    if (end == path.size()) break;
  }
  return true;
}

}  // namespace

TZANTO_STATUS Projection::SaveProjectionToFile(const std::string& path) {
  if (!CreateFolders(path)) return Refuse();
  // The record is taken before the file is opened, so a projection without calibration never
  // empties a file that holds one.
  int size = 0;
  if (GetProjectionSize(size) != zantoSuccess) return Refuse();
  std::vector<unsigned char> record(static_cast<size_t>(size));
  const TZANTO_STATUS status = GetSerializedProjectionData(size, record.data());
  if (status != zantoSuccess) return status;
  File file(std::fopen(platform::TranslatePath(path).c_str(), "wb"));
  if (!file) return Refuse();
  (void)std::fwrite(record.data(), 1, record.size(), file.get());
  return zantoSuccess;
}

TZANTO_STATUS Projection::SetProjectionFromFile(const std::string& path) {
  File file(std::fopen(platform::TranslatePath(path).c_str(), "rb"));
  if (!file) return Refuse();
  // Zero-filled: a record shorter than the buffer leaves zeros behind it, never old bytes.
  unsigned char buffer[kFileReadBytes] = {};
  const size_t read = std::fread(buffer, 1, sizeof(buffer), file.get());
  if (read == 0 || buffer[0] == 0) return Refuse();
  // Shorter than the older record: not a projection file.
  if (read < static_cast<size_t>(kLegacySerializedBytes)) return Refuse();
  return SetSerializedProjectionData(buffer);
}
