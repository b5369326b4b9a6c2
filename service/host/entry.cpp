#include "service/host/entry.h"

#include "core/logging/log_utils.h"
#include "service/host/jv_service_module.h"
#include "service/common/text.h"

namespace noxhost {

const std::string kMultiExperimental = "-multi-experimental";

bool SelectsMultiCamera(const std::u16string& commandLine) {
  // Unit by unit against the narrow text: case counts, and it may stand inside a longer token.
  const size_t n = kMultiExperimental.size();
  for (size_t at = 0; at + n <= commandLine.size(); ++at) {
    size_t i = 0;
    while (i < n && commandLine[at + i] == static_cast<unsigned char>(kMultiExperimental[i])) ++i;
    if (i == n) return true;
  }
  return false;
}

namespace {
// The entry's source name, signature text and line of its start line. They are fixed: the service
// log's readers know the line by them, so they stay as written here whatever this compiler calls
// the function.
namespace entry_text {
constexpr const char* kSource = "TessaviewNox";
constexpr const char* kEntry =
    "int __stdcall wWinMain(HINSTANCE__ *, HINSTANCE__ *, __wchar_t *, int)";
constexpr int kArguments = 42;
}  // namespace entry_text
}  // namespace

int RunEntry(const std::u16string& commandLine, int showCommand,
             const std::function<std::shared_ptr<nox::ICamera>()>& makeCamera) {
  std::shared_ptr<nox::ICamera> camera = makeCamera();
  const std::u16string arguments = commandLine;
  if (tssdk::g_logUtil.logger->IsLevelEnabled(qvrlog::kInfo)) {
    const std::string text = nox::WideToUtf8(arguments);
    TSSDK_LOG_AT(qvrlog::kInfo, entry_text::kSource, entry_text::kArguments, entry_text::kEntry,
                 "Service start arguments: %s", text.c_str());
  }
  int result = 0;
  if (SelectsMultiCamera(arguments)) {
    MultiCamServiceModule module(camera);
    result = module.WinMain(showCommand);
  } else {
    CJvServiceQvrModule module(camera);
    result = module.WinMain(showCommand);
  }
  return result;
}

int ExitStatus(int result) {
  if (result == 0) return 0;
  return (result & 0xFF) != 0 ? (result & 0xFF) : 1;
}

}  // namespace noxhost
