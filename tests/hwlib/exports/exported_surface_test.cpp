// An importer of each library names every operation of the library's exported classes
// (surface.h); that the two modules linked is the main check. Here each operation they name must
// be the library's own code: an operation an importer had to compile itself (inline in a header)
// or found elsewhere would not change with the library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/hwlib/exports/surface.h"

namespace {

std::string FileName(const char* path) {
  const std::string text(path ? path : "");
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

struct Library {
  const char* name;
  int (*list)(const ListedOperation**);
  const char* file;
};

class ExportedSurface : public testing::TestWithParam<Library> {};

TEST_P(ExportedSurface, EveryListedOperationIsTheLibrarysOwnCode) {
  const ListedOperation* operations = nullptr;
  const int count = GetParam().list(&operations);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    Dl_info info{};
    ASSERT_NE(operations[i].address, nullptr) << operations[i].name;
    ASSERT_NE(dladdr(operations[i].address, &info), 0) << operations[i].name;
    EXPECT_EQ(FileName(info.dli_fname), GetParam().file) << operations[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothGenerations, ExportedSurface,
    testing::Values(Library{"ZANTO1_5", &Zanto15ListedOperations, ZANTO15_FILE},
                    Library{"ZANTO_DLL", &ZantoDllListedOperations, ZANTODLL_FILE}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
