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

// The field's characters as a text; a zero byte among them ends it early.
void CopyText(const CallRecordBuffer& buffer, Column field, char* text) {
  std::memcpy(text, buffer.line + field.first, field.width);
  text[field.width] = '\0';
}

}  // namespace

bool ParseCallRecord(const CallRecordBuffer& buffer, const COleDateTime& now, ParsedCall& call) {
  if (buffer.line[columns::kSeparator.first] != ' ') return false;

  const int month = ReadNumber(buffer, columns::kMonth);
  const int day = ReadNumber(buffer, columns::kDay);
  const int hour = ReadNumber(buffer, columns::kHour);
  const int minute = ReadNumber(buffer, columns::kMinute);
  call.pulses = ReadNumber(buffer, columns::kPulses);

  CopyText(buffer, columns::kDialledNumber, call.dialledNumber);
  TrimLeading(call.dialledNumber);
  CopyText(buffer, columns::kExtension, call.extension);
  TrimLeading(call.extension);
  TrimTrailing(call.extension);

  COleDateTime::Parts today{};
  now.GetParts(today);
  const int year = month > today.month ? today.year - 1 : today.year;
  call.start.SetDateTime(year, month, day, hour, minute, 0);

  call.duration.SetDateTimeSpan(0, 0, ReadNumber(buffer, columns::kDurationMinutes), ReadNumber(buffer, columns::kDurationSeconds));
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
