#include "log.h"

#include <errno.h>
#include <iconv.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>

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

void Log::Host(Severity severity, std::string_view text) { Write(severity, LocalTimestampNow(), text); }

void Log::Module(const COleDateTime& when, const char* cp1250) {
  Write(Severity::kInfo, IsoTimestamp(when), Utf8FromCp1250(cp1250 == nullptr ? "" : cp1250));
}

void Log::Write(Severity severity, const std::string& stamp, std::string_view text) {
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
  const std::lock_guard<std::mutex> lock(mutex_);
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
