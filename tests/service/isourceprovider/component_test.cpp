// The built component, loaded by path as the manager loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "primitives/provider/testing.h"
#include "tests/primitives/provider/loaded_dispatch.h"
#include "tools/perception_host/perception_manager.h"

namespace {

using perception_host::PerceptionManager;

TEST(ComponentTest, ExportsOnlyItsEntryPointsAndFailsWithoutTheService) {
  void* handle = dlopen(TS_PROVIDER_COMPONENT, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "DllGetActivationFactory"), nullptr);
  EXPECT_NE(dlsym(handle, "DllCanUnloadNow"), nullptr);
  // Its own classes are not visible (the SDK module's scope trace of the same name never meets
  // this one).
  EXPECT_EQ(dlsym(handle, "_ZN3nox8ScopeLogD1Ev"), nullptr);
  EXPECT_EQ(dlsym(handle, "_ZN12TessaviewCam23TessaviewSourceProvider5CloseEv"), nullptr);
  dlclose(handle);

  PerceptionManager m;
  ASSERT_EQ(m.Load(TS_PROVIDER_COMPONENT), S_OK);
  EXPECT_EQ(m.Activate(u"TessaviewCam.TessaviewSource"), CLASS_E_CLASSNOTAVAILABLE);
  // No camera service in this system root: the status monitor cannot watch it.
  EXPECT_TRUE(FAILED(m.Activate()));
  EXPECT_TRUE(m.Events().empty());
  EXPECT_EQ(m.CanUnloadNow(), S_OK) << "the failed instance is gone";
}

// Loading the component chooses its primitives' level: the frame read-out's copy runs the variant
// of the processor's own level, not the generic one, before any call has been made.
TEST(ComponentTest, PrimitivesRunTheProcessorsLevelFromLoad) {
  void* handle = dlopen(TS_PROVIDER_COMPONENT, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  const auto dispatch = provider_test::ReadLoadedDispatch(handle, "kCopy");
  ASSERT_TRUE(dispatch) << "the component's symbol table lacks its primitives' level or table";
  const int32_t native = vexa::provider::testing::NativeLevel();
  EXPECT_EQ(dispatch->level, native);
  EXPECT_EQ(dispatch->variant.rfind(std::string("vexa::provider::vexaiCopy_8u_C1R_") +
                                        provider_test::SlotSuffix(native) + "(",
                                    0),
            0u)
      << dispatch->variant;
  dlclose(handle);
}

}  // namespace
