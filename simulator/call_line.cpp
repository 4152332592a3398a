#include "call_line.h"

namespace sim {
namespace {

bool IsBlank(char c) { return static_cast<signed char>(c) <= 32; }

int ReadNumber(std::string_view line, Column column) {
  std::string_view field = line.substr(column.first, column.width);
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;  // the only white space left after reception
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  int value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) value = value * 10 + (field[i] - '0');
  return negative ? -value : value;
}

std::string TrimmedLeading(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  return std::string(text.substr(first));
}

// The module keeps the dialled number's trailing spaces; the host drops them, and so does the truth.
std::string WithoutTrailingSpaces(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string WithoutTrailingBlanks(std::string text) {
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
  return text;
}

// What reception keeps of a line: no control bytes, no leading spaces, at most 60 characters.
std::string Received(std::string_view sent) {
  std::string kept;
  for (const char c : sent) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) continue;
    if (byte == ' ' && kept.empty()) continue;
    if (kept.size() < kLineLength) kept.push_back(c);
  }
  return kept;
}

}  // namespace

std::string_view ExpectName(Expect expect) {
  switch (expect) {
    case Expect::kStored: return "stored";
    case Expect::kNoPulses: return "no-pulses";
    case Expect::kBadDate: return "bad-date";
    case Expect::kNotARecord: return "not-a-record";
    case Expect::kTooShort: return "too-short";
  }
  return "not-a-record";
}

Expectation ExpectationOf(std::string_view sent, const CivilTime& now) {
  Expectation result;
  result.received = Received(sent);
  const std::string_view line = result.received;
  if (line.empty()) return result;  // a blank line: nothing happens
  if (line.size() < kLineLength) {
    result.expect = Expect::kTooShort;
    return result;
  }
  if (line[kSeparatorColumn] != ' ') return result;

  const int month = ReadNumber(line, kMonthColumns);
  CivilTime start{month > now.month ? now.year - 1 : now.year, month, ReadNumber(line, kDayColumns),
                  ReadNumber(line, kHourColumns), ReadNumber(line, kMinuteColumns), 0};
  if (IsValid(start)) result.start = start;
  result.durationSeconds = ReadNumber(line, kDurationMinutesColumns) * 60 + ReadNumber(line, kDurationSecondsColumns);
  result.pulses = ReadNumber(line, kPulsesColumns);
  result.dialledNumber = WithoutTrailingSpaces(
      TrimmedLeading(line.substr(kDialledNumberColumns.first, kDialledNumberColumns.width)));
  result.extension =
      WithoutTrailingBlanks(TrimmedLeading(line.substr(kExtensionColumns.first, kExtensionColumns.width)));

  if (result.pulses <= 0) {
    result.expect = Expect::kNoPulses;
  } else {
    result.expect = result.start ? Expect::kStored : Expect::kBadDate;
  }
  return result;
}

}  // namespace sim
