// The real libcentrala.so, loaded as a host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "fakes/call_line.h"
#include "fakes/fake_host.h"
#include "fakes/temp_dir.h"
#include "fakes/virtual_clock.h"
#include "host/host_context.h"
#include "platform/extension_module.h"

namespace {

using RunFunction = int32_t (*)(HostContext*);

class LoadedModule : public testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(CENTRALA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    run_ = reinterpret_cast<RunFunction>(dlsym(handle_, "Run"));
    ASSERT_NE(run_, nullptr);
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* handle_ = nullptr;
  RunFunction run_ = nullptr;
};

TEST_F(LoadedModule, JoinsTheExtensionChainWhileLoaded) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(run_), &info), 0);
  EXPECT_EQ(AfxCountExtensionModule(info.dli_fbase), 1);
  dlclose(handle_);
  handle_ = nullptr;
  EXPECT_EQ(AfxCountExtensionModule(info.dli_fbase), 0);
}

TEST_F(LoadedModule, RunsCallRecordModeThroughRun) {
  fakes::TempDir dir;
  fakes::VirtualClock clock(2025, 3, 15);
  fakes::FakeHost host;
  host.Feed(fakes::CallLine() + "\r\n" + "short\r");
  host.storeResult = [](int) { return 1; };
  host.context.commandMode = 0;

  EXPECT_EQ(run_(&host.context), 0);

  EXPECT_EQ(host.NamesWithout("ReadByte"), (std::vector<std::string>{"ShouldStop", "LogMessage", "StoreCall", "ShouldStop",
                                                                     "LogMessage", "LogMessage", "StoreCall", "ShouldStop"}));
  EXPECT_EQ(host.Logs()[1], "Primljeni su podaci premale dužine");
  EXPECT_EQ(fakes::ReadFile("PACKET.LST").size(), 64u);
}

TEST_F(LoadedModule, AnyNonzeroCommandModeLeavesTheRecordFilesAlone) {
  fakes::TempDir dir;
  fakes::VirtualClock clock(2025, 3, 15);
  for (const int32_t mode : {1, 2, -1}) {
    fakes::FakeHost host;
    host.context.commandMode = mode;
    host.shouldStop = [] { return 1; };
    EXPECT_EQ(run_(&host.context), 0);
    EXPECT_EQ(host.Count("ReadByte"), 0);
    EXPECT_EQ(host.Count("StoreCall"), 0);
  }
  EXPECT_FALSE(fakes::FileExists("PACKET.LST"));
}

TEST_F(LoadedModule, NoExceptionFromTheHostCrossesRun) {
  fakes::TempDir dir;
  fakes::FakeHost host;
  host.Feed(fakes::CallLine() + "\r");
  host.storeResult = [](int) -> int32_t { throw std::runtime_error("host failure"); };
  EXPECT_EQ(run_(&host.context), 0);
}

}  // namespace
