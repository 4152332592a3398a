#include "platform/formatted_text.h"

#include <cstdarg>
#include <cstdlib>
#include <new>

#include "platform/text_format.h"

namespace platform {

FormattedText::FormattedText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Format(format, args);
  va_end(args);
}

FormattedText::FormattedText(FromArguments, const char* format, std::va_list args) { Format(format, args); }

void FormattedText::Format(const char* format, std::va_list args) {
  // FormatText leaves args as they were, so the longer text is made again from them.
  const int length = FormatText(local_, sizeof local_, format, args);
  if (length < 0) {
    local_[0] = '\0';
    return;
  }
  if (static_cast<std::size_t>(length) < sizeof local_) return;
  const auto size = static_cast<std::size_t>(length) + 1;
  heap_ = static_cast<char*>(std::malloc(size));
  if (heap_ == nullptr) throw std::bad_alloc();
  FormatText(heap_, size, format, args);
  text_ = heap_;
}

FormattedText::~FormattedText() { std::free(heap_); }

}  // namespace platform
