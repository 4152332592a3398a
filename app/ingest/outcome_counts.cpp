// WORKDIR/centrala.counts read, added to and replaced, never ahead of the journal's position.
#include "ingest/outcome_counts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "base/log.h"
#include "base/workdir_files.h"
#include "ingest/recovery.h"

namespace outcomes {
namespace {

constexpr const char* kHeader = "centrala outcome counts 1";
constexpr std::size_t kMaxBytes = 64 * 1024;  // a counts file is a few hundred bytes

// Every count under its key in the file, in the file's order, and as centrala status names it.
struct Key {
  const char* name;
  std::int64_t Counts::*count;
  const char* label;
};
constexpr Key kKeys[] = {
    {"stored", &Counts::stored, "stored"},
    {"already-stored", &Counts::alreadyStored, "already stored (a line read again)"},
    {"not-charged", &Counts::notCharged, "not charged (no pulses)"},
    {"bad-date", &Counts::badDate, "bad date, set aside in PACKET.BAD"},
    {"too-short", &Counts::tooShort, "too short"},
    {"not-call-records", &Counts::notRecords, "not a call record"},
    {"queued", &Counts::queued, "queued in PACKET.LST"},
    {"given-up", &Counts::givenUp, "set aside in PACKET.ERR after the retries"},
    {"log-only", &Counts::logOnly, "kept only in the log"},
    {"requeued", &Counts::requeued, "requeued from PACKET.ERR"},
};

bool ParseCount(const std::string& text, std::int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

std::string Text(const Counts& counts) {
  std::string text = std::string(kHeader) + "\nsince " + counts.since + "\n";
  for (const Key& key : kKeys) text += std::string(key.name) + " " + std::to_string(counts.*key.count) + "\n";
  return text;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Counts Fresh() {
  Counts counts;
  counts.since = logging::LocalTimestampNow();
  return counts;
}

}  // namespace

Counts Plus(const Counts& base, const Tally& tally) {
  Counts sum = base;
  sum.stored += tally.stored;
  sum.alreadyStored += tally.alreadyStored;
  sum.notCharged += tally.notCharged;
  sum.badDate += tally.setAsideBadDate;
  sum.tooShort += tally.tooShort;
  sum.notRecords += std::max<std::int64_t>(tally.linesRead - tally.received - tally.tooShort, 0);
  sum.queued += tally.queued;
  sum.givenUp += tally.givenUp;
  sum.logOnly += tally.logOnly;
  return sum;
}

std::vector<std::pair<std::string, std::int64_t>> Listed(const Counts& counts) {
  std::vector<std::pair<std::string, std::int64_t>> listed;
  for (const Key& key : kKeys) listed.emplace_back(key.name, counts.*key.count);
  return listed;
}

std::optional<Counts> Read(const std::string& path, std::string* error) {
  error->clear();
  const int fd = workdirfiles::OpenFile(path.c_str(), O_RDONLY);
  if (fd < 0) {
    if (errno != ENOENT) *error = path + ": cannot be read: " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  ssize_t got = 0;
  while (text.size() <= kMaxBytes && (got = ::read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  if (got < 0 || text.size() > kMaxBytes) {
    *error =
        path + ": cannot be read" + (got < 0 ? std::string(": ") + std::strerror(errno) : std::string(": too long"));
    return std::nullopt;
  }
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) {
    *error = path + ": not a counts file of centrala (its first line is not \"" + kHeader + "\")";
    return std::nullopt;
  }
  Counts counts;
  bool since = false;
  for (int number = 2; std::getline(in, line); ++number) {
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (key == "since") {
      counts.since = value;
      since = true;
      continue;
    }
    // A key this centrala does not know (of a later one) is passed over.
    for (const Key& k : kKeys) {
      if (key == k.name && !ParseCount(value, counts.*k.count)) {
        *error = path + ": line " + std::to_string(number) + ": \"" + value + "\" is not a count";
        return std::nullopt;
      }
    }
  }
  if (!since || counts.since.empty()) {
    *error = path + ": it does not say since when it counts";
    return std::nullopt;
  }
  return counts;
}

bool Write(const std::string& path, const Counts& counts, std::string* error) {
  const std::string temporary = path + ".tmp";
  const int fd = workdirfiles::CreateTemporary(temporary.c_str());
  if (!workdirfiles::FinishReplacing(fd, temporary, path, Text(counts), true, error)) return false;
  // The new version is whole under the name; only its name may not be on the disk yet.
  const int directory = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return true;
}

bool AddRequeued(const std::string& path, std::int64_t more, std::string* error) {
  std::optional<Counts> counts = Read(path, error);
  if (!counts) {
    if (!error->empty()) return false;
    counts = Fresh();
  }
  counts->requeued += more;
  return Write(path, *counts, error);
}

std::string Describe(const std::string& path) {
  std::string error;
  const std::optional<Counts> counts = Read(path, &error);
  if (!counts) return "outcomes: " + (error.empty() ? "none counted yet in this work directory" : error) + "\n";
  std::string text = "outcomes since " + counts->since + ", over the runs in this work directory:\n";
  for (const Key& key : kKeys) {
    char line[96];
    std::snprintf(line, sizeof line, "  %-44s %lld\n", key.label, static_cast<long long>((*counts).*key.count));
    text += line;
  }
  return text;
}

Keeper::Keeper(logging::Log& log, recovery::Recovery* recovery, std::int64_t writeEveryMs)
    : log_(log), recovery_(recovery), writeEveryMs_(writeEveryMs) {
  std::string error;
  std::optional<Counts> read = Read(kFile, &error);
  if (read) {
    base_ = *read;
    written_ = base_;
    everWritten_ = true;
    return;
  }
  base_ = Fresh();
  if (error.empty()) return;
  const std::string aside = std::string(kFile) + ".bad";
  const bool moved = std::rename(kFile, aside.c_str()) == 0;
  log_.Host(logging::Severity::kWarning, "counts: " + error + (moved ? "; kept as " + aside : std::string()) +
                                             "; counting begins afresh");
}

void Keeper::PassEnded(const Tally& tally, std::int64_t nowMs) {
  if (everWritten_ && nowMs - lastWriteMs_ < writeEveryMs_) return;
  lastWriteMs_ = nowMs;
  const Counts now = Plus(base_, tally);
  if (everWritten_ && now == written_) return;
  WriteNow(now);
}

void Keeper::Save(const Tally& tally) {
  const Counts now = Plus(base_, tally);
  if (everWritten_ && now == written_) return;
  WriteNow(now);
}

void Keeper::WriteNow(const Counts& counts) {
  std::string error;
  const app::Outcome unsynced = recovery_ != nullptr ? recovery_->SyncPosition() : std::nullopt;
  if (unsynced) error = unsynced->message;
  const bool ok = !unsynced && Write(kFile, counts, &error);
  if (ok) {
    written_ = counts;
    everWritten_ = true;
    if (failing_) log_.Host(logging::Severity::kInfo, "counts: written again");
    failing_ = false;
  } else if (!failing_) {
    log_.Host(logging::Severity::kWarning,
              "counts: " + error + "; centrala status shows older outcome counts until they can be written");
    failing_ = true;
  }
}

}  // namespace outcomes
