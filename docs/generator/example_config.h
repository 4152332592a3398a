// The example configuration file, /etc/centrala/centrala.conf as installed: a [run] section with
// every option of centrala run as a key, commented out, above it its description; and the tariff of
// [report]. A key shows its default as its value; where the default is worked out at run time, as
// its description says, the value is an example of the form it takes. Removing the "#" before a key
// sets it: a comment line starts "# ", a commented-out key "#" and its name.
#ifndef CENTRALA_DOCS_EXAMPLE_CONFIG_H
#define CENTRALA_DOCS_EXAMPLE_CONFIG_H

#include <string>
#include <vector>

#include "command_model.h"
#include "pages.h"

namespace docs {

// A key as the example file and centrala.conf(5) show it.
struct ExampleKey {
  const OptionDoc* option;
  std::string value;  // in TOML: a string quoted, a whole number or true/false bare
  bool isDefault;     // value is the default, not an example
};

// The keys of the section of the subcommand at path, in the definition's order; --help is left out.
// A key with neither a default nor an example here is a std::logic_error: a new option must say
// what it is set to.
std::vector<ExampleKey> ExampleKeys(const CommandDoc& centrala, const std::vector<std::string>& path,
                                    const Build& build);

std::string ExampleConfiguration(const CommandDoc& centrala, const Build& build);

// The [report] keys of the example file: the tariff, the same for every report.
inline const std::vector<std::string> kTariffKeys = {"--price-per-pulse", "--currency"};

}  // namespace docs

#endif
