/*
 * The platform library as a host not written in C++ sees it: the layouts of its three values and
 * the C functions that read and fill them, and the clock seam. Usable from C and C++.
 *
 * CString is one pointer to zero-terminated text (never null once built) whose memory belongs to
 * the platform library. COleDateTime holds an OLE Automation date (days since 30 December 1899
 * 00:00, the time of day as the fraction); COleDateTimeSpan a length in days. Status 0 is valid,
 * 1 invalid.
 */
#ifndef CENTRALA_PLATFORM_PLATFORM_C_H
#define CENTRALA_PLATFORM_PLATFORM_C_H

#include <stdint.h>

#include "platform/platform_api.h"

#ifdef __cplusplus
class CString;
extern "C" {
#else
typedef struct CString {
  char* m_pchData; /* zero-terminated text, owned by the platform library */
} CString;

typedef struct COleDateTime {
  double m_dt;      /* days since 30 December 1899 00:00, time of day as the fraction */
  int32_t m_status; /* 0 valid, 1 invalid */
} COleDateTime;

typedef struct COleDateTimeSpan {
  double m_span;    /* length in days */
  int32_t m_status; /* 0 valid, 1 invalid */
} COleDateTimeSpan;
#endif

/* Replaces the text of a built string with a copy of text (a null text makes it empty). */
CENTRALA_PLATFORM_API void CStringAssign(CString* string, const char* text);

/* The zero-terminated text of a built string; valid until the string changes or is released. */
CENTRALA_PLATFORM_API const char* CStringText(const CString* string);

/*
 * Where "now" and sleeping come from. Now returns the OLE Automation date of local time; Sleep
 * blocks for the given milliseconds. A test installs a virtual clock whose Sleep advances Now.
 */
typedef struct PlatformClock {
  void* context;
  double (*Now)(void* context);
  void (*Sleep)(void* context, int32_t milliseconds);
} PlatformClock;

/*
 * Installs a copy of *clock; a null pointer restores the real clock and sleep. Call it while no
 * Run is active: the module reads the clock without a lock.
 */
CENTRALA_PLATFORM_API void PlatformSetClock(const PlatformClock* clock);

#ifdef __cplusplus
}
#endif

#endif
