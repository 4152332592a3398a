/*
 * The one header a host includes: the host context with its ten callbacks and three settings, the
 * request record, and the entry point Run. Plain C layout (x86-64 System V, natural alignment),
 * usable from C and C++; tests outside this repository rely on it, so it changes only on purpose.
 *
 * Every callback gets hostHandle first. Everything the module passes by pointer lives in the
 * module's memory and is valid only until the callback returns; texts are zero-terminated
 * Windows-1250. All callbacks run on the thread that called Run, one at a time.
 */
#ifndef CENTRALA_HOST_HOST_CONTEXT_H
#define CENTRALA_HOST_HOST_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include "platform/cstring.h"
#include "platform/ole_date_time.h"
#else
#include "platform/platform_c.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ReadByte results. */
#define CENTRALA_READ_BYTE 0     /* one byte was stored */
#define CENTRALA_READ_QUIET (-3) /* nothing arrived within the line's wait time */
#define CENTRALA_READ_ABORT (-99) /* the host aborts; any other nonzero value is a read error */

/* The record kind StoreCall receives. */
#define CENTRALA_CALL_RECORD_KIND 105

/*
 * One command request, lent to the host in every request callback. The module builds it when
 * command mode starts and releases its texts when the mode ends; the host fills the texts with
 * CStringAssign. Reserved members are the host's: the module builds them empty or zero.
 */
typedef struct RequestRecord {
  int32_t active;          /* nonzero: a request is out and awaits its answer; the module only clears it */
  uint32_t reserved1;
  CString commandCode;     /* "63" is the category change; any other code is refused */
  CString directoryNumber; /* the extension to change */
  CString reserved2;
  uint32_t reserved3[2];
  CString category;        /* the category (class of service) to set */
  CString reserved4;
  uint32_t reserved5[6];
  int32_t attemptCount;    /* +1 at every answer timeout, compared with retryLimit */
  int32_t reserved6;
  COleDateTime requestTime; /* the moment the answer timeout runs from */
  uint32_t reserved7;
  CString reserved8;
} RequestRecord;

typedef struct HostContext {
  void* hostHandle; /* the host's own value, passed first to every callback */

  /* 0: a request is in the record; negative: none now; positive: command mode ends. */
  int32_t (*FetchRequest)(void* hostHandle, RequestRecord* record);
  /* The answer timed out within the retry limit; hand the request out again. Result unused. */
  int32_t (*RetryRequest)(void* hostHandle, RequestRecord* record);
  /* The module is done with the request. Result unused. */
  int32_t (*FinishRequest)(void* hostHandle, RequestRecord* record);
  /* "0001" (unanswered past the retry limit) or "0003" (unknown code); FinishRequest follows. */
  int32_t (*ReportRequestStatus)(void* hostHandle, const char* status, RequestRecord* record);
  /* CENTRALA_READ_BYTE, CENTRALA_READ_QUIET, CENTRALA_READ_ABORT, or a read error. */
  int32_t (*ReadByte)(void* hostHandle, unsigned char* byte);
  /* Writes count bytes to the line, no terminator. Result unused. */
  int32_t (*WriteBytes)(void* hostHandle, const unsigned char* bytes, int32_t count);
  /* Nonzero asks Run to return. */
  int32_t (*ShouldStop)(void* hostHandle);
  /* 0: the host has stored the call; nonzero: it has not, and the module keeps it for later. */
  int32_t (*StoreCall)(void* hostHandle, int32_t kind, const COleDateTime* date, const COleDateTime* time,
                       const COleDateTimeSpan* duration, const char* extension, int32_t pulses,
                       int32_t reservedA, int32_t reservedB, const char* dialledNumber);
  /* One Windows-1250 text for the operator's log, with the local date and time of the event. */
  int32_t (*LogMessage)(void* hostHandle, const COleDateTime* when, const char* text);
  /* 1 while the module tests a request's answer timeout, 0 before each FetchRequest. */
  int32_t (*SetAwaitingAnswer)(void* hostHandle, int32_t flag);

  int32_t retryLimit;           /* highest answer-timeout count that still gets a retry */
  int32_t answerTimeoutSeconds; /* seconds the exchange has to answer a request */
  int32_t commandMode;          /* nonzero: command mode; zero: call-record mode */
  /* A host may keep its own data after this point; the module never reads it. */
} HostContext;

/* Runs one mode until the host stops it, aborts a read, or ends command mode. Always returns 0. */
int32_t Run(HostContext* context);

#ifdef __cplusplus
}
#endif

#if defined(__x86_64__)
#ifdef __cplusplus
#define CENTRALA_STATIC_ASSERT static_assert
#else
#define CENTRALA_STATIC_ASSERT _Static_assert
#endif
CENTRALA_STATIC_ASSERT(sizeof(CString) == 8, "CString is one pointer");
CENTRALA_STATIC_ASSERT(sizeof(COleDateTime) == 16, "COleDateTime is { double; int32_t }");
CENTRALA_STATIC_ASSERT(offsetof(HostContext, FetchRequest) == 8, "HostContext layout");
CENTRALA_STATIC_ASSERT(offsetof(HostContext, ReadByte) == 40, "HostContext layout");
CENTRALA_STATIC_ASSERT(offsetof(HostContext, SetAwaitingAnswer) == 80, "HostContext layout");
CENTRALA_STATIC_ASSERT(offsetof(HostContext, retryLimit) == 88, "HostContext layout");
CENTRALA_STATIC_ASSERT(offsetof(HostContext, answerTimeoutSeconds) == 92, "HostContext layout");
CENTRALA_STATIC_ASSERT(offsetof(HostContext, commandMode) == 96, "HostContext layout");
CENTRALA_STATIC_ASSERT(sizeof(HostContext) == 104, "HostContext layout");
CENTRALA_STATIC_ASSERT(offsetof(RequestRecord, commandCode) == 8, "RequestRecord layout");
CENTRALA_STATIC_ASSERT(offsetof(RequestRecord, directoryNumber) == 16, "RequestRecord layout");
CENTRALA_STATIC_ASSERT(offsetof(RequestRecord, reserved3) == 32, "RequestRecord layout");
CENTRALA_STATIC_ASSERT(offsetof(RequestRecord, category) == 40, "RequestRecord layout");
CENTRALA_STATIC_ASSERT(offsetof(RequestRecord, reserved5) == 56, "RequestRecord layout");
CENTRALA_STATIC_ASSERT(offsetof(RequestRecord, attemptCount) == 80, "RequestRecord layout");
CENTRALA_STATIC_ASSERT(offsetof(RequestRecord, requestTime) == 88, "RequestRecord layout");
CENTRALA_STATIC_ASSERT(offsetof(RequestRecord, reserved7) == 104, "RequestRecord layout");
CENTRALA_STATIC_ASSERT(offsetof(RequestRecord, reserved8) == 112, "RequestRecord layout");
CENTRALA_STATIC_ASSERT(sizeof(RequestRecord) == 120, "RequestRecord layout");
#undef CENTRALA_STATIC_ASSERT
#endif

#endif
