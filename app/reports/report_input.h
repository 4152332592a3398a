// What the operator gives the reports, checked before any database is opened: the times of
// --from and --to, the texts of --extension, --number and an extension's name. And the texts the
// reports write for scripts: a string of --json (a cell of the terminal's table is app::TableText).
#ifndef CENTRALA_APP_REPORTS_REPORT_INPUT_H
#define CENTRALA_APP_REPORTS_REPORT_INPUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reports {

// Which end of a period a time is: a date alone is its first second at the start and its last
// second at the end, so --to 2026-03-01 takes in the whole of the first of March.
enum class End { kFrom, kTo };

// YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS (a space for the T too), a date that exists
// (2026-02-30 does not), as the store keeps start: YYYY-MM-DD HH:MM:SS. A time without seconds has
// :00. Nothing when text is not such a time.
std::optional<std::string> ParseReportTime(std::string_view text, End end);

// A month of the calendar, for --month and --last-month.
struct Month {
  int year;   // 0 to 9999, as a date's four digits
  int month;  // 1 to 12
};

// YYYY-MM of a month that exists (2026-11; not 2026-13, 2026-1 or 2026-11-01). Nothing for
// anything else.
std::optional<Month> ParseMonth(std::string_view text);

// The month before: January's is December of the year before.
Month MonthBefore(Month month);

// The month of the local date today. The one place the reports take today from: the platform's
// clock (platform::Now), which a test sets with PlatformSetClock.
Month ThisMonth();

// A month's first and last second as the store keeps start: 2024-02-01 00:00:00 and
// 2024-02-29 23:59:59.
std::string FirstSecond(Month month);
std::string LastSecond(Month month);

// Whether text holds a control character: bytes 0x00-0x1F and 0x7F, and U+0080-U+009F in UTF-8.
bool HoldsControl(std::string_view text);

// text as a JSON string, quotes included: '"', '\' and every control character escaped (\n, \t and
// the like, else \u00XX), non-ASCII kept as UTF-8; a byte that is not part of valid UTF-8 becomes
// U+FFFD, so the output is always valid JSON.
std::string JsonString(std::string_view text);

// What in text would change how a terminal, a table or a page shows it, for a message ("must not
// hold control characters"): control characters as HoldsControl tells them, bytes that are not
// valid UTF-8 (a raw 0x9B is CSI to a terminal of 8-bit controls), bidirectional controls (they
// reorder the rest of the line). Empty when there is nothing of these.
std::string UnshowableText(std::string_view text);

// "YYYY-MM-DD HH:MM:SS" as ISO 8601, "YYYY-MM-DDTHH:MM:SS"; any other text as it is.
std::string IsoTime(const std::string& stored);

// 3725 s as "1:02:05".
std::string Hms(std::int64_t seconds);

}  // namespace reports

#endif
