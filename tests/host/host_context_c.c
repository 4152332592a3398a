/* The host's header compiled as C, so it stays C; its layout as a C compiler sees it. */
#include "host/host_context.h"

size_t CHostContextSize(void) { return sizeof(HostContext); }
size_t CHostContextCommandModeOffset(void) { return offsetof(HostContext, commandMode); }
size_t CHostContextLogMessageOffset(void) { return offsetof(HostContext, LogMessage); }
size_t CRequestRecordSize(void) { return sizeof(RequestRecord); }
size_t CRequestRecordRequestTimeOffset(void) { return offsetof(RequestRecord, requestTime); }
size_t CRequestRecordReserved8Offset(void) { return offsetof(RequestRecord, reserved8); }
size_t CDateTimeSize(void) { return sizeof(COleDateTime); }
