// Windows-1250, the single-byte code page of every text that crosses to the host. Croatian texts
// stay readable UTF-8 in the source; Cp1250() turns them into their bytes at compile time, and a
// character that the code page lacks is a compile error.
#ifndef CENTRALA_PLATFORM_CP1250_H
#define CENTRALA_PLATFORM_CP1250_H

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_api.h"

namespace platform {

// Unicode code point of each byte 0x80-0xFF; 0 where the code page leaves the byte undefined
// (0x81, 0x83, 0x88, 0x90, 0x98). Bytes 0x00-0x7F are ASCII.
inline constexpr std::array<char16_t, 128> kCp1250High = {
    0x20AC, 0,      0x201A, 0,      0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0,      0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0,      0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// The byte of a code point, or -1 when Windows-1250 has none for it.
constexpr int Cp1250Byte(char32_t codePoint) {
  if (codePoint < 0x80) return static_cast<int>(codePoint);
  for (std::size_t i = 0; i < kCp1250High.size(); ++i) {
    if (kCp1250High[i] != 0 && kCp1250High[i] == codePoint) return static_cast<int>(0x80 + i);
  }
  return -1;
}

// Decodes the UTF-8 character that starts at text[i] and moves i past it. Windows-1250 has nothing
// beyond U+FFFF, so one to three bytes; -1 for a broken or longer sequence.
template <typename Char>
constexpr long NextCodePoint(const Char* text, std::size_t size, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 1;
  long codePoint = lead;
  if ((lead & 0xE0) == 0xC0) {
    codePoint = lead & 0x1F;
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    codePoint = lead & 0x0F;
    length = 3;
  } else if (lead >= 0x80) {
    return -1;
  }
  if (i + length > size) return -1;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return -1;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  i += length;
  return codePoint;
}

// A zero-terminated Windows-1250 text made at compile time; bytes after the terminator are zero.
template <std::size_t N>
struct Cp1250Text {
  char bytes[N] = {};
  constexpr const char* c_str() const { return bytes; }
  operator const char*() const { return bytes; }  // NOLINT(google-explicit-constructor)
};

// Converts a UTF-8 literal. Not a valid UTF-8 text, or a character outside the code page: the
// throw makes the constant evaluation, and so the build, fail.
template <std::size_t N>
consteval Cp1250Text<N> Cp1250(const char8_t (&utf8)[N]) {
  Cp1250Text<N> text;
  std::size_t out = 0;
  for (std::size_t i = 0; i + 1 < N;) {
    const long codePoint = NextCodePoint(utf8, N - 1, i);
    const int byte = codePoint < 0 ? -1 : Cp1250Byte(static_cast<char32_t>(codePoint));
    if (byte < 0) throw "not a character of Windows-1250";
    text.bytes[out++] = static_cast<char>(byte);
  }
  return text;
}

// UTF-8 to Windows-1250 at run time; nothing when the text is not UTF-8 or has a character the
// code page lacks.
CENTRALA_PLATFORM_API std::optional<std::string> Cp1250FromUtf8(std::string_view utf8);

// Windows-1250 to UTF-8 at run time; an undefined byte becomes U+FFFD.
CENTRALA_PLATFORM_API std::string Utf8FromCp1250(std::string_view text);

}  // namespace platform

#endif
