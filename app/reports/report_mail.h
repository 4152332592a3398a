// The report's files by mail: a MIME message (RFC 2045, 2046) that carries them as attachments,
// handed to the system's sendmail program. The program is started with execve, never through a
// shell, with the fixed arguments "-i --" and then the recipients, each of which has passed
// MailAddressProblem; "-i" keeps a line of a single "." from ending the message early, "--" keeps an
// address from being read as an option. Every header value is made here: addresses of that strict
// form, texts of printable ASCII as they are and any other as RFC 2047 encoded-words; a text with a
// line break or another control character is refused, so no value can add a header of its own.
#ifndef CENTRALA_APP_REPORTS_REPORT_MAIL_H
#define CENTRALA_APP_REPORTS_REPORT_MAIL_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

namespace reports {

inline constexpr const char* kDefaultSendmail = "/usr/sbin/sendmail";

// Why address cannot be a recipient, empty when it can: LOCAL@DOMAIN, the local part of letters,
// digits and . _ % + - (not beginning with "-" or "."), the domain of labels of letters, digits and
// "-" (none beginning or ending with "-") joined by ".", at most 254 bytes in all. Anything else,
// quotes, comments, display names and spaces among them, is refused rather than interpreted.
std::string MailAddressProblem(std::string_view address);

// text as a header's unstructured value: printable ASCII and spaces as they are; otherwise the whole
// text as RFC 2047 encoded-words (=?UTF-8?B?...?=), each at most 75 characters and each holding
// whole UTF-8 characters, separated by a folding line break and a space. Nothing when text holds a
// control character (CR and LF among them) or bytes that are not UTF-8.
std::optional<std::string> HeaderText(std::string_view text);

// bytes in base64 (RFC 4648), in lines of 76 characters ending in "\n", as MIME carries a part.
std::string Base64Lines(std::string_view bytes);

// One attached file: its bytes, the name it is shown by and its media type.
struct Attachment {
  std::string fileName;     // a name of printable ASCII without quotes or backslashes
  std::string contentType;  // "text/html; charset=utf-8"
  std::string bytes;        // the file as written
};

// What the message says: to whom, about what, in plain words, with which files.
struct ReportMail {
  std::vector<std::string> to;  // each has passed MailAddressProblem
  std::string subject;          // any UTF-8 text without control characters
  std::string text;             // the first part, UTF-8, lines ending in "\n"
  std::vector<Attachment> attachments;
  std::string date;  // the Date header's value, RFC 5322 ("Wed, 01 Apr 2026 06:00:00 +0200")
};

// The whole message, lines ending in "\n" as sendmail takes them: the headers, then
// multipart/mixed of a text/plain part and one base64 part per attachment, each with its name in
// Content-Type and in Content-Disposition: attachment. 64 when an address or the subject is refused.
app::Result<std::string> ComposeReportMail(const ReportMail& mail);

// The date and time of now as the Date header gives it, in the machine's time zone.
std::string MailDate();

// Starts program (an absolute path) as "program -i -- RECIPIENT..." with message on its standard
// input and waits for it. 69 when it cannot be started (missing, not executable), when it exits
// with a status other than 0 or is killed; the message names the program and what happened.
app::Outcome SendMail(const std::string& program, const std::vector<std::string>& recipients,
                      const std::string& message);

}  // namespace reports

#endif
