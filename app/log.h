// The log: the module's Windows-1250 texts as UTF-8 and the host's own messages, each line with
// its local date and time, on standard error and optionally appended to a file. When standard error
// is journald's stream, its lines start with a priority prefix such as "<6>" instead of the date and
// time, which journald records itself; the file's copy keeps them, since journald never sees it.
#ifndef CENTRALA_APP_LOG_H
#define CENTRALA_APP_LOG_H

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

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

class Log {
 public:
  // journal: out is journald's stream (priority prefixes, no date and time); copy: a file that
  // receives every line too, always with its date and time (may be null).
  explicit Log(bool journal, std::FILE* copy = nullptr, std::FILE* out = stderr)
      : journal_(journal), copy_(copy), out_(out) {}

  // One of the host's own messages, in UTF-8, stamped now.
  void Host(Severity severity, std::string_view text);
  // One of the module's messages, in Windows-1250, stamped with the module's time of the event.
  void Module(const COleDateTime& when, const char* cp1250);
  // A line kept at the foot of a terminal, below the log (a replay's progress): each log line is
  // written over it and it is drawn again under that. Empty text removes it. Standard error only,
  // never the copy; for a standard error that is a terminal.
  void SetStatusLine(std::string text);

 private:
  void Write(Severity severity, const std::string& stamp, std::string_view text);

  bool journal_;
  std::FILE* copy_;
  std::string status_;  // the status line shown, empty for none
  std::FILE* out_;
  std::mutex mutex_;  // the module's thread and the main thread both log
};

}  // namespace logging

#endif
