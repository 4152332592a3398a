// The string's text is allocated here and only here, so host and module share one allocator.
#include "platform/cstring.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/formatted_text.h"

namespace {

char gEmptyText[1] = {'\0'};  // shared by every empty string, never freed

char* CopyText(const char* text, std::size_t length) {
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void Release(char* text) {
  if (text != gEmptyText) std::free(text);
}

}  // namespace

CString::CString() : m_pchData(gEmptyText) {}

CString::CString(const char* text) : m_pchData(gEmptyText) { Assign(text); }

CString::CString(const CString& other) : m_pchData(gEmptyText) { Assign(other.m_pchData); }

CString& CString::operator=(const CString& other) {
  if (this != &other) Assign(other.m_pchData);
  return *this;
}

CString& CString::operator=(const char* text) {
  Assign(text);
  return *this;
}

CString::~CString() { Release(m_pchData); }

int CString::GetLength() const { return static_cast<int>(std::strlen(m_pchData)); }

void CString::Empty() {
  Release(m_pchData);
  m_pchData = gEmptyText;
}

void CString::Assign(const char* text) {
  // Copy first: text may point into this string's own memory.
  char* copy = (text == nullptr || text[0] == '\0') ? gEmptyText : CopyText(text, std::strlen(text));
  Release(m_pchData);
  m_pchData = copy;
}

void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    const platform::FormattedText text(platform::FormattedText::FromArguments{}, format, args);
    va_end(args);
    Assign(text);  // an empty text, or one the format could not make, leaves the string empty
  } catch (...) {
    va_end(args);
    throw;
  }
}

extern "C" void CStringAssign(CString* string, const char* text) {
  try {
    *string = text;
  } catch (...) {
    // Out of memory: leave the string as it was; nothing may cross back into a C host.
  }
}

extern "C" const char* CStringText(const CString* string) { return string->GetString(); }
