// Loading the module: what a path that holds no module, or a library without Run, is refused as.
#include <string>

#include <gtest/gtest.h>

#include "fakes/temp_dir.h"
#include "run/module_loader.h"

namespace {

TEST(LoadedModule, FindsRunInTheModule) {
  runner::LoadedModule module;
  const app::Outcome failed = module.Load(CENTRALA_TEST_MODULE);
  ASSERT_FALSE(failed) << failed->message;
  EXPECT_NE(module.run(), nullptr);
}

TEST(LoadedModule, RefusesWhatIsNoModuleAsUnavailable) {
  fakes::TempDir dir;
  fakes::WriteFile("text.so", "not a shared object\n");
  const std::string library = CENTRALA_TEST_PLATFORM_LIBRARY;
  const struct {
    std::string path;
    std::string message;  // how the refusal begins, or all of it
    bool whole;
  } cases[] = {
      {"/nonexistent/libcentrala.so", "module: /nonexistent/libcentrala.so: cannot open shared object file", false},
      {(dir.path() / "text.so").string(), "module: " + (dir.path() / "text.so").string() + ": ", false},
      {library, "module: " + library + ": exports no Run", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    runner::LoadedModule module;
    const app::Outcome refused = module.Load(c.path);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->exitCode, 69);
    if (c.whole) {
      EXPECT_EQ(refused->message, c.message);
    } else {
      EXPECT_EQ(refused->message.rfind(c.message, 0), 0u) << refused->message;
    }
    EXPECT_EQ(module.run(), nullptr);
  }
}

}  // namespace
