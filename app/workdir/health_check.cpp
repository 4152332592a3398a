// centrala check: the worst state among the collector, the line, the store and the set-aside calls.
#include "workdir/health_check.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/escaped_text.h"
#include "base/settings.h"
#include "store/store.h"

namespace workdir {
namespace {

constexpr const char* kStates[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
constexpr int kBusyTimeoutMs = 5000;

// The one line holds no line end and no "|" but the one before the perfdata.
std::string Plain(const std::string& text) {
  std::string plain = app::EscapedText(text);
  std::replace(plain.begin(), plain.end(), '|', '/');
  return plain;
}

std::string Line(int code, const std::string& text, const std::string& perfdata) {
  std::string line = std::string("CENTRALA ") + kStates[code] + " - " + Plain(text);
  if (!perfdata.empty()) line += " | " + perfdata;
  return line;
}

std::string Limit(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : ""; }

// The reasons of the worst state seen, joined; the better states' are left out.
struct Findings {
  int code = kCheckOk;
  std::vector<std::string> reasons;
  void Add(int state, const std::string& reason) {
    if (state > code) {
      code = state;
      reasons.clear();
    }
    if (state == code) reasons.push_back(reason);
  }
  std::string Text() const {
    std::string text;
    for (const std::string& reason : reasons) text += (text.empty() ? "" : "; ") + reason;
    return text;
  }
};

}  // namespace

Verdict UnknownVerdict(const std::string& why) { return {kCheckUnknown, Line(kCheckUnknown, why, "")}; }

Verdict Judge(const CollectorView& view, const CheckLimits& limits, std::int64_t now,
              const std::optional<DatabaseLook>& database) {
  if (view.holder.state == LockHolder::State::kCannotTell) return UnknownVerdict(view.holder.why);
  if (!view.Runs()) {
    std::string text = "no collector runs";
    if (view.live && view.live->stopped != 0) text += "; the last run ended " + LocalTime(view.live->stopped);
    return {kCheckCritical, Line(kCheckCritical, text, "")};
  }
  const std::string who = "collector PID " + std::to_string(view.holder.pid);
  if (!view.LiveIsCurrent()) {
    return UnknownVerdict(who + " runs but has no live status of its own yet" +
                          (view.liveError.empty() ? std::string() : ": " + view.liveError));
  }
  const LiveStatus& live = *view.live;
  const std::int64_t silent = SilentFor(live, now);
  Findings found;
  if (!live.store.working) {
    found.Add(kCheckCritical, "store failing since " + LocalTime(live.store.failingSince) + ": " + live.store.cause);
  }
  if (database && !database->ok) found.Add(kCheckCritical, "database: " + database->error);
  const std::string silence = "line silent for " + Ago(silent);
  if (limits.silenceCritical && silent >= *limits.silenceCritical) {
    found.Add(kCheckCritical, silence + " (critical at " + settings::DescribeDuration(*limits.silenceCritical) + ")");
  } else if (limits.silenceWarning && silent >= *limits.silenceWarning) {
    found.Add(kCheckWarning, silence + " (warning at " + settings::DescribeDuration(*limits.silenceWarning) + ")");
  }
  if (live.packetErr > 0) found.Add(kCheckWarning, std::to_string(live.packetErr) + " calls given up in PACKET.ERR");
  if (limits.setasideWarning && live.packetBad >= *limits.setasideWarning) {
    found.Add(kCheckWarning, std::to_string(live.packetBad) + " calls with an impossible date in PACKET.BAD");
  }
  if (now - live.written >= kStaleSeconds) {
    found.Add(kCheckWarning, "live status not written for " + Ago(now - live.written));
  }
  if (found.code == kCheckOk) {
    std::string text = who + " runs since " + LocalTime(live.started) + ", ";
    text += live.lastByte ? "last byte " + Ago(silent) + " ago" : "no byte for " + Ago(silent);
    text += ", store working";
    if (live.retryList > 0) text += ", " + std::to_string(live.retryList) + " calls in the retry list";
    found.reasons.push_back(text);
  }
  std::string perfdata = "silence=" + std::to_string(silent) + "s;" + Limit(limits.silenceWarning) + ";" +
                         Limit(limits.silenceCritical) + ";0;";
  perfdata += " retry_list=" + std::to_string(live.retryList) + ";;;0;";
  perfdata += " packet_err=" + std::to_string(live.packetErr) + ";1;;0;";
  perfdata += " packet_bad=" + std::to_string(live.packetBad) + ";" +
              (limits.setasideWarning ? std::to_string(*limits.setasideWarning) : std::string()) + ";;0;";
  if (live.journalUnworked) perfdata += " journal_unworked=" + std::to_string(*live.journalUnworked) + "B;;;0;";
  perfdata += " store_up=" + std::to_string(live.store.working ? 1 : 0) + ";;;0;1";
  if (database && database->ok) perfdata += " calls_stored=" + std::to_string(database->calls) + "c;;;0;";
  return {found.code, Line(found.code, found.Text(), perfdata)};
}

int RunCheck(const std::string& workdir, const std::string& database, const std::string& site,
             const CheckLimits& limits, std::ostream& out) {
  Verdict verdict;
  if (DIR* directory = ::opendir(workdir.c_str()); directory == nullptr) {
    verdict = UnknownVerdict("work directory " + workdir + ": " + std::strerror(errno));
  } else {
    ::closedir(directory);
    std::optional<DatabaseLook> look;
    if (!database.empty()) {
      look.emplace();
      auto opened = store::Database::OpenExisting(database, kBusyTimeoutMs, site);
      if (!opened) {
        look->error = opened.failure().message;
      } else if (const app::Result<std::int64_t> calls = (*opened)->CallCount(site); !calls) {
        look->error = calls.failure().message;
      } else {
        look->calls = *calls;
        look->ok = true;
      }
    }
    verdict = Judge(LookAtCollector(workdir), limits, static_cast<std::int64_t>(std::time(nullptr)), look);
  }
  out << verdict.line << '\n';
  return verdict.code;
}

}  // namespace workdir
