// The command line of the report's delivery: report's --output-dir (the month's three files in a
// directory, app/reports/report_delivery.h), --mail-to (those files by mail) and --sendmail (the
// program that takes the mail). They are keys of [report] in the configuration file too; the
// monthly unit centrala-report@.service types --output-dir and --last-month, and the site's file
// gives db, by, mail-to and the rest.
#ifndef CENTRALA_APP_CLI_REPORT_DELIVERY_OPTIONS_H
#define CENTRALA_APP_CLI_REPORT_DELIVERY_OPTIONS_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "reports/report_delivery.h"

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace cli {

struct DeliveryOptions {
  std::string outputDir;            // --output-dir, as typed; empty: the report is printed
  std::vector<std::string> mailTo;  // --mail-to, one address each; empty values are dropped
  std::string sendmail;             // --sendmail
};

// report's options; its section of the configuration file takes them as keys too.
void AddDeliveryOptions(CLI::App* report, DeliveryOptions& o);

// The delivery from the options, when --output-dir is given; month, lastMonth: report's --month and
// --last-month, one of which names the files. --csv, --json, --html and --xlsx of report are
// refused with it. A refusal as {option, message} otherwise.
std::optional<std::pair<std::string, std::string>> CompleteDelivery(const CLI::App& report, const DeliveryOptions& o,
                                                                    const std::string& month, bool lastMonth,
                                                                    reports::Delivery& delivery);

// For a report with --output-dir typed (the monthly unit's) and a configuration file: --db or --by
// missing is the file's key not set, 78, named as the file's; nothing for any other parse error.
std::optional<app::Failure> DeliveryNotConfigured(const CLI::ParseError& e, int argc, char** argv,
                                                  const std::string& configFile);

}  // namespace cli

#endif
