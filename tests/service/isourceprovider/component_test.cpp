// The built component, loaded by path as the manager loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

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

}  // namespace
