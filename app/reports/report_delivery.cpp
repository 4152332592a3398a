// The month's three files written whole into the output directory, then mailed.
#include "reports/report_delivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "base/settings.h"
#include "base/small_file.h"
#include "reports/report_mail.h"
#include "reports/reports.h"

namespace reports {
namespace {

// One of the month's files: its extension, its media type, and what the mail calls it.
struct FileKind {
  const char* extension;
  const char* contentType;
  const char* about;
};
constexpr FileKind kHtml{".html", "text/html; charset=utf-8", "the page, with a chart per day"};
constexpr FileKind kXlsx{".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                         "the Excel workbook"};
constexpr FileKind kCsv{".csv", "text/csv; charset=utf-8", "the table as CSV"};
constexpr const FileKind* kKinds[] = {&kHtml, &kXlsx, &kCsv};

std::string Temporary(const std::string& dir, const std::string& name) { return dir + "/." + name + ".tmp"; }

app::Outcome MakeDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) {
    return app::Failure::CantCreate("--output-dir: cannot make " + dir + ": " + std::strerror(errno));
  }
  struct stat status {};
  if (::stat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return app::Failure::CantCreate("--output-dir: " + dir + " is not a directory");
  }
  return std::nullopt;
}

// bytes as a new file at path (any file of that name goes first), on the disk before it returns.
app::Outcome WriteNewFile(const std::string& path, const std::string& bytes) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return app::Failure::CantCreate("--output-dir: cannot create " + path + ": " + std::strerror(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const int error = errno;
  const bool synced = written == bytes.size() && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !synced) {
    return app::Failure::Io("--output-dir: cannot write " + path + ": " + std::strerror(synced ? errno : error));
  }
  return std::nullopt;
}

// A file that another writer made, to the disk before its rename.
app::Outcome Sync(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!synced) return app::Failure::Io("--output-dir: cannot write " + path + ": " + std::strerror(error));
  return std::nullopt;
}

std::string MailText(const std::string& site, Month month, const std::string& dir, const std::string& stem) {
  std::string text = "The report of the calls of " + MonthText(month) +
                     (site.empty() ? std::string(", every site") : ", site " + site) + ", made by centrala.\n\n";
  for (const FileKind* kind : kKinds) {
    const std::string name = stem + kind->extension;
    text += "  " + name + std::string(stem.size() + 7 - name.size(), ' ') + kind->about + "\n";
  }
  text += "\nThe same files are in " + dir + " on " + settings::DefaultSite() + ".\n";
  return text;
}

}  // namespace

std::string MonthText(Month month) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d", month.year, month.month);
  return text;
}

std::string ReportFileStem(const std::string& site, Month month) {
  if (!site.empty() && settings::CheckSite(site)) return {};
  return "centrala-report-" + (site.empty() ? std::string() : site + "-") + MonthText(month);
}

app::Outcome DeliverReport(const std::string& database, const store::CallFilter& filter, store::GroupBy by,
                           const money::Tariff& tariff, const ReportLayout& layout, Month month,
                           const Delivery& delivery, std::ostream& out) {
  const std::string stem = ReportFileStem(filter.site, month);
  if (stem.empty()) return app::Failure::Usage("--site: \"" + filter.site + "\" cannot name a file");
  for (const std::string& address : delivery.mailTo) {
    if (const std::string problem = MailAddressProblem(address); !problem.empty()) {
      return app::Failure::Usage("--mail-to: \"" + address +
                                 "\" is not an address of the form name@example.org: " + problem);
    }
  }
  std::string dir = delivery.outputDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (app::Outcome failed = MakeDirectory(dir)) return failed;

  const std::string html = stem + kHtml.extension;
  const std::string xlsx = stem + kXlsx.extension;
  const std::string csv = stem + kCsv.extension;
  const auto removeTemporaries = [&] {
    for (const std::string& name : {html, xlsx, csv}) ::unlink(Temporary(dir, name).c_str());
  };
  std::ostringstream csvText;
  if (app::Outcome failed = PrintReport(database, filter, by, tariff, Format::kCsv, csvText, {}, {}, layout)) {
    return failed;
  }
  const auto written = [&]() -> app::Outcome {
    if (app::Outcome failed = WriteNewFile(Temporary(dir, csv), csvText.str())) return failed;
    for (const std::string& name : {html, xlsx}) ::unlink(Temporary(dir, name).c_str());
    std::ostringstream none;
    if (app::Outcome failed = PrintReport(database, filter, by, tariff, Format::kCsv, none, Temporary(dir, html),
                                          Temporary(dir, xlsx), layout)) {
      return failed;
    }
    if (app::Outcome failed = Sync(Temporary(dir, html))) return failed;
    for (const std::string& name : {html, xlsx, csv}) {
      if (::rename(Temporary(dir, name).c_str(), (dir + "/" + name).c_str()) != 0) {
        return app::Failure::Io("--output-dir: cannot put " + dir + "/" + name + " in place: " + std::strerror(errno));
      }
    }
    return std::nullopt;
  }();
  if (written) {
    removeTemporaries();
    return written;
  }
  out << "report of " << MonthText(month) << " written to " << dir << "/" << stem << ".html, .xlsx and .csv\n";
  if (delivery.mailTo.empty()) return std::nullopt;

  ReportMail mail;
  mail.to = delivery.mailTo;
  mail.subject = "Centrala: report of " + MonthText(month) + (filter.site.empty() ? "" : ", site " + filter.site);
  mail.text = MailText(filter.site, month, dir, stem);
  mail.date = MailDate();
  for (const FileKind* kind : kKinds) {
    const std::string name = stem + kind->extension;
    smallfile::Contents contents = smallfile::Read(dir + "/" + name, std::size_t{1} << 30);
    if (contents.found != smallfile::Found::kRead) {
      return app::Failure::Io("--output-dir: cannot read " + dir + "/" + name + " back: " + contents.why);
    }
    mail.attachments.push_back({name, kind->contentType, std::move(contents.text)});
  }
  auto message = ComposeReportMail(mail);
  if (!message) return message.failure();
  if (app::Outcome failed = SendMail(delivery.sendmail, delivery.mailTo, *message)) {
    return app::Failure{failed->exitCode, failed->message + "; the report's files are in " + dir};
  }
  std::string to;
  for (const std::string& address : delivery.mailTo) to += (to.empty() ? "" : ", ") + address;
  out << "report of " << MonthText(month) << " mailed to " << to << "\n";
  return std::nullopt;
}

}  // namespace reports
