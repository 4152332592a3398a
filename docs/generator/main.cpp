// centrala-docs: writes what is made from the programs' command-line definitions, so that it says
// what --help says: the manual pages, the bash completion and the example configuration file.
//
//   centrala-docs DIR DATE   writes DIR/man/centrala.1, DIR/man/centrala-sim.1, DIR/man/centrala.conf.5,
//                            DIR/completion/centrala, DIR/completion/centrala-sim, DIR/conf/centrala.conf
//
// DATE (YYYY-MM-DD) goes into the pages. A page whose prose names an option the definitions no longer
// have, or a key with neither a default nor an example, stops it with exit status 1.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "cli/cli.h"
#include "command_model.h"
#include "completion.h"
#include "example_config.h"
#include "options.h"
#include "pages.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: centrala-docs DIR DATE\n";
    return 64;
  }
  try {
    const fs::path dir = argv[1];
    const docs::Build build{CENTRALA_VERSION, argv[2], CENTRALA_SYSCONFDIR, CENTRALA_LIBDIR};
    docs::CommandDoc centrala;
    cli::WithDefinition([&](CLI::App& app) { centrala = docs::Describe(app); });
    docs::CommandDoc simulator;
    sim::WithDefinition([&](CLI::App& app) { simulator = docs::Describe(app); });
    Write(dir / "man/centrala.1", docs::HostPage(centrala, build));
    Write(dir / "man/centrala-sim.1", docs::SimulatorPage(simulator, build));
    Write(dir / "man/centrala.conf.5", docs::ConfigurationPage(centrala, build));
    Write(dir / "completion/centrala", docs::BashCompletion(centrala));
    Write(dir / "completion/centrala-sim", docs::BashCompletion(simulator));
    Write(dir / "conf/centrala.conf", docs::ExampleConfiguration(centrala, build));
  } catch (const std::exception& e) {
    std::cerr << "centrala-docs: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
