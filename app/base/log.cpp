// The log's lines: the module's texts as UTF-8 and the host's own, dated, to standard error and a file.
#include "base/log.h"

#include <errno.h>
#include <iconv.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>

#include "callrecords/messages.h"
#include "platform/cp1250.h"

namespace logging {

namespace {

// Back to the start of the terminal's line and erased to its end.
constexpr const char* kEraseLine = "\r\033[K";

// One descriptor per thread for the thread's life: opening one costs more than a line's conversion.
struct Converter {
  Converter() : cd(::iconv_open("UTF-8", "CP1250")) {}
  ~Converter() {
    if (Valid()) ::iconv_close(cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Valid() const { return cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t cd;
};

}  // namespace

std::string Utf8FromCp1250(std::string_view text) {
  thread_local Converter converter;
  if (!converter.Valid()) return platform::Utf8FromCp1250(text);  // no gconv module
  iconv_t cd = converter.cd;
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // from the initial state, whatever came before
  std::string out;
  out.reserve(text.size() * 2);
  char* in = const_cast<char*>(text.data());  // iconv's signature; the input is not written
  std::size_t inLeft = text.size();
  char buffer[256];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t done = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (done != static_cast<std::size_t>(-1)) continue;
    if (error == E2BIG) continue;
    // EILSEQ or EINVAL: a byte the code page does not define. Mark it and go on after it.
    out.append("\xEF\xBF\xBD");
    ++in;
    --inLeft;
  }
  return out;
}

std::string IsoTimestamp(const COleDateTime& when) {
  if (when.GetStatus() != COleDateTime::valid) return "(invalid date)";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", when.GetYear(), when.GetMonth(), when.GetDay(),
                when.GetHour(), when.GetMinute(), when.GetSecond());
  return text;
}

std::string LocalTimestampNow() {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void Log::SetStatusLine(std::string text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  status_ = std::move(text);
  std::fputs(kEraseLine, out_);
  std::fputs(status_.c_str(), out_);
  std::fflush(out_);
}

bool WritesToJournal(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char rest = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  return static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
}

std::string KindOf(std::string_view text) {
  std::string kind;
  kind.reserve(text.size());
  bool inNumber = false;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit) {
      kind += c;
    } else if (!inNumber) {
      kind += '#';
    }
    inNumber = digit;
  }
  return kind;
}

bool IsCallText(const char* cp1250) {
  if (cp1250 == nullptr) return false;
  // Received (charged, without pulses, with a wrong date), sent again, and not written to a file:
  // how the module's texts begin.
  static constexpr std::string_view kCallTexts[] = {callrecords::messages::kReceivedLead.c_str(),
                                                    callrecords::messages::kResentLead.c_str(),
                                                    callrecords::messages::kNotKeptLead.c_str()};
  const std::string_view text(cp1250);
  return std::any_of(std::begin(kCallTexts), std::end(kCallTexts),
                     [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; });
}

Log::Log(bool journal, std::FILE* copy, std::FILE* out, MonotonicMs nowMs)
    : journal_(journal), copy_(copy), out_(out), nowMs_(std::move(nowMs)) {
  if (!nowMs_) {
    nowMs_ = [] {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    };
  }
}

Log::~Log() {
  const std::lock_guard<std::mutex> lock(mutex_);
  TellHeld(nowMs_(), true);
}

void Log::Host(Severity severity, std::string_view text) { Write(severity, LocalTimestampNow(), text, true); }

void Log::Module(const COleDateTime& when, const char* cp1250) {
  Write(Severity::kInfo, IsoTimestamp(when), Utf8FromCp1250(cp1250 == nullptr ? "" : cp1250), !IsCallText(cp1250));
}

void Log::Tick() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (nextWindowEndMs_ < 0) return;
  const std::int64_t now = nowMs_();
  if (now >= nextWindowEndMs_) TellHeld(now, false);
}

bool Log::Admit(Severity severity, std::string_view text) {
  std::string kind = KindOf(text);
  const auto found = held_.find(kind);
  if (found == held_.end()) {
    if (held_.size() >= kKindsTracked) return true;  // a text of ever new kinds is no flood of one
    const std::int64_t windowEnd = nowMs_() + kLimitWindowMs;
    held_.emplace(std::move(kind), Held{windowEnd, 1, 0, severity, {}, 0});
    if (nextWindowEndMs_ < 0 || windowEnd < nextWindowEndMs_) nextWindowEndMs_ = windowEnd;
    return true;
  }
  Held& held = found->second;
  if (held.shown < kShownPerMinute) {
    ++held.shown;
    return true;
  }
  if (held.count == 0) held.order = nextOrder_++;
  ++held.count;
  held.severity = severity;
  held.last = text;
  holding_ = true;
  return false;
}

void Log::TellHeld(std::int64_t nowMs, bool all) {
  if (holding_) {
    std::vector<Held*> due;
    for (auto& [kind, held] : held_) {
      if (held.count > 0 && (all || nowMs >= held.windowEndMs)) due.push_back(&held);
    }
    std::sort(due.begin(), due.end(), [](const Held* a, const Held* b) { return a->order < b->order; });
    const std::string stamp = LocalTimestampNow();
    for (Held* held : due) {
      WriteLocked(held->severity, stamp, std::to_string(held->count) + " more like this: " + held->last);
      held->count = 0;
      held->last.clear();
    }
  }
  holding_ = false;
  nextWindowEndMs_ = -1;
  for (auto at = held_.begin(); at != held_.end();) {
    if (nowMs >= at->second.windowEndMs) {
      at = held_.erase(at);
      continue;
    }
    holding_ = holding_ || at->second.count > 0;
    if (nextWindowEndMs_ < 0 || at->second.windowEndMs < nextWindowEndMs_) nextWindowEndMs_ = at->second.windowEndMs;
    ++at;
  }
}

void Log::Write(Severity severity, const std::string& stamp, std::string_view text, bool limited) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (nextWindowEndMs_ >= 0) {
    const std::int64_t now = nowMs_();
    if (now >= nextWindowEndMs_) TellHeld(now, false);
  }
  if (limited && !Admit(severity, text)) return;
  // What was held back came before this line: told first, so the log keeps its order.
  if (holding_) TellHeld(nowMs_(), true);
  WriteLocked(severity, stamp, text);
}

void Log::WriteLocked(Severity severity, const std::string& stamp, std::string_view text) {
  // On journald's stream a line has its priority and no time of its own; the copy keeps its time.
  std::string stamped;
  if (!journal_ || copy_ != nullptr) {
    stamped = stamp;
    stamped += ' ';
    stamped += text;
    stamped += '\n';
  }
  const std::string prefixed =
      journal_ ? "<" + std::to_string(static_cast<int>(severity)) + ">" + std::string(text) + "\n" : std::string();
  const std::string& line = journal_ ? prefixed : stamped;
  if (!status_.empty()) std::fputs(kEraseLine, out_);
  std::fwrite(line.data(), 1, line.size(), out_);
  if (!status_.empty()) std::fputs(status_.c_str(), out_);
  std::fflush(out_);
  if (copy_ != nullptr) {
    std::fwrite(stamped.data(), 1, stamped.size(), copy_);
    std::fflush(copy_);
  }
}

}  // namespace logging
