#include "options.h"

#include <arpa/inet.h>
#include <sysexits.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

namespace sim {
namespace {

// "tcp:HOST:PORT" with HOST an address of the loopback network or "localhost".
bool ParseListen(const std::string& text, Options& options, std::string& error) {
  const std::string scheme = "tcp:";
  const std::size_t colon = text.rfind(':');
  if (!text.starts_with(scheme) || colon < scheme.size()) {
    error = "--listen takes tcp:127.0.0.1:PORT, not \"" + text + "\"";
    return false;
  }
  std::string host = text.substr(scheme.size(), colon - scheme.size());
  const std::string port = text.substr(colon + 1);
  if (host == "localhost") host = "127.0.0.1";
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1 || (ntohl(address.s_addr) >> 24) != 127) {
    error = "--listen: \"" + host + "\" is not a loopback address such as 127.0.0.1";
    return false;
  }
  const bool digits = !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoi(port) > 65535) {
    error = "--listen: \"" + port + "\" is not a port number from 0 to 65535";
    return false;
  }
  options.address = host;
  options.port = std::stoi(port);
  return true;
}

CommandLine UsageError(const std::string& message) {
  return {std::nullopt, EX_USAGE, "centrala-sim: " + message + "\nRun with --help for more information.\n"};
}

// The command line's options, bound to where their values go. --help, the manual page and the
// shell completion are all made from this one definition.
struct Definition {
  Definition();
  CLI::App app{"An exchange on a loopback TCP port or a pseudo-terminal: prints call lines and answers the "
               "command dialogue.",
               "centrala-sim"};
  Options options;
  std::string listen;
  std::string fault;
  CLI::Option* listenOption = nullptr;
};

Definition::Definition() {
  app.set_version_flag("--version", std::string(CENTRALA_VERSION));
  listenOption = app.add_option("--listen", listen, "Listen on tcp:127.0.0.1:PORT; port 0 picks a free one")
                     ->type_name("tcp:ADDRESS:PORT");
  auto* ptyOption = app.add_flag("--pty", options.pty, "Open a pseudo-terminal and print its device path");
  listenOption->excludes(ptyOption);
  auto* callsOption = app.add_option("--calls", options.callsFile, "Send the lines of FILE")->type_name("FILE");
  auto* generateOption = app.add_option("--generate", options.generate, "Send N lines generated from the seed")
                             ->type_name("N")
                             ->capture_default_str();
  generateOption->check(CLI::Range(0, kMostGeneratedLines));
  callsOption->excludes(generateOption);
  app.add_option("--seed", options.seed, "Seed of the generated lines and of the garbage fault")
      ->type_name("S")
      ->capture_default_str();
  app.add_option("--rate", options.rate, "Lines per second, 0 for as fast as possible")
      ->type_name("PER_SECOND")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--signon-file", options.signOnFile,
                 "File with the sign-on text accepted; without it every sign-on is refused")
      ->type_name("FILE");
  app.add_option("--signon-timeout-ms", options.signOnTimeoutMs,
                 "How long a sign-on prompt waits for its line before the dialogue closes")
      ->type_name("MS")
      ->check(CLI::Range(1, kLongestSignOnTimeoutMs))
      ->capture_default_str();
  app.add_option("--truth", options.truthFile, "Write a CSV row for every line sent to FILE")->type_name("FILE");
  app.add_option("--fault", fault, "Misbehave in one way, to show a host's error paths (default: not at all)")
      ->type_name("NAME")
      ->check(CLI::IsMember(FaultNames()));
}

}  // namespace

void WithDefinition(const std::function<void(CLI::App&)>& use) {
  Definition definition;
  use(definition.app);
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  Definition definition;
  CLI::App& app = definition.app;
  Options& options = definition.options;
  const std::string& listen = definition.listen;
  const std::string& fault = definition.fault;
  CLI::Option* listenOption = definition.listenOption;

  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForVersion& e) {
    return {std::nullopt, 0, std::string(e.what()) + "\n"};
  } catch (const CLI::CallForHelp&) {
    return {std::nullopt, 0, app.help()};
  } catch (const CLI::ParseError& e) {
    return UsageError(e.what());
  }

  if (options.rate > 0 && options.rate < kSlowestRate) {
    return UsageError("--rate is 0 (as fast as possible) or at least 0.01 (a line every 100 seconds)");
  }
  if (listenOption->count() == 0 && !options.pty) return UsageError("give --listen tcp:127.0.0.1:PORT or --pty");
  std::string error;
  if (listenOption->count() > 0 && !ParseListen(listen, options, error)) return UsageError(error);
  if (!fault.empty()) {
    const std::optional<Fault> named = FaultNamed(fault);
    if (!named) return UsageError("unknown fault \"" + fault + "\"");
    options.fault = *named;
  }
  if (options.pty && options.fault == Fault::kDropConnection) {
    return UsageError("--fault drop-connection needs --listen: a pseudo-terminal cannot be dropped");
  }
  return {options, 0, {}};
}

}  // namespace sim
