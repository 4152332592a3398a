// The log's conversion of the module's Windows-1250 texts: every byte, with the five the code page
// leaves undefined shown as U+FFFD and the text after them kept.
#include <gtest/gtest.h>

#include "log.h"
#include "platform/cp1250.h"

namespace {

std::string Utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(LogConversion, TurnsEveryByteIntoItsCharacter) {
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const char32_t expected = b < 0x80 ? static_cast<char32_t>(b) : platform::kCp1250High[b - 0x80];
    const std::string want = expected == 0 && b != 0 ? "\xEF\xBF\xBD" : Utf8Of(expected);
    EXPECT_EQ(logging::Utf8FromCp1250(std::string_view(&byte, 1)), want) << "byte " << b;
  }
}

TEST(LogConversion, GoesOnAfterEachUndefinedByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string converted = logging::Utf8FromCp1250(all);
  std::size_t replacements = 0;
  for (std::size_t at = converted.find("\xEF\xBF\xBD"); at != std::string::npos;
       at = converted.find("\xEF\xBF\xBD", at + 1)) {
    ++replacements;
  }
  EXPECT_EQ(replacements, 5u);
  EXPECT_EQ(converted.substr(converted.size() - 2), "\xCB\x99") << "the last byte, 0xFF, is U+02D9";
}

TEST(LogConversion, ShowsCroatianLettersOfTheModulesMessages) {
  EXPECT_EQ(logging::Utf8FromCp1250("po\xE8" "etak \x9A\x9E\xE6\xF0"), "početak šžćđ");
}

}  // namespace
