// centrala-sim: a telephone exchange for demonstrations and tests. See simulator/README.md.
#include <fcntl.h>
#include <signal.h>
#include <sysexits.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "call_source.h"
#include "civil_time.h"
#include "exchange.h"
#include "generator.h"
#include "options.h"
#include "sign_on_file.h"
#include "transport.h"
#include "truth.h"

namespace {

int stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = write(stopPipe[1], &byte, 1);
}

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "centrala-sim: %s\n", message.c_str());
  return code;
}

bool InstallStopSignals() {
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0 &&
         sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

int Main(int argc, char** argv) {
  const sim::CommandLine commandLine = sim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!commandLine.options) {
    std::fputs(commandLine.output.c_str(), commandLine.exitCode == 0 ? stdout : stderr);
    return commandLine.exitCode;
  }
  const sim::Options& options = *commandLine.options;

  sim::ExchangeSetup setup;
  setup.rate = options.rate;
  setup.fault = options.fault;
  setup.seed = options.seed;
  setup.signOnTimeout = sim::Milliseconds(options.signOnTimeoutMs);
  if (options.signOnFile) {
    sim::SignOnFile signOn = sim::ReadSignOnFile(*options.signOnFile);
    if (!signOn.ok) return Fail(EX_CONFIG, "--signon-file " + *options.signOnFile + ": " + signOn.error);
    setup.signOnText = std::move(signOn.text);
  }
  if (options.callsFile) {
    sim::CallsFile calls = sim::ReadCallsFile(*options.callsFile);
    if (!calls.ok) return Fail(EX_NOINPUT, "--calls " + *options.callsFile + ": " + calls.error);
    setup.lines = std::move(calls.lines);
  } else {
    for (sim::GeneratedLine& line : sim::GenerateLines(options.seed, options.generate, sim::LocalNow())) {
      setup.lines.push_back(std::move(line.bytes));
    }
  }
  if (options.fault == sim::Fault::kGarbage) setup.lines = sim::WithGarbage(setup.lines, options.seed);

  sim::TruthFile truth;
  if (options.truthFile) {
    if (!truth.Open(*options.truthFile)) return Fail(EX_IOERR, "cannot write the truth file " + *options.truthFile);
    setup.truth = &truth;
  }

  if (!InstallStopSignals()) return Fail(EX_OSERR, "cannot install the signal handlers");
  std::string error;
  const std::unique_ptr<sim::Endpoint> endpoint =
      options.pty ? sim::OpenPty(error) : sim::ListenTcp(options.address, options.port, error);
  if (!endpoint) return Fail(EX_UNAVAILABLE, error);
  if (std::printf("%s\n", endpoint->Announcement().c_str()) < 0 || std::fflush(stdout) != 0) {
    return Fail(EX_IOERR, "cannot write to standard output");
  }
  return sim::RunExchange(*endpoint, setup, stopPipe[0]);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    return Fail(EX_SOFTWARE, e.what());
  }
}
