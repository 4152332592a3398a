// FormattedText: a printf-style text formatted once, into a buffer of its own on the stack, for a
// message that is passed on and dropped. Only a text longer than the buffer goes to the heap. The
// formatting is FormatText's (text_format.h): printf's bytes, our own code for the messages'
// conversions.
#ifndef CENTRALA_PLATFORM_FORMATTED_TEXT_H
#define CENTRALA_PLATFORM_FORMATTED_TEXT_H

#include <cstdarg>
#include <cstddef>

#include "platform/platform_api.h"

namespace platform {

class CENTRALA_PLATFORM_API FormattedText {
 public:
  // The text of format and the arguments; empty when the format cannot be applied. Throws
  // std::bad_alloc when a long text finds no memory.
  explicit FormattedText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same from the arguments of a caller's own variadic function; args is left as it was.
  struct FromArguments {};
  FormattedText(FromArguments, const char* format, std::va_list args);
  ~FormattedText();
  FormattedText(const FormattedText&) = delete;
  FormattedText& operator=(const FormattedText&) = delete;

  const char* c_str() const { return text_; }
  operator const char*() const { return text_; }  // NOLINT(google-explicit-constructor)

  static constexpr std::size_t kLocalSize = 256;  // the longest text kept on the stack, with its zero

 private:
  char local_[kLocalSize];
  void Format(const char* format, std::va_list args);

  char* heap_ = nullptr;  // a longer text
  const char* text_ = local_;
};

}  // namespace platform

#endif
