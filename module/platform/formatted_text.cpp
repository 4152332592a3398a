#include "platform/formatted_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace platform {

FormattedText::FormattedText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(local_, sizeof local_, format, args);
  va_end(args);
  if (length < 0) {
    local_[0] = '\0';
  } else if (static_cast<std::size_t>(length) >= sizeof local_) {
    const auto size = static_cast<std::size_t>(length) + 1;
    heap_ = static_cast<char*>(std::malloc(size));
    if (heap_ == nullptr) {
      va_end(again);
      throw std::bad_alloc();
    }
    std::vsnprintf(heap_, size, format, again);
    text_ = heap_;
  }
  va_end(again);
}

FormattedText::~FormattedText() { std::free(heap_); }

}  // namespace platform
