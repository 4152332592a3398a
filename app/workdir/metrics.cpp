// The metrics in Prometheus's text format, written to a file by a rename or printed.
#include "workdir/metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/workdir_files.h"
#include "ingest/record_files.h"

namespace workdir {
namespace {

struct Family {
  std::string text;
  void Head(const char* name, const char* type, const char* help) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void Sample(const std::string& name, std::int64_t value) { text += name + " " + std::to_string(value) + "\n"; }
};

// A label's value as the format quotes it.
std::string Label(const std::string& value) {
  std::string quoted;
  for (const char c : value) {
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted += c;
  }
  return quoted;
}

}  // namespace

std::string MetricsText(const LiveStatus* live, bool up) {
  Family m;
  m.Head("centrala_up", "gauge", "1 while a collector runs in the work directory, else 0.");
  m.Sample("centrala_up", up ? 1 : 0);
  m.Head("centrala_start_time_seconds", "gauge", "When the collector's run began, in Unix seconds.");
  if (live != nullptr) m.Sample("centrala_start_time_seconds", live->started);
  m.Head("centrala_line_last_byte_timestamp_seconds", "gauge",
         "When the line to the exchange last sent a byte, in Unix seconds; no sample before the run's first byte.");
  if (live != nullptr && live->lastByte) m.Sample("centrala_line_last_byte_timestamp_seconds", *live->lastByte);
  m.Head("centrala_lines_total", "counter",
         "Lines read from the exchange by what became of them, since counting began in the work directory.");
  if (live != nullptr) {
    for (const auto& [outcome, count] : live->lines) {
      m.Sample("centrala_lines_total{outcome=\"" + Label(outcome) + "\"}", count);
    }
  }
  m.Head("centrala_retry_list_calls", "gauge", "Calls waiting in the retry list PACKET.LST.");
  if (live != nullptr) m.Sample("centrala_retry_list_calls", static_cast<std::int64_t>(live->retryList));
  m.Head("centrala_setaside_calls", "gauge",
         "Calls set aside: given up (PACKET.ERR) or with an impossible date (PACKET.BAD).");
  if (live != nullptr) {
    m.Sample("centrala_setaside_calls{file=\"PACKET.ERR\"}", static_cast<std::int64_t>(live->packetErr));
    m.Sample("centrala_setaside_calls{file=\"PACKET.BAD\"}", static_cast<std::int64_t>(live->packetBad));
  }
  m.Head("centrala_journal_unworked_bytes", "gauge", "Bytes of the line's journal not yet worked off.");
  if (live != nullptr && live->journalUnworked) {
    m.Sample("centrala_journal_unworked_bytes", static_cast<std::int64_t>(*live->journalUnworked));
  }
  m.Head("centrala_store_up", "gauge", "1 while the store takes calls and requests, 0 while it fails.");
  if (live != nullptr) m.Sample("centrala_store_up", live->store.working ? 1 : 0);
  m.Head("centrala_requests", "gauge", "Requests of command mode by state.");
  if (live != nullptr) {
    for (const auto& [state, count] : live->requests) {
      m.Sample("centrala_requests{state=\"" + Label(state) + "\"}", count);
    }
  }
  m.Head("centrala_live_status_timestamp_seconds", "gauge",
         "When the collector last wrote its live status, in Unix seconds.");
  if (live != nullptr) m.Sample("centrala_live_status_timestamp_seconds", live->written);
  return m.text;
}

bool WriteMetricsFile(const std::string& path, const std::string& text, std::string* error) {
  const std::string temporary = path + ".tmp";
  ::unlink(temporary.c_str());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0 && ::fchmod(fd, 0644) != 0) {  // readable by the exporter's user, whatever the umask
    const int failure = errno;
    ::close(fd);
    fd = -1;
    errno = failure;
  }
  return workdirfiles::FinishReplacing(fd, temporary, path, text, false, error);
}

app::Outcome PrintMetrics(const std::string& workdir, std::ostream& out) {
  if (app::Outcome missing = recordfiles::RequireWorkdir(workdir)) return missing;
  const CollectorView view = LookAtCollector(workdir);
  if (view.holder.state == LockHolder::State::kCannotTell) return app::Failure::Io(view.holder.why);
  if (!view.live && !view.liveError.empty()) return app::Failure::Io(view.liveError);
  out << MetricsText(view.live ? &*view.live : nullptr, view.LiveIsCurrent());
  return std::nullopt;
}

}  // namespace workdir
