// report's --output-dir, --mail-to and --sendmail, and their checks.
#include "cli/report_delivery_options.h"

#include <CLI/CLI.hpp>

#include <string_view>

#include "reports/report_mail.h"

namespace cli {
namespace {

bool Typed(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == name || (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=')) {
      return true;
    }
  }
  return false;
}

}  // namespace

void AddDeliveryOptions(CLI::App* report, DeliveryOptions& o) {
  report
      ->add_option("--output-dir", o.outputDir,
                   "Write the report of --month or --last-month into DIR as three files, "
                   "centrala-report[-SITE]-YYYY-MM.html, .xlsx and .csv, instead of printing it (not with --csv, "
                   "--json, --html or --xlsx)")
      ->type_name("DIR");
  report
      ->add_option("--mail-to", o.mailTo,
                   "Mail the files of --output-dir to this address, name@example.org (may be given more than once)")
      ->type_name("ADDRESS");
  o.sendmail = reports::kDefaultSendmail;
  report
      ->add_option("--sendmail", o.sendmail,
                   "The program that takes the mail of --mail-to, as sendmail -i -- ADDRESS...")
      ->type_name("PROGRAM")
      ->capture_default_str();
}

std::optional<std::pair<std::string, std::string>> CompleteDelivery(const CLI::App& report, const DeliveryOptions& o,
                                                                    const std::string& month, bool lastMonth,
                                                                    reports::Delivery& delivery) {
  std::vector<std::string> mailTo;
  for (const std::string& address : o.mailTo) {
    if (!address.empty()) mailTo.push_back(address);
  }
  if (o.outputDir.empty()) {
    if (!mailTo.empty()) {
      return std::make_pair("--mail-to", "--mail-to: mails the files of --output-dir; give that too");
    }
    return std::nullopt;
  }
  // Checked here rather than by CLI11's excludes, which would add the option to their help too.
  for (const char* printed : {"--csv", "--json", "--html", "--xlsx"}) {
    if (report.get_option(printed)->count() > 0) {
      return std::make_pair("--output-dir",
                            std::string("--output-dir: writes the files itself; leave ") + printed + " out");
    }
  }
  if (month.empty() && !lastMonth) {
    return std::make_pair("--output-dir",
                          "--output-dir: the files are named by their month; give --month or --last-month too");
  }
  for (const std::string& address : mailTo) {
    if (const std::string problem = reports::MailAddressProblem(address); !problem.empty()) {
      return std::make_pair(
          "--mail-to", "--mail-to: \"" + address + "\" is not an address of the form name@example.org: " + problem);
    }
  }
  if (o.sendmail.empty() || o.sendmail.front() != '/') {
    return std::make_pair("--sendmail", "--sendmail: \"" + o.sendmail + "\" is not an absolute path");
  }
  delivery = {o.outputDir, std::move(mailTo), o.sendmail};
  return std::nullopt;
}

std::optional<app::Failure> DeliveryNotConfigured(const CLI::ParseError& e, int argc, char** argv,
                                                  const std::string& configFile) {
  if (dynamic_cast<const CLI::RequiredError*>(&e) == nullptr || configFile.empty() || argc < 2 ||
      std::string_view(argv[1]) != "report" || !Typed(argc, argv, "--output-dir")) {
    return std::nullopt;
  }
  const std::string_view what = e.what();
  if (what.starts_with("--db is required") && !Typed(argc, argv, "--db")) {
    return app::Failure::InConfigFileAt(configFile, "report.db",
                                        "not set: set it to the collector's database (its file, as "
                                        "\"/var/lib/centrala/centrala.db\", or its postgresql:// URI)");
  }
  if (what.starts_with("--by is required") && !Typed(argc, argv, "--by")) {
    return app::Failure::InConfigFileAt(configFile, "report.by",
                                        "not set: set it to what the report adds up by (extension, day, month, "
                                        "number or site)");
  }
  return std::nullopt;
}

}  // namespace cli
