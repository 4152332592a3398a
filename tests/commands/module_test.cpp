// Command mode through the real loadable module: Run, found with dlsym, carries out one category
// change handed out by the fake host against the scripted exchange.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "fakes/scripted_exchange.h"
#include "fakes/virtual_clock.h"
#include "host/host_context.h"
#include "sign_on_file.h"

namespace {

TEST(CommandModeModule, RunCarriesOutACategoryChangeAndReturnsWhenStopped) {
  // RTLD_NOW resolves the module's functions at once, so a missing one fails here and not in the
  // middle of Run. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
  void* module = ::dlopen(CENTRALA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  using RunFunction = int32_t (*)(HostContext*);
  // The lookup is by the plain name, so the module has to export Run with C linkage; nothing
  // checks that the signature in the cast fits.
  const auto run = reinterpret_cast<RunFunction>(::dlsym(module, "Run"));
  ASSERT_NE(run, nullptr) << ::dlerror();

  fakes::VirtualClock clock{2024, 3, 1};
  testing_commands::SignOnFile file;
  fakes::FakeHost host;
  fakes::ScriptedExchange exchange{host};
  host.recordReads = false;
  host.context.commandMode = 1;
  host.context.retryLimit = 3;
  host.context.answerTimeoutSeconds = 30;
  bool handedOut = false;
  host.fetchRequest = [&](RequestRecord& record) {
    // The second fetch answers 1, which is what ends the loop, since shouldStop stays at 0.
    if (handedOut) return 1;  // the host ends command mode
    handedOut = true;
    CStringAssign(&record.commandCode, "63");
    CStringAssign(&record.directoryNumber, "201");
    CStringAssign(&record.category, "3");
    record.active = 1;
    return 0;
  };
  host.shouldStop = [] { return 0; };

  EXPECT_EQ(run(&host.context), 0);
  EXPECT_EQ(exchange.commands, std::vector<std::string>{"EXCAC:DIR=201,CAT=3;"});
  EXPECT_EQ(host.Logs(), (std::vector<std::string>{"Poslano je: Postavljanje klase  >3< za telefon 201",
                                                   "Klasa telefona je promijenjena"}));
  EXPECT_EQ(host.Count("FinishRequest"), 1);
  EXPECT_EQ(host.Count("FetchRequest"), 2);
  // The opening pause of command mode; finding it here shows that the module's sleeps reach the
  // test's virtual clock.
  EXPECT_EQ(clock.sleeps.front(), 1000);
  // run points into the module and must not be called after this.
  EXPECT_EQ(::dlclose(module), 0);
}

}  // namespace
