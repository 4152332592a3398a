// The reports' options checked before any database is opened.
#include "reports/report_input.h"

#include <cstdio>

#include "base/utf8.h"
#include "platform/ole_date_time.h"

namespace reports {
namespace {

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<std::string> ParseReportTime(std::string_view text, End end) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  if (text.size() == 10) {
    if (end == End::kTo) hour = 23, minute = 59, second = 59;
  } else {
    if ((text[10] != 'T' && text[10] != ' ') || !Digits(text, 11, 2, hour) || text.size() < 16 || text[13] != ':' ||
        !Digits(text, 14, 2, minute)) {
      return std::nullopt;
    }
    if (text.size() == 19) {
      if (text[16] != ':' || !Digits(text, 17, 2, second)) return std::nullopt;
    } else if (text.size() != 16) {
      return std::nullopt;
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  char stored[32];
  std::snprintf(stored, sizeof stored, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return std::string(stored);
}

std::optional<Month> ParseMonth(std::string_view text) {
  Month parsed{};
  if (text.size() != 7 || !Digits(text, 0, 4, parsed.year) || text[4] != '-' || !Digits(text, 5, 2, parsed.month)) {
    return std::nullopt;
  }
  if (parsed.month < 1 || parsed.month > 12) return std::nullopt;
  return parsed;
}

Month MonthBefore(Month month) {
  return month.month == 1 ? Month{month.year - 1, 12} : Month{month.year, month.month - 1};
}

Month ThisMonth() {
  COleDateTime::Parts now{};
  COleDateTime::GetCurrentTime().GetParts(now);
  return {now.year, now.month};
}

std::string FirstSecond(Month month) {
  char stored[32];
  std::snprintf(stored, sizeof stored, "%04d-%02d-01 00:00:00", month.year, month.month);
  return stored;
}

std::string LastSecond(Month month) {
  char stored[32];
  std::snprintf(stored, sizeof stored, "%04d-%02d-%02d 23:59:59", month.year, month.month,
                DaysInMonth(month.year, month.month));
  return stored;
}

bool HoldsControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string UnshowableText(std::string_view text) {
  if (HoldsControl(text)) return "control characters";
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = utf8::SequenceAt(text, i, code);
    if (length == 0) return "bytes that are not UTF-8";
    if (utf8::IsBidiControl(code)) return "bidirectional controls (U+202A to U+202E, U+2066 to U+2069)";
    i += length;
  }
  return {};
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = utf8::SequenceAt(text, i, code);
    if (length == 0) {
      json += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
    if (code == '"') {
      json += "\\\"";
    } else if (code == '\\') {
      json += "\\\\";
    } else if (code == '\n') {
      json += "\\n";
    } else if (code == '\r') {
      json += "\\r";
    } else if (code == '\t') {
      json += "\\t";
    } else if (code == '\b') {
      json += "\\b";
    } else if (code == '\f') {
      json += "\\f";
    } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
      json += escaped;
    } else {
      json.append(text.substr(i, length));
    }
    i += length;
  }
  return json + "\"";
}

std::string IsoTime(const std::string& stored) {
  if (stored.size() != 19 || stored[10] != ' ') return stored;
  std::string iso = stored;
  iso[10] = 'T';
  return iso;
}

std::string Hms(std::int64_t seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace reports
