// WORKDIR/centrala.live written by a rename and read back, refused when not ours.
#include "workdir/live_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>

#include "base/workdir_files.h"

namespace workdir {
namespace {

constexpr std::string_view kHeader = "centrala live status 1";
constexpr std::size_t kMaxBytes = 64 * 1024;  // a live status is a few hundred bytes

// One line, whatever the store said: a line end or another control byte becomes a space.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return line;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// "key rest": the key and what follows its one space.
std::pair<std::string_view, std::string_view> Split(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  return {line.substr(0, space), line.substr(space + 1)};
}

}  // namespace

std::string LiveText(const LiveStatus& s) {
  std::string text = std::string(kHeader) + "\n";
  const auto add = [&](std::string_view key, const std::string& value) {
    text.append(key).append(" ").append(value).append("\n");
  };
  add("pid", std::to_string(s.pid));
  add("started", std::to_string(s.started));
  add("written", std::to_string(s.written));
  add("mode", s.mode);
  add("last-byte", s.lastByte ? std::to_string(*s.lastByte) : "none");
  if (s.journalUnworked) add("journal-unworked", std::to_string(*s.journalUnworked));
  add("store", s.store.working ? std::string("working")
                               : "failing " + std::to_string(s.store.failingSince) + " " + OneLine(s.store.cause));
  for (const auto& [key, count] : s.lines) add("lines", key + " " + std::to_string(count));
  add("retry-list", std::to_string(s.retryList));
  add("packet-err", std::to_string(s.packetErr));
  add("packet-bad", std::to_string(s.packetBad));
  for (const auto& [state, count] : s.requests) add("requests", state + " " + std::to_string(count));
  if (s.stopped != 0) add("stopped", std::to_string(s.stopped));
  return text;
}

std::optional<LiveStatus> ParseLive(std::string_view text, std::string* error) {
  LiveStatus s;
  bool sawPid = false;
  bool sawStarted = false;
  bool sawWritten = false;
  bool first = true;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      *error = "its last line is cut short";
      return std::nullopt;
    }
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ++number;
    if (first) {
      if (line != kHeader) {
        *error = "not a live status of centrala (its first line is not \"" + std::string(kHeader) + "\")";
        return std::nullopt;
      }
      first = false;
      continue;
    }
    const auto [key, value] = Split(line);
    bool good = true;
    if (key == "pid") {
      good = sawPid = ParseNumber(value, s.pid);
    } else if (key == "started") {
      good = sawStarted = ParseNumber(value, s.started);
    } else if (key == "written") {
      good = sawWritten = ParseNumber(value, s.written);
    } else if (key == "stopped") {
      good = ParseNumber(value, s.stopped);
    } else if (key == "mode") {
      s.mode = value;
      good = value == "records" || value == "commands";
    } else if (key == "last-byte") {
      std::int64_t at = 0;
      if (value != "none") {
        good = ParseNumber(value, at);
        s.lastByte = at;
      }
    } else if (key == "journal-unworked") {
      std::uint64_t bytes = 0;
      good = ParseNumber(value, bytes);
      s.journalUnworked = bytes;
    } else if (key == "store") {
      const auto [state, rest] = Split(value);
      if (state == "failing") {
        const auto [since, cause] = Split(rest);
        s.store.working = false;
        s.store.cause = cause;
        good = ParseNumber(since, s.store.failingSince);
      } else {
        good = value == "working";
      }
    } else if (key == "lines" || key == "requests") {
      const auto [name, count] = Split(value);
      std::int64_t n = 0;
      good = !name.empty() && ParseNumber(count, n);
      (key == "lines" ? s.lines : s.requests).emplace_back(std::string(name), n);
    } else if (key == "retry-list") {
      good = ParseNumber(value, s.retryList);
    } else if (key == "packet-err") {
      good = ParseNumber(value, s.packetErr);
    } else if (key == "packet-bad") {
      good = ParseNumber(value, s.packetBad);
    }  // a key of a later version is passed over
    if (!good) {
      *error = "line " + std::to_string(number) + " is not understood: " + std::string(line);
      return std::nullopt;
    }
  }
  if (first || !sawPid || !sawStarted || !sawWritten) {
    *error = first ? std::string("it is empty") : std::string("it lacks its pid, started or written line");
    return std::nullopt;
  }
  return s;
}

bool WriteLive(const LiveStatus& status, std::string* error) {
  const int fd = workdirfiles::CreateTemporary(kLiveTemporary);
  return workdirfiles::FinishReplacing(fd, kLiveTemporary, kLiveFile, LiveText(status), false, error);
}

std::optional<LiveStatus> ReadLive(const std::string& workdir, std::string* error) {
  error->clear();
  const std::string path = (std::filesystem::path(workdir) / kLiveFile).string();
  const int fd = workdirfiles::OpenFileAt(path, O_RDONLY);
  if (fd < 0) {
    if (errno != ENOENT) *error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  ssize_t got = 0;
  while (text.size() <= kMaxBytes && (got = ::read(fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  const int failure = errno;
  ::close(fd);
  if (got < 0 || text.size() > kMaxBytes) {
    *error = path + ": " + (got < 0 ? std::strerror(failure) : "too long for a live status");
    return std::nullopt;
  }
  std::string why;
  auto parsed = ParseLive(text, &why);
  if (!parsed) *error = path + ": " + why;
  return parsed;
}

std::string LocalTime(std::int64_t unixSeconds) {
  const std::time_t at = static_cast<std::time_t>(unixSeconds);
  std::tm parts{};
  char text[32] = "?";
  if (::localtime_r(&at, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

std::string Ago(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  struct Unit {
    std::int64_t size;
    const char* name;
  };
  constexpr Unit kUnits[] = {{86400, "d"}, {3600, "h"}, {60, "m"}, {1, "s"}};
  std::size_t first = 0;
  while (first + 1 < std::size(kUnits) && seconds < kUnits[first].size) ++first;
  std::string text = std::to_string(seconds / kUnits[first].size) + kUnits[first].name;
  if (first + 1 < std::size(kUnits)) {
    const Unit& next = kUnits[first + 1];
    const std::int64_t rest = seconds % kUnits[first].size / next.size;
    if (rest != 0) text += " " + std::to_string(rest) + next.name;
  }
  return text;
}

}  // namespace workdir
