// FormatText against the C library's snprintf, the second implementation it must equal byte for
// byte: every row is made by both into buffers of many sizes, so the length, the text and where a
// short buffer cuts it (and that nothing is written past its end) are compared alike.
#include "platform/text_format.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "callrecords/messages.h"
#include "commands/messages.h"
#include "platform/formatted_text.h"

namespace {

using Printf = int (*)(char*, std::size_t, const char*, ...);

struct Case {
  const char* row;  // the format and its arguments, as written below
  std::function<int(Printf, char*, std::size_t)> print;
};

// A row: the arguments of one snprintf after its buffer and size.
#define ROW(...) \
  Case { #__VA_ARGS__, [](Printf print, char* buffer, std::size_t size) { return print(buffer, size, __VA_ARGS__); } }

namespace cr = callrecords::messages;
namespace cm = commands::messages;

const char* const kCp1250Text = "\x8A\x9A\xE8\xE6\x9E\x8E\xF0\xD0\xC8\xC6 \xA0\xFF\x80";  // Šščćž Žđ ĐČĆ, NBSP, ˙, €
const std::string kLong(300, 'x');

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Literal text, and the one escape.
      ROW(""), ROW("plain"), ROW("100%% sure"), ROW("%%"), ROW("\x9A\xE8\xE6 %s", "\xE8"),
      // Integers: widths, zero padding, signs, the limits.
      ROW("%d", 0), ROW("%d", 7), ROW("%d", -7), ROW("%i", 42), ROW("%d", INT_MAX), ROW("%d", INT_MIN),
      ROW("%02d", 3), ROW("%02d", 12), ROW("%02d", 123), ROW("%02d", -3), ROW("%04d", 2025), ROW("%04d", 7),
      ROW("%04d", -7), ROW("%04d", 0), ROW("%05d", -42), ROW("%05d", INT_MIN), ROW("%012d", INT_MIN),
      ROW("%5d|", 42), ROW("%-5d|", 42), ROW("%-05d|", -42), ROW("%0-5d|", 42), ROW("%1d", 12345),
      ROW("%0d", 5), ROW("%00004d", 5), ROW("%4095d", 1), ROW("%-4095d|", -1),
      ROW("%u", 0U), ROW("%u", UINT_MAX), ROW("%08u", 1234U), ROW("%x", 0xBEEFU), ROW("%X", 0xBEEFU),
      ROW("%08x", 0xABCU), ROW("%o", 8U), ROW("%04o", 0640U), ROW("%04o", 07777U), ROW("%04o", 0U),
      ROW("%ld", LONG_MIN), ROW("%lu", ULONG_MAX), ROW("%lld", LLONG_MIN), ROW("%lld", LLONG_MAX),
      ROW("%llu", 0ULL), ROW("%llu", ULLONG_MAX), ROW("%020llu", 42ULL), ROW("%llx", ULLONG_MAX),
      ROW("%llo", ULLONG_MAX), ROW("%zu", static_cast<std::size_t>(0)), ROW("%zu", SIZE_MAX),
      ROW("%zd", static_cast<std::ptrdiff_t>(-5)), ROW("%jd", INTMAX_MIN), ROW("%ju", UINTMAX_MAX),
      ROW("%td", static_cast<std::ptrdiff_t>(PTRDIFF_MIN)), ROW("%hd", 70000), ROW("%hd", -32768),
      ROW("%hu", 70000U), ROW("%hhd", 200), ROW("%hhd", -128), ROW("%hhu", 300U), ROW("%hhx", 0x1FFU),
      // Characters: a byte of the code page, padding.
      ROW("%c", 'a'), ROW("%c", 0xE8), ROW("%c%c", '6', 0x9E), ROW("%3c|", 'z'), ROW("%-3c|", 'z'),
      // Texts: Windows-1250 bytes, precision, widths.
      ROW("%s", ""), ROW("%s", "abc"), ROW("<%s>", kCp1250Text), ROW("%.1s", ""), ROW("%.1s", "X"),
      ROW("%.1s", "\xE8X"), ROW("%.0s|", "abc"), ROW("%.s|", "abc"), ROW("%.3s", "ab"), ROW("%.3s", "abcd"),
      ROW("%5s|", "ab"), ROW("%-5s|", "ab"), ROW("%1s|", "abc"), ROW("%10.2s|", "abc"), ROW("%-10.2s|", "abc"),
      ROW("[%s]", kLong.c_str()), ROW("%s%s%s", kLong.c_str(), kCp1250Text, kLong.c_str()),
      // Directives this formatter leaves to vsnprintf: the text must still be printf's.
      ROW("%+d", 5), ROW("% d", 5), ROW("%#x", 255U), ROW("%#o", 8U), ROW("%.3d", 7), ROW("%.0d|", 0),
      ROW("%*d|", 6, 42), ROW("%-*d|", 6, 42), ROW("%.*s|", 2, "abc"), ROW("%f", 1.5), ROW("%.2f", -0.125),
      ROW("%e", 12345.678), ROW("%g", 0.0001), ROW("%p", static_cast<void*>(nullptr)), ROW("%5%|"),
      ROW("%05s|", "ab"), ROW("%4096d", 1), ROW("%s", static_cast<const char*>(nullptr)),
      ROW("%.3s", static_cast<const char*>(nullptr)), ROW("%d then %f", 3, 2.5), ROW("%lc", L'a'),
      // The messages, with real arguments and with their limits.
      ROW(cr::kReceived, "201", "0915551234", 3, 14, 3, 2025, 10, 25),
      ROW(cr::kReceived, "", "", INT_MIN, INT_MIN, INT_MAX, INT_MIN, -1, INT_MAX),
      ROW(cr::kReceivedNoPulses, "2999", "0038512345678           ", 1, 1, 100, 0, 0),
      ROW(cr::kResent, 3, "201", "0915551234", 999, 31, 12, 9999, 23, 59),
      ROW(cr::kReceivedWrongDate, "13320000", "201", kCp1250Text, 60),
      ROW(cr::kReceivedNoPulsesWrongDate, "\x9E\xE8", "0915551234"),
      ROW(cr::kResentWrongDate, INT_MAX, "02300000", "201", "0915551234", -1),
      ROW(cr::kNotKept, "PACKET.BAD", "03141025 0230  0003 T01     0915551234                201 "),
      ROW(cr::kFileFull, "PACKET.BAD", ULLONG_MAX), ROW(cr::kFileFull, "PACKET.BAD", 0ULL),
      ROW(cr::kShortLine),
      ROW(cm::kSignOnOpenToOthers, "/etc/centrala/\\x01sign-on", 0777U),
      ROW(cm::kSignOnOpenToOthers, "x", 0U),
      ROW(cm::kTooLong, static_cast<std::size_t>(1008), static_cast<std::size_t>(1007)),
      ROW(cm::kUnknownCommand, "", "123"), ROW(cm::kUnknownCommand, "\xE8Z", "123"),
      ROW(cm::kForbiddenInCategory, "a\\x3Ab", "0915551234"),
      ROW(cm::kChangeSent, "\x8A\x9A", "0915551234"),
  };
  return cases;
}

constexpr char kUntouched = '\x55';

// The buffer as a printer left it, and what it answered.
struct Made {
  int length;
  std::string bytes;
};

Made Print(const Case& c, Printf print, std::size_t size) {
  std::string buffer(size + 16, kUntouched);
  const int length = c.print(print, size == 0 ? nullptr : buffer.data(), size);
  return {length, buffer};
}

TEST(FormatText, MakesWhatSnprintfMakesInBuffersOfEverySize) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.row);
    const Made whole = Print(c, ::snprintf, 9000);
    ASSERT_GE(whole.length, 0);
    const auto length = static_cast<std::size_t>(whole.length);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, length / 2,
                                   length > 0 ? length - 1 : 0, length, length + 1, std::size_t{256},
                                   std::size_t{9000}}) {
      SCOPED_TRACE("buffer of " + std::to_string(size));
      const Made theirs = Print(c, ::snprintf, size);
      const Made ours = Print(c, platform::FormatTextOf, size);
      EXPECT_EQ(ours.length, theirs.length);
      EXPECT_EQ(ours.bytes, theirs.bytes);
    }
  }
}

// A caller's va_list serves twice: once for the length, once for a buffer that takes the text.
std::string FormatTwice(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char first[4];
  const int length = platform::FormatText(first, sizeof first, format, args);
  std::string second(static_cast<std::size_t>(length) + 1, '\0');
  platform::FormatText(second.data(), second.size(), format, args);
  va_end(args);
  second.resize(static_cast<std::size_t>(length));
  return second;
}

TEST(FormatText, LeavesTheCallersArgumentsAsTheyWere) {
  EXPECT_EQ(FormatTwice("%s=%d", "pulses", -12), "pulses=-12");
  EXPECT_EQ(FormatTwice("%s %f", "falls back", 0.5), "falls back 0.500000");
}

// FormattedText has no size: made through a printer that keeps its text and ignores the buffer.
std::string gFormattedText;

int IntoFormattedText(char*, std::size_t, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const platform::FormattedText text(platform::FormattedText::FromArguments{}, format, args);
  va_end(args);
  gFormattedText = text.c_str();
  return static_cast<int>(gFormattedText.size());
}

TEST(FormattedText, IsSnprintfsTextOnEitherSideOfTheStackBuffer) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.row);
    const Made expected = Print(c, ::snprintf, 9000);
    c.print(IntoFormattedText, nullptr, 0);
    EXPECT_EQ(gFormattedText, std::string(expected.bytes.c_str()));
  }
}

}  // namespace
