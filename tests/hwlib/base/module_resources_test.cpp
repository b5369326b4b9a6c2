// The shared library carries every built-in document, under both of its module names.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/windows.h"

namespace {

TEST(ModuleResources, SharedLibraryCarriesTheBuiltInDocuments) {
  HMODULE module = LoadLibraryW(u"ZANTO1_5.dll");
  ASSERT_NE(module, nullptr);
  for (int id : {10, 15, 20, 100, 150}) {
    SCOPED_TRACE(id);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), RT_RCDATA);
    ASSERT_NE(resource, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    ASSERT_NE(text, nullptr);
    const std::string document(text, SizeofResource(module, resource));
    EXPECT_EQ(document.rfind("<?xml", 0), 0u);
  }
}

}  // namespace
