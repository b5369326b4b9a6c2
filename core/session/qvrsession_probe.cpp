// qvrsession_probe: creates a session as the frame provider does and prints what it found: the
// session's version, its folders, every implementation in list order (the built-in services
// included, marked), the modules it knows and the hidden-camera list.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/qvr_ids.h"
#include "core/qvr_status.h"
#include "core/session/session.h"
#include "platform/win32/strings.h"

namespace {

// The bound stops the read at the array's end when the text has no terminator.
std::string Text(const char16_t* text, size_t units) {
  return platform::Utf16ToUtf8(std::u16string(text, qvrsession::BoundedLength(text, units)));
}

// Takes the lowest byte first, so 0x4E4F4341 prints as "ACON". Bytes outside printable ASCII
// become dots, and an id of 0 shows as "....".
std::string FourCc(uint32_t id) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((id >> (8 * i)) & 0xFF);
    out += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return out;
}

void Usage(FILE* out) {
  std::fputs(
      "usage: qvrsession_probe [--flags N] [--load MODULE]...\n"
      "Creates an SDK session in the current system root (TESSAVIEW_ROOT) and prints its\n"
      "version, folders, implementations, modules and hidden-camera list.\n"
      "  --flags N      creation flags (bit 0: scan the developer tree)\n"
      "  --load MODULE  load a module library (\"X.dll\" is libX.so) before listing\n"
      "  --help         this text\n",
      out);
}

}  // namespace

// Exits with 0 on success, 1 when the session or a requested module fails, and 2 for bad
// arguments.
int main(int argc, char** argv) {
  int32_t flags = 0;
  std::vector<std::string> loads;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    // An option given last, without its value, falls through to the unknown-argument branch. Base
    // 0 lets strtol accept both "1" and "0x1".
    if (arg == "--flags" && i + 1 < argc) {
      flags = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 0));
    } else if (arg == "--load" && i + 1 < argc) {
      loads.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr, "qvrsession_probe: unknown argument %s\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
  }
  QVRSession* session = nullptr;
  const qvrStatus created = QVRSession_CreateExt(0, 0, 0, 0, flags, 0, &session);
  if (created < 0 || !session) {
    std::fprintf(stderr, "qvrsession_probe: no session: %s\n", QVRStatusText(created));
    return 1;
  }
  // The snapshot methods are called on the concrete class, so this cast relies on
  // QVRSession_CreateExt having made a qvrsession::Session.
  auto* impl = static_cast<qvrsession::Session*>(session);
  int status = 0;
  // Runs before the listing so that the loaded modules appear in it. A failure is remembered in
  // the exit code, but the report is still printed.
  for (const auto& module : loads) {
    const qvrStatus loaded = session->LoadImplFromFile(platform::Utf8ToUtf16(module).c_str());
    std::printf("load %s: %s\n", module.c_str(), QVRStatusText(loaded));
    if (loaded < 0) status = 1;
  }
  const QVRSession::ImplVersion version = session->QueryVersion();
  std::printf("version %d.%d\n", version.major, version.minor);
  auto* paths = reinterpret_cast<SDKPaths*>(session->QueryInstance(SDKPaths::CUID));
  std::printf("module folder: %s\n", Text(paths->QueryModuleFolder(), 1024).c_str());
  std::printf("data folder: %s\n", Text(paths->QueryDataFolder(), 1024).c_str());
  std::printf("user folder: %s\n", Text(paths->QueryUserFolder(), 1024).c_str());
  std::printf("implementations:\n");
  for (const auto& d : impl->ListSnapshot(false)) {
    std::printf("  %s%-24s iuid '%s' v%d.%d merit %d group 0x%08X subgroup 0x%08X cuid 0x%08X\n",
                d.group == 0x80000000u ? "[core] " : "", Text(d.friendlyName, 256).c_str(),
                FourCc(d.iuid).c_str(), d.version.major, d.version.minor, d.merit, d.group,
                d.subgroup, d.cuids[0]);
  }
  std::printf("modules:\n");
  for (const auto& [path, loaded] : impl->ModuleSnapshot()) {
    std::printf("  %s%s\n", platform::Utf16ToUtf8(path).c_str(), loaded ? "" : " (not loaded)");
  }
  auto* md = reinterpret_cast<QVRMetadata*>(session->QueryInstance(QVRMetadata::CUID));
  const int size = md->QueryBufferSize(QVR_METADATA_HIDDEN_CAMERAS);
  if (size > 0) {
    // The size is in bytes: 14 give 7 + 1 = 8 units. The extra zero ends the text even if the
    // stored buffer has no terminator.
    std::vector<char16_t> text(static_cast<size_t>(size) / 2 + 1, 0);
    md->QueryBuffer(QVR_METADATA_HIDDEN_CAMERAS, reinterpret_cast<unsigned char*>(text.data()),
                    size);
    std::string shown = platform::Utf16ToUtf8(text.data());
    for (char& c : shown) {
      // The entries are separated by U+0001, which would not show on a terminal. Replacing single
      // bytes is sound in UTF-8, where multi-byte characters contain no byte below 0x80.
      if (c == '\x01') c = '|';
    }
    std::printf("hidden cameras: %s\n", shown.c_str());
  } else {
    std::printf("hidden cameras: none\n");
  }
  // Comes last because the interfaces and snapshots above were obtained through the session.
  session->Release();
  return status;
}
