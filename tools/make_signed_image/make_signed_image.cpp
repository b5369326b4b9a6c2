// Writes a signed firmware image file for tests and demonstrations of the firmware update:
//
//   make_signed_image <output file> <major.minor.patch> [size in bytes]
//
// The library reads the version word at offset 398; the simulated camera checks the rest of the
// layout (camsim/dfu_image.h). Exit code 0 on success, 2 for bad arguments, 1 when the file cannot
// be written.
#include <cstdio>
#include <cstring>
#include <string>
#include <cstdlib>
#include <fstream>
#include <string>

#include "camsim/dfu_image.h"

namespace {

constexpr const char* kUsage =
    "usage: make_signed_image <output file> <major.minor.patch> [size in bytes]\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "make_signed_image: %s\n%s", problem, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (argc < 3) return Usage("missing argument: an output file and a version are needed");
  if (argc > 4) return Usage((std::string("unexpected argument \"") + argv[4] + "\"").c_str());
  unsigned major = 0, minor = 0, patch = 0;
  char rest = 0;
  if (std::sscanf(argv[2], "%u.%u.%u%c", &major, &minor, &patch, &rest) != 3 || major > 15 ||
      minor > 127 || patch > 31) {
    std::fprintf(stderr,
                 "make_signed_image: version \"%s\" must be major.minor.patch with major <= 15, "
                 "minor <= 127, patch <= 31\n",
                 argv[2]);
    return 2;
  }
  size_t size = 4096;
  if (argc == 4) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(argv[3], &end, 10);
    if (end == argv[3] || *end != 0 || n < camsim::dfu_image::kMinSize || n > (64u << 20)) {
      std::fprintf(stderr, "make_signed_image: size \"%s\" must be between %zu and %u bytes\n",
                   argv[3], camsim::dfu_image::kMinSize, 64u << 20);
      return 2;
    }
    size = static_cast<size_t>(n);
  }
  const auto image =
      camsim::dfu_image::Make(camsim::dfu_image::VersionWord(major, minor, patch), size);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: version %u.%u.%u, %zu bytes\n", argv[1], major, minor, patch, image.size());
  return 0;
}
