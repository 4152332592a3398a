// The log: the module's Windows-1250 texts as UTF-8 and the host's own messages, each line with
// its local date and time, on standard error and optionally appended to a file. When standard error
// is journald's stream, its lines start with a priority prefix such as "<6>" instead of the date and
// time, which journald records itself; the file's copy keeps them, since journald never sees it.
//
// A flood (garbage on a fast line: one "too short" message per rejected line) is held back by
// kind: of one kind, the first kShownPerMinute lines in a minute are written, the rest counted and
// told as one line "N more like this: <the last of them>" when that minute ends, or sooner, just
// before the next line of another kind is written, so the log keeps its order. A kind is the text
// with each run of digits taken as one number: the module's message template and the host's own
// messages, whatever values they carry. A call's own texts (received, sent again, not written to a
// file) are never held back: they are the calls' record, and the last holds a call's only copy.
#ifndef CENTRALA_APP_BASE_LOG_H
#define CENTRALA_APP_BASE_LOG_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ole_date_time.h"

namespace logging {

// Windows-1250 to UTF-8 through glibc's iconv. The five bytes the code page leaves undefined
// (0x81, 0x83, 0x88, 0x90, 0x98) become U+FFFD, and the conversion goes on after them.
std::string Utf8FromCp1250(std::string_view text);

enum class Severity { kError = 3, kWarning = 4, kInfo = 6 };

// "YYYY-MM-DD HH:MM:SS" of a valid date-time; "(invalid date)" for an invalid one.
std::string IsoTimestamp(const COleDateTime& when);
// The same text for local time now.
std::string LocalTimestampNow();

// Whether fd is the stream systemd connected to journald: JOURNAL_STREAM names that stream's device
// and inode, "DEV:INO" in decimal as fstat gives them. A program started from a service with its
// standard error sent elsewhere inherits the variable, but fd is then another file.
bool WritesToJournal(int fd);

inline constexpr int kShownPerMinute = 5;         // lines of one kind written in a minute
inline constexpr std::int64_t kLimitWindowMs = 60000;
inline constexpr std::size_t kKindsTracked = 256;  // kinds counted at once; more are written whole

// The kind of a text: the text with each run of ASCII digits replaced by "#".
std::string KindOf(std::string_view text);
// Whether a module text (Windows-1250) is one of a call's own, never held back.
bool IsCallText(const char* cp1250);

// A monotonic clock in milliseconds; the log's own (CLOCK_MONOTONIC) unless a test gives one.
using MonotonicMs = std::function<std::int64_t()>;

class Log {
 public:
  // journal: out is journald's stream (priority prefixes, no date and time); copy: a file that
  // receives every line too, always with its date and time (may be null).
  explicit Log(bool journal, std::FILE* copy = nullptr, std::FILE* out = stderr, MonotonicMs nowMs = {});
  ~Log();  // tells what is still held back
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // One of the host's own messages, in UTF-8, stamped now.
  void Host(Severity severity, std::string_view text);
  // One of the module's messages, in Windows-1250, stamped with the module's time of the event.
  void Module(const COleDateTime& when, const char* cp1250);
  // A line kept at the foot of a terminal, below the log (a replay's progress): each log line is
  // written over it and it is drawn again under that. Empty text removes it. Standard error only,
  // never the copy; for a standard error that is a terminal.
  void SetStatusLine(std::string text);
  // Tells the kinds whose minute has ended what was held back of them. Cheap when none has: the
  // host calls it after every pass of the module, so a flood that stops is told within a pass.
  void Tick();

 private:
  // One kind within its minute.
  struct Held {
    std::int64_t windowEndMs;  // its minute ends here
    int shown;                 // lines written in it
    std::int64_t count;        // lines held back and not yet told
    Severity severity;         // of the last held back
    std::string last;          // the last held back, UTF-8
    std::uint64_t order;       // when the first of count was held back, to tell them in order
  };

  // With mutex_ held: whether the line may be written now; false when it is counted instead.
  bool Admit(Severity severity, std::string_view text);
  // With mutex_ held: tells the kinds that hold lines back, those whose minute ended by nowMs, or
  // all of them when all is set; forgets the kinds whose minute has ended.
  void TellHeld(std::int64_t nowMs, bool all);
  void WriteLocked(Severity severity, const std::string& stamp, std::string_view text);
  void Write(Severity severity, const std::string& stamp, std::string_view text, bool limited);

  bool journal_;
  std::FILE* copy_;
  std::string status_;  // the status line shown, empty for none
  std::FILE* out_;
  MonotonicMs nowMs_;
  std::map<std::string, Held> held_;    // by kind
  std::int64_t nextWindowEndMs_ = -1;   // the earliest windowEndMs of held_, -1 when it is empty
  std::uint64_t nextOrder_ = 0;
  bool holding_ = false;                // some kind holds lines back
  std::mutex mutex_;  // the module's thread and the main thread both log
};

}  // namespace logging

#endif
