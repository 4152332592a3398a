// One pass over the format: literal runs are copied, each directive is read and made at once.
// Anything not in the header's table is left to vsnprintf, for the whole format, from a fresh copy
// of the arguments.
#include "platform/text_format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace platform {
namespace {

constexpr unsigned kMaxWidth = 4095;

// The text as far as the buffer takes it, and the length of all of it.
class Output {
 public:
  Output(char* buffer, std::size_t size) : at_(buffer), room_(size == 0 ? 0 : size - 1), terminate_(size > 0) {}

  void Put(const char* text, std::size_t count) {
    const std::size_t n = count < room_ ? count : room_;
    if (n > 0) {
      std::memcpy(at_, text, n);
      at_ += n;
      room_ -= n;
    }
    length_ += count;
  }

  void Fill(char c, std::size_t count) {
    const std::size_t n = count < room_ ? count : room_;
    if (n > 0) {
      std::memset(at_, c, n);
      at_ += n;
      room_ -= n;
    }
    length_ += count;
  }

  // The zero after the text, or after what fits of it.
  void Finish() {
    if (terminate_) *at_ = '\0';
  }

  std::size_t length() const { return length_; }

 private:
  char* at_;
  std::size_t room_;  // bytes still free before the zero's place
  bool terminate_;
  std::size_t length_ = 0;
};

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kMax, kSize, kPointerDifference };

// A directive's flags and width, as far as this formatter takes them.
struct Spec {
  bool left = false;  // '-': pad on the right
  bool zero = false;  // '0': pad an integer with zeros after its sign
  unsigned width = 0;
};

void PutPadded(Output& out, const Spec& spec, const char* text, std::size_t count) {
  const std::size_t pad = spec.width > count ? spec.width - count : 0;
  if (!spec.left) out.Fill(' ', pad);
  out.Put(text, count);
  if (spec.left) out.Fill(' ', pad);
}

// magnitude in base, its sign before it, padded to the width.
void PutInteger(Output& out, const Spec& spec, unsigned long long magnitude, bool negative, unsigned base,
                bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char text[sizeof(unsigned long long) * CHAR_BIT / 3 + 2];
  char* first = text + sizeof text;
  do {
    *--first = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  const auto count = static_cast<std::size_t>(text + sizeof text - first);
  const std::size_t total = count + (negative ? 1 : 0);
  const std::size_t pad = spec.width > total ? spec.width - total : 0;
  if (!spec.left && !spec.zero) out.Fill(' ', pad);
  if (negative) out.Put("-", 1);
  if (!spec.left && spec.zero) out.Fill('0', pad);
  out.Put(first, count);
  if (spec.left) out.Fill(' ', pad);
}

// Reads up to kMaxWidth from the digits at text; false when the number is larger.
bool ReadCount(const char*& text, unsigned& value) {
  value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<unsigned>(*text - '0');
    if (value > kMaxWidth) return false;
  }
  return true;
}

Length ReadLength(const char*& text) {
  switch (*text) {
    case 'h':
      if (*++text != 'h') return Length::kShort;
      ++text;
      return Length::kChar;
    case 'l':
      if (*++text != 'l') return Length::kLong;
      ++text;
      return Length::kLongLong;
    case 'j': ++text; return Length::kMax;
    case 'z': ++text; return Length::kSize;
    case 't': ++text; return Length::kPointerDifference;
    default: return Length::kNone;
  }
}

// The whole text by our own directives; false at the first directive that is not ours.
bool FormatOurs(Output& out, const char* format, std::va_list args) {
  const char* at = format;
  for (;;) {
    const char* run = at;
    while (*at != '\0' && *at != '%') ++at;
    out.Put(run, static_cast<std::size_t>(at - run));
    if (*at == '\0') return true;
    ++at;  // the '%'

    Spec spec;
    for (;; ++at) {
      if (*at == '-') {
        spec.left = true;
      } else if (*at == '0') {
        spec.zero = true;
      } else {
        break;
      }
    }
    if (!ReadCount(at, spec.width)) return false;
    int precision = -1;
    if (*at == '.') {
      ++at;
      unsigned digits = 0;
      if (!ReadCount(at, digits)) return false;  // '*' reads as no digits and then fails below
      precision = static_cast<int>(digits);
    }
    const Length length = ReadLength(at);
    const char conversion = *at++;

    switch (conversion) {
      case '%': {
        if (spec.left || spec.zero || spec.width != 0 || precision >= 0 || length != Length::kNone) return false;
        out.Put("%", 1);
        break;
      }
      case 'c': {
        if (spec.zero || precision >= 0 || length != Length::kNone) return false;
        const char c = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
        PutPadded(out, spec, &c, 1);
        break;
      }
      case 's': {
        if (spec.zero || length != Length::kNone) return false;
        const char* text = va_arg(args, const char*);
        if (text == nullptr) return false;
        const std::size_t count =
            precision >= 0 ? ::strnlen(text, static_cast<std::size_t>(precision)) : std::strlen(text);
        PutPadded(out, spec, text, count);
        break;
      }
      case 'd':
      case 'i': {
        if (precision >= 0) return false;
        long long value = 0;
        switch (length) {
          case Length::kNone: value = va_arg(args, int); break;
          case Length::kChar: value = static_cast<signed char>(va_arg(args, int)); break;
          case Length::kShort: value = static_cast<short>(va_arg(args, int)); break;
          case Length::kLong: value = va_arg(args, long); break;
          case Length::kLongLong: value = va_arg(args, long long); break;
          case Length::kMax: value = va_arg(args, std::intmax_t); break;
          case Length::kSize: value = va_arg(args, std::make_signed_t<std::size_t>); break;
          case Length::kPointerDifference: value = va_arg(args, std::ptrdiff_t); break;
        }
        // 0 - the value as unsigned is its magnitude for every value, LLONG_MIN included.
        const auto magnitude =
            value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        PutInteger(out, spec, magnitude, value < 0, 10, false);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        if (precision >= 0) return false;
        unsigned long long value = 0;
        switch (length) {
          case Length::kNone: value = va_arg(args, unsigned); break;
          case Length::kChar: value = static_cast<unsigned char>(va_arg(args, unsigned)); break;
          case Length::kShort: value = static_cast<unsigned short>(va_arg(args, unsigned)); break;
          case Length::kLong: value = va_arg(args, unsigned long); break;
          case Length::kLongLong: value = va_arg(args, unsigned long long); break;
          case Length::kMax: value = va_arg(args, std::uintmax_t); break;
          case Length::kSize: value = va_arg(args, std::size_t); break;
          case Length::kPointerDifference: value = va_arg(args, std::make_unsigned_t<std::ptrdiff_t>); break;
        }
        const unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
        PutInteger(out, spec, value, false, base, conversion == 'X');
        break;
      }
      default:
        return false;
    }
  }
}

}  // namespace

int FormatText(char* buffer, std::size_t size, const char* format, std::va_list args) {
  Output out(buffer, size);
  va_list ours;
  va_copy(ours, args);
  const bool made = FormatOurs(out, format, ours);
  va_end(ours);
  if (made && out.length() <= INT_MAX) {
    out.Finish();
    return static_cast<int>(out.length());
  }
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(buffer, size, format, again);
  va_end(again);
  return length;
}

int FormatTextOf(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = FormatText(buffer, size, format, args);
  va_end(args);
  return length;
}

}  // namespace platform
