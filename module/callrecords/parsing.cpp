#include "callrecords/parsing.h"

#include <cstring>

namespace callrecords {
namespace {

bool IsBlank(char c) { return static_cast<signed char>(c) <= 32; }

// atoi of the field's characters alone, in the C locale whatever the host's locale is.
int ReadNumber(const CallRecordBuffer& buffer, Column field) {
  const char* c = buffer.line + field.first;
  const char* end = c + field.width;
  while (c < end && (*c == ' ' || (*c >= '\t' && *c <= '\r'))) ++c;
  bool negative = false;
  if (c < end && (*c == '+' || *c == '-')) negative = *c++ == '-';
  int value = 0;
  for (; c < end && *c >= '0' && *c <= '9'; ++c) value = value * 10 + (*c - '0');
  return negative ? -value : value;
}

// Which ends of a text field lose their blanks.
enum class Trim { kLeading, kBothEnds };

// The field's characters as a text, its blanks trimmed at the chosen ends; a zero byte among them
// ends it early. One pass over the field's known width: no copy is moved or measured again.
void CopyTrimmed(const CallRecordBuffer& buffer, Column field, Trim trim, char* text) {
  const char* characters = buffer.line + field.first;
  std::size_t first = field.width;  // the first character that is not a blank
  std::size_t last = 0;             // one past the last character that is not a blank
  std::size_t end = 0;              // where a zero byte or the field ends the text
  for (; end < field.width && characters[end] != '\0'; ++end) {
    if (IsBlank(characters[end])) continue;
    if (first == field.width) first = end;
    last = end + 1;
  }
  if (first == field.width) first = end;  // blanks alone
  const std::size_t stop = trim == Trim::kBothEnds ? (last > first ? last : first) : end;
  std::memcpy(text, characters + first, stop - first);
  text[stop - first] = '\0';
}

// now broken down, for the year of a line. now moves on once a second while lines come many times
// a second, so the breakdown of the last now is kept. Only the thread of Run parses; not
// thread_local, whose block in a module that is unloaded the sanitizers' leak check still reads.
void BreakDownNow(const COleDateTime& now, COleDateTime::Parts& today) {
  static COleDateTime last;
  static COleDateTime::Parts lastParts{};
  static bool known = false;
  if (!known || last.m_dt != now.m_dt || last.m_status != now.m_status) {
    now.GetParts(lastParts);
    last = now;
    known = true;
  }
  today = lastParts;
}

}  // namespace

bool ParseCallRecord(const CallRecordBuffer& buffer, const COleDateTime& now, ParsedCall& call) {
  if (buffer.line[columns::kSeparator.first] != ' ') return false;

  const int month = ReadNumber(buffer, columns::kMonth);
  const int day = ReadNumber(buffer, columns::kDay);
  const int hour = ReadNumber(buffer, columns::kHour);
  const int minute = ReadNumber(buffer, columns::kMinute);
  call.pulses = ReadNumber(buffer, columns::kPulses);

  CopyTrimmed(buffer, columns::kDialledNumber, Trim::kLeading, call.dialledNumber);
  CopyTrimmed(buffer, columns::kExtension, Trim::kBothEnds, call.extension);

  COleDateTime::Parts today{};
  BreakDownNow(now, today);
  const int year = month > today.month ? today.year - 1 : today.year;
  if (call.start.SetDateTime(year, month, day, hour, minute, 0) == 0) {
    call.startParts = {year, month, day, hour, minute, 0};
  } else {
    call.startParts = {-1, -1, -1, -1, -1, -1};
  }

  call.duration.SetDateTimeSpan(0, 0, ReadNumber(buffer, columns::kDurationMinutes),
                                ReadNumber(buffer, columns::kDurationSeconds));
  return true;
}

void TrimLeading(char* text) {
  std::size_t blanks = 0;
  while (text[blanks] != '\0' && IsBlank(text[blanks])) ++blanks;
  if (blanks > 0) std::memmove(text, text + blanks, std::strlen(text + blanks) + 1);
}

void TrimTrailing(char* text) {
  for (std::size_t length = std::strlen(text); length > 0 && IsBlank(text[length - 1]); --length) {
    text[length - 1] = '\0';
  }
}

}  // namespace callrecords
