#include "platform/formatted_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace platform {

FormattedText::FormattedText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Format(format, args);
  va_end(args);
}

FormattedText::FormattedText(FromArguments, const char* format, std::va_list args) { Format(format, args); }

void FormattedText::Format(const char* format, std::va_list args) {
  va_list first;
  va_copy(first, args);
  const int length = std::vsnprintf(local_, sizeof local_, format, first);
  va_end(first);
  if (length < 0) {
    local_[0] = '\0';
    return;
  }
  if (static_cast<std::size_t>(length) < sizeof local_) return;
  const auto size = static_cast<std::size_t>(length) + 1;
  heap_ = static_cast<char*>(std::malloc(size));
  if (heap_ == nullptr) throw std::bad_alloc();
  va_list again;
  va_copy(again, args);
  std::vsnprintf(heap_, size, format, again);
  va_end(again);
  text_ = heap_;
}

FormattedText::~FormattedText() { std::free(heap_); }

}  // namespace platform
