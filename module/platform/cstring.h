// CString: the text string shared by host and module. Exactly one pointer wide; the pointer is the
// zero-terminated text and is never null. Its memory always comes from the platform library, so a
// string filled on one side may be released on the other.
#ifndef CENTRALA_PLATFORM_CSTRING_H
#define CENTRALA_PLATFORM_CSTRING_H

#include "platform/platform_api.h"
#include "platform/platform_c.h"

class CENTRALA_PLATFORM_API CString {
 public:
  CString();
  CString(const char* text);  // NOLINT(google-explicit-constructor): strings convert from text
  CString(const CString& other);
  CString& operator=(const CString& other);
  CString& operator=(const char* text);
  ~CString();

  const char* GetString() const { return m_pchData; }
  operator const char*() const { return m_pchData; }  // NOLINT(google-explicit-constructor)
  int GetLength() const;
  bool IsEmpty() const { return m_pchData[0] == '\0'; }
  void Empty();

  // printf-style formatting into this string ("%s", "%d", "%c", "%02d", "%04d" and the rest of
  // printf). Throws std::bad_alloc when memory runs out; the string is then unchanged.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void Assign(const char* text);

  char* m_pchData;  // zero-terminated text; the shared empty text when empty
};

static_assert(sizeof(CString) == sizeof(void*), "CString crosses to hosts as one pointer");

#endif
