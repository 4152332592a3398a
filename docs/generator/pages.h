// The three manual pages: centrala(1) and centrala-sim(1) with every option of their command lines,
// and centrala.conf(5) with every key of the configuration file's sections. The option and key lists
// come from the programs' definitions; the prose around them (what the programs do, exit status,
// files, environment) is written here, and every option it names is looked up in the definitions.
#ifndef CENTRALA_DOCS_PAGES_H
#define CENTRALA_DOCS_PAGES_H

#include <string>

#include "command_model.h"

namespace docs {

struct Build {
  std::string version;     // "0.1.0"
  std::string date;        // of the pages, YYYY-MM-DD
  std::string sysconfdir;  // installed: "/etc"
  std::string libdir;      // installed: "/usr/lib/x86_64-linux-gnu"
};

std::string HostPage(const CommandDoc& centrala, const Build& build);
std::string SimulatorPage(const CommandDoc& simulator, const Build& build);
std::string ConfigurationPage(const CommandDoc& centrala, const Build& build);

}  // namespace docs

#endif
