#include "platform/cp1250.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

// What glibc's converter makes of one byte, or an empty text where it refuses the byte.
std::string IconvUtf8Of(unsigned char byte) {
  iconv_t converter = iconv_open("UTF-8", "CP1250");
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* inPointer = in;
  char* outPointer = out;
  size_t inLeft = 1;
  size_t outLeft = sizeof out;
  const size_t result = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
  iconv_close(converter);
  if (result == static_cast<size_t>(-1)) return "";
  return std::string(out, outPointer);
}

TEST(Cp1250, TableAgreesWithTheSystemConverterForEveryByte) {
  for (int byte = 1; byte < 256; ++byte) {
    const std::string expected = IconvUtf8Of(static_cast<unsigned char>(byte));
    const std::string ours = platform::Utf8FromCp1250(std::string(1, static_cast<char>(byte)));
    if (expected.empty()) {
      EXPECT_EQ(ours, "\xEF\xBF\xBD") << "byte " << byte;  // U+FFFD for an undefined byte
    } else {
      EXPECT_EQ(ours, expected) << "byte " << byte;
    }
  }
}

TEST(Cp1250, CompileTimeTextsAreTheCodePageBytes) {
  constexpr auto text = platform::Cp1250(u8"ćšč ž ČŠŽĆĐđ");
  EXPECT_EQ(std::string(text.c_str()), "\xE6\x9A\xE8 \x9E \xC8\x8A\x8E\xC6\xD0\xF0");
  static_assert(platform::Cp1250Byte(U'ć') == 0xE6 && platform::Cp1250Byte(U'€') == 0x80);
  static_assert(platform::Cp1250Byte(U'ø') == -1);
}

TEST(Cp1250, UndefinedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(platform::Utf8FromCp1250("a\x81" "b\x98"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

}  // namespace
