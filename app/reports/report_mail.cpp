// The message of the report's mail, and sendmail started without a shell to carry it.
#include "reports/report_mail.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/utf8.h"

namespace reports {
namespace {

bool IsLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Walks the labels between the dots and returns the first problem found, worded to follow "is not
// an address ...: " in the caller's message. An empty result means the domain is accepted.
std::string DomainProblem(std::string_view domain) {
  if (domain.empty()) return "it has no domain after the \"@\"";
  std::size_t start = 0;
  // The test is <= so that a trailing dot is noticed: for "a." start becomes 2, equal to the size,
  // and the empty label there is refused. After a last label that is not empty, start is size + 1
  // and the loop ends.
  while (start <= domain.size()) {
    std::size_t end = domain.find('.', start);
    if (end == std::string_view::npos) end = domain.size();
    const std::string_view label = domain.substr(start, end - start);
    if (label.empty() || label.size() > 63) return "a part of its domain is empty or longer than 63 characters";
    if (label.front() == '-' || label.back() == '-') return "a part of its domain begins or ends with \"-\"";
    for (const char c : label) {
      if (!IsLetterOrDigit(c) && c != '-') {
        return "its domain holds a character other than letters, digits, \"-\" and \".\"";
      }
    }
    start = end + 1;
  }
  return {};
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns each 3 bytes into 4 characters of 6 bits, without line breaks; HeaderText and Base64Lines
// both build on it.
std::string Base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The last group may have only 1 or 2 bytes; the missing ones count as zero bits.
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes fill n + 1 characters and "=" pads the rest. The single byte 0x4D makes the group
      // 0x4D0000, whose first two sixes of bits are 19 and 16, so the result is "TQ==".
      out += k <= n ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

bool IsPlainHeaderText(std::string_view text) {
  for (const char c : text) {
    // Bytes of non-ASCII text fail here whether char is signed (they are negative) or unsigned
    // (they are above 0x7E).
    if (c < 0x20 || c > 0x7E) return false;
  }
  // A text that looks like an encoded-word would be decoded by the reader: encode it too.
  return text.find("=?") == std::string_view::npos;
}

// The multipart boundary: "_" is no character of base64, and the one part of text is ours and
// checked not to hold it.
constexpr const char* kBoundary = "=_centrala_report_=";

}  // namespace

// Checks run from the whole to the parts: total length, exactly one "@", the local part, then the
// domain through DomainProblem. The first problem found is returned as a phrase for the caller's
// message.
std::string MailAddressProblem(std::string_view address) {
  if (address.size() > 254) return "it is longer than 254 characters";
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos) return "it has no \"@\"";
  if (address.find('@', at + 1) != std::string_view::npos) return "it has more than one \"@\"";
  const std::string_view local = address.substr(0, at);
  if (local.empty() || local.size() > 64) return "the part before the \"@\" is empty or longer than 64 characters";
  // A leading "-" could be taken for an option by a program given the address as an argument.
  if (local.front() == '-' || local.front() == '.') return "it begins with \"-\" or \".\"";
  for (const char c : local) {
    if (!IsLetterOrDigit(c) && std::strchr("._%+-", c) == nullptr) {
      return "the part before the \"@\" holds a character other than letters, digits and . _ % + -";
    }
  }
  return DomainProblem(address.substr(at + 1));
}

std::optional<std::string> HeaderText(std::string_view text) {
  // The whole text is validated before any of it is used. The encoding loop below relies on this:
  // there SequenceAt cannot return 0, so each step moves forward.
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = utf8::SequenceAt(text, i, code);
    if (length == 0 || utf8::IsControl(code)) return std::nullopt;
    i += length;
  }
  if (IsPlainHeaderText(text)) return std::string(text);
  // "=?UTF-8?B?" and "?=" take 12 of an encoded-word's 75 characters, leaving 63 for base64: 15
  // groups of 4, so at most 45 bytes of text in each word.
  constexpr std::size_t kBytesPerWord = 45;
  std::string encoded;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = start;
    // Adds whole characters while they fit in 45 bytes, so no character is split between two
    // words. Sixteen characters of 3 bytes are 48 bytes: fifteen fill the first word and the last
    // goes into a second. A character has at most 4 bytes, so each word takes at least one and the
    // outer loop ends.
    while (end < text.size()) {
      char32_t code = 0;
      const std::size_t length = utf8::SequenceAt(text, end, code);
      if (end + length - start > kBytesPerWord) break;
      end += length;
    }
    // The space makes the next line a continuation of the same header. Readers drop white space
    // between neighbouring encoded-words, so it does not show up in the subject.
    if (!encoded.empty()) encoded += "\n ";
    encoded += "=?UTF-8?B?" + Base64(text.substr(start, end - start)) + "?=";
    start = end;
  }
  return encoded;
}

std::string Base64Lines(std::string_view bytes) {
  const std::string flat = Base64(bytes);
  std::string lines;
  lines.reserve(flat.size() + flat.size() / 76 + 1);
  // The last line may be shorter but still ends in a line break: 57 bytes make one full line of
  // 76, 58 bytes make 80 characters in lines of 76 and 4. Empty input gives no lines.
  for (std::size_t i = 0; i < flat.size(); i += 76) lines += flat.substr(i, 76) + "\n";
  return lines;
}

// Validates as it builds and returns a usage failure at the first bad value; the message made so
// far is then dropped, so a caller gets a complete message or none.
app::Result<std::string> ComposeReportMail(const ReportMail& mail) {
  if (mail.to.empty()) return app::Failure::Usage("the report's mail has no recipient");
  std::string to;
  for (const std::string& address : mail.to) {
    if (const std::string problem = MailAddressProblem(address); !problem.empty()) {
      return app::Failure::Usage("--mail-to: \"" + address +
                                 "\" is not an address of the form name@example.org: " + problem);
    }
    // Each further address goes on a folded line of its own, which keeps a long list from becoming
    // one very long header line.
    to += (to.empty() ? "" : ",\n ") + address;
  }
  const std::optional<std::string> subject = HeaderText(mail.subject);
  if (!subject) return app::Failure::Usage("the report's mail: its subject holds a control character or is not UTF-8");
  // The text part is sent unencoded, so a boundary inside it could end the part early. The
  // attachments are base64 and cannot contain it.
  if (mail.text.find(kBoundary) != std::string::npos) {
    return app::Failure::Usage("the report's mail: its text holds the boundary of its parts");
  }
  // A single byte of 0x80 or more makes the part 8bit; the label must match, since the text goes
  // out as it is.
  bool asciiText = true;
  for (const char c : mail.text) asciiText = asciiText && static_cast<unsigned char>(c) < 0x80;

  std::string message;
  message += "To: " + to + "\n";
  message += "Subject: " + *subject + "\n";
  if (!mail.date.empty()) message += "Date: " + mail.date + "\n";
  message += "MIME-Version: 1.0\n";
  message += std::string("Content-Type: multipart/mixed; boundary=\"") + kBoundary + "\"\n";
  // This stands before the first boundary, where readers that know MIME ignore it.
  message += "\nThis is a message in MIME format; the report's files are attached.\n";
  message += std::string("\n--") + kBoundary + "\n";
  message += "Content-Type: text/plain; charset=utf-8\n";
  message += std::string("Content-Transfer-Encoding: ") + (asciiText ? "7bit" : "8bit") + "\n\n";
  message += mail.text;
  // Ends the last line of the text, so that the line break written ahead of the boundary does not
  // have to serve as its end.
  if (!mail.text.empty() && mail.text.back() != '\n') message += "\n";
  for (const Attachment& file : mail.attachments) {
    for (const char c : file.fileName) {
      // The name is placed between quotes in two headers, where a quote or backslash would change
      // where the value ends and a control character could break the line.
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
        return app::Failure::Usage("the report's mail: the file name \"" + file.fileName + "\" cannot be a header's");
      }
    }
    message += std::string("\n--") + kBoundary + "\n";
    message += "Content-Type: " + file.contentType + "; name=\"" + file.fileName + "\"\n";
    message += "Content-Disposition: attachment; filename=\"" + file.fileName + "\"\n";
    message += "Content-Transfer-Encoding: base64\n\n";
    message += Base64Lines(file.bytes);
  }
  // The two dashes after the boundary mark the end of the last part.
  message += std::string("\n--") + kBoundary + "--\n";
  return message;
}

std::string MailDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Names of days and months in English whatever the locale, as RFC 5322 has them.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_gmtoff is in seconds east of UTC, here turned into minutes. The sign is printed apart from
  // the absolute value: -12600 s is -210 minutes and gives -0330, and half an hour west keeps its
  // minus as -0030.
  const long offset = local.tm_gmtoff / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday], local.tm_mday,
                kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
  return text;
}

// Runs in a fixed order: check the input, start the program, write the message to its standard
// input, close the pipe, wait for the exit. It blocks until the program ends.
app::Outcome SendMail(const std::string& program, const std::vector<std::string>& recipients,
                      const std::string& message) {
  const std::string to = [&] {
    std::string all;
    for (const std::string& address : recipients) all += (all.empty() ? "" : ", ") + address;
    return all;
  }();
  const auto failed = [&](const std::string& what) {
    return app::Failure::Unavailable("the report's mail to " + to + " was not sent: " + what);
  };
  // posix_spawn does not search PATH, so a bare name would be looked up in the current directory.
  if (program.empty() || program.front() != '/') return failed("sendmail \"" + program + "\" is not an absolute path");
  // The addresses are checked here as well because they become arguments of a program, and this
  // function can be called without ComposeReportMail.
  for (const std::string& address : recipients) {
    if (const std::string problem = MailAddressProblem(address); !problem.empty()) {
      return app::Failure::Usage("--mail-to: \"" + address +
                                 "\" is not an address of the form name@example.org: " + problem);
    }
  }
  std::vector<std::string> args = {program, "-i", "--"};
  args.insert(args.end(), recipients.begin(), recipients.end());
  std::vector<char*> argv;
  // argv only points into the strings of args, so args must not change or go away before the
  // spawn. The same holds for envp and env.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // A small environment of our own: the program and its helpers find each other on the system's
  // directories, whatever PATH this process was given; HOME for a program that reads its settings there.
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  if (const char* home = std::getenv("HOME"); home != nullptr) env.push_back(std::string("HOME=") + home);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  // Close-on-exec keeps the write end out of the started program. If the program held a copy, it
  // would never see the end of its own input.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return failed(std::string("no pipe to sendmail: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made as standard input does not carry the close-on-exec flag, so it survives into the
  // program.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  // posix_spawn returns its error number instead of setting errno, hence strerror(spawned).
  if (spawned != 0) {
    ::close(pipeFds[1]);
    return failed(program + " cannot be run: " + std::strerror(spawned));
  }
  // A program that ends without reading all of it must not end us with SIGPIPE; its exit status
  // tells what happened.
  struct sigaction ignore {};
  struct sigaction previous {};
  // Ignored only after the spawn, because an ignored signal stays ignored across exec and the
  // program would inherit it. The setting is for the whole process, so the previous one is kept
  // and put back after writing.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  int writeError = 0;
  // A pipe may take only part of the message at a time, so each write continues where the last one
  // stopped, and one interrupted by a signal is repeated.
  for (std::size_t written = 0; written < message.size();) {
    const ssize_t n = ::write(pipeFds[1], message.data() + written, message.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is kept, not returned, because the child must still be waited for, or it would
      // remain as a zombie; its exit status may also explain more.
      writeError = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(pipeFds[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  // The write end must be closed before this wait: a program reading to the end of its input would
  // otherwise never finish, and both sides would hang.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return failed(program + ": cannot wait for it: " + std::strerror(errno));
  }
  if (WIFSIGNALED(status)) return failed(program + " was killed by signal " + std::to_string(WTERMSIG(status)));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return failed(program + " exited with status " + std::to_string(WEXITSTATUS(status)));
  }
  // Comes last, so a signal or a bad exit status is reported in preference to the broken pipe it
  // caused. A program that exits with 0 without reading everything still counts as a failure if a
  // write failed.
  if (writeError != 0) return failed(program + " did not take the whole message: " + std::strerror(writeError));
  return std::nullopt;
}

}  // namespace reports
