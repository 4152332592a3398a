// FormatText: printf's formatting for the conversions our messages use, done here rather than by
// the C library's printf machinery, which costs a message several times its own work. The result
// is byte for byte vsnprintf's, truncation included:
//
//   conversions   %s %c %d %i %u %o %x %X %%
//   flags         - 0 (0 with integers only)
//   width         digits, at most 4095
//   precision     .digits with %s only: at most that many bytes of the text
//   lengths       hh h l ll j z t with the integers
//
// A directive outside the table (another flag or conversion, a precision on an integer, a width
// from an argument, a null text) hands the whole format to vsnprintf, so any printf format still
// comes out as printf makes it; only ours are made here.
#ifndef CENTRALA_PLATFORM_TEXT_FORMAT_H
#define CENTRALA_PLATFORM_TEXT_FORMAT_H

#include <cstdarg>
#include <cstddef>

#include "platform/platform_api.h"

namespace platform {

// As vsnprintf: at most size - 1 bytes of the text and a zero into buffer (nothing when size is 0);
// returns the length of the whole text, or -1 when it cannot be made. args is left as it was.
CENTRALA_PLATFORM_API int FormatText(char* buffer, std::size_t size, const char* format, std::va_list args);

// The same from arguments, as snprintf.
CENTRALA_PLATFORM_API int FormatTextOf(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace platform

#endif
