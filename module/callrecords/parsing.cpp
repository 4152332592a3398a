#include "callrecords/parsing.h"

#include <cstring>

namespace callrecords {
namespace {

// Columns of the numeric fields: first column and width.
struct Field {
  std::size_t column;
  std::size_t width;
};
constexpr Field kMonth{0, 2};
constexpr Field kDay{2, 2};
constexpr Field kHour{4, 2};
constexpr Field kMinute{6, 2};
constexpr Field kDurationMinutes{9, 2};
constexpr Field kDurationSeconds{11, 2};
constexpr Field kPulses{15, 4};

bool IsBlank(char c) { return static_cast<signed char>(c) <= 32; }

// atoi of the field's characters alone, in the C locale whatever the host's locale is.
int ReadNumber(const CallRecordBuffer& buffer, Field field) {
  const char* c = buffer.line + field.column;
  const char* end = c + field.width;
  while (c < end && (*c == ' ' || (*c >= '\t' && *c <= '\r'))) ++c;
  bool negative = false;
  if (c < end && (*c == '+' || *c == '-')) negative = *c++ == '-';
  int value = 0;
  for (; c < end && *c >= '0' && *c <= '9'; ++c) value = value * 10 + (*c - '0');
  return negative ? -value : value;
}

// The field's characters as a text; a zero byte among them ends it early.
void CopyText(const CallRecordBuffer& buffer, std::size_t column, std::size_t width, char* text) {
  std::memcpy(text, buffer.line + column, width);
  text[width] = '\0';
}

}  // namespace

bool ParseCallRecord(const CallRecordBuffer& buffer, const COleDateTime& now, ParsedCall& call) {
  if (buffer.line[kSeparatorColumn] != ' ') return false;

  const int month = ReadNumber(buffer, kMonth);
  const int day = ReadNumber(buffer, kDay);
  const int hour = ReadNumber(buffer, kHour);
  const int minute = ReadNumber(buffer, kMinute);
  call.pulses = ReadNumber(buffer, kPulses);

  CopyText(buffer, kDialledNumberColumn, kDialledNumberWidth, call.dialledNumber);
  TrimLeading(call.dialledNumber);
  CopyText(buffer, kExtensionColumn, kExtensionWidth, call.extension);
  TrimLeading(call.extension);
  TrimTrailing(call.extension);

  const int year = month > now.GetMonth() ? now.GetYear() - 1 : now.GetYear();
  call.start.SetDateTime(year, month, day, hour, minute, 0);

  call.duration.SetDateTimeSpan(0, 0, ReadNumber(buffer, kDurationMinutes), ReadNumber(buffer, kDurationSeconds));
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
