// The host side of the contract: the ten callbacks behind one HostContext, the state they share,
// and the rules for stopping. The module calls all of them on its own thread; only the stop flags
// are touched from elsewhere (the signal-handling thread), so they alone are atomic.
#ifndef CENTRALA_APP_RUN_HOST_CALLBACKS_H
#define CENTRALA_APP_RUN_HOST_CALLBACKS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/log.h"
#include "host/host_context.h"
#include "ingest/agent.h"
#include "ingest/tally.h"
#include "line/line.h"
#include "store/store.h"

namespace runner {

// What a Host is given: the parts it calls into, which must outlive it, and the run's settings.
struct HostSettings {
  line::Line& line;                         // what ReadByte and WriteBytes reach
  store::Database& db;                      // the calls and the requests
  logging::Log& log;
  line::LineClock& clock;                   // the idle rule and the stop's deadline
  int waitMs;                               // ReadByte's wait on a quiet line
  std::optional<int> stopAfterIdleSeconds;  // end once quiet this long with nothing waiting; none: never
  bool commandMode;                         // carry out requests rather than collect calls
  int retryLimit;                           // answer timeouts that still get a retry
  int answerTimeoutSeconds;                 // seconds the exchange has to answer a request
  std::string site;                         // stored with every call; command mode serves its requests
  ingest::Agent* agent = nullptr;           // call-record mode's way in (ingest/agent.h); none: one that does nothing
  std::function<void()> tick = nullptr;     // at every pass's end and while the loop waits (run/watch.h)
};

class Host {
 public:
  explicit Host(const HostSettings& settings);

  HostContext& context() { return context_; }
  const outcomes::Tally& tally() const { return agent_.tally(); }

  // A first SIGINT or SIGTERM: ShouldStop answers nonzero from now on.
  void RequestStop() { stop_.store(true); }
  // A second one: ReadByte aborts the line at once.
  void RequestAbort() { abort_.store(true); }
  bool StopRequested() const { return stop_.load(); }

 private:
  static Host& Of(void* handle) { return *static_cast<Host*>(handle); }
  static std::int32_t FetchRequest(void* handle, RequestRecord* record);
  static std::int32_t RetryRequest(void* handle, RequestRecord* record);
  static std::int32_t FinishRequest(void* handle, RequestRecord* record);
  static std::int32_t ReportRequestStatus(void* handle, const char* status, RequestRecord* record);
  static std::int32_t ReadByte(void* handle, unsigned char* byte);
  static std::int32_t WriteBytes(void* handle, const unsigned char* bytes, std::int32_t count);
  static std::int32_t ShouldStop(void* handle);
  static std::int32_t StoreCall(void* handle, std::int32_t kind, const COleDateTime* date, const COleDateTime* time,
                                const COleDateTimeSpan* duration, const char* extension, std::int32_t pulses,
                                std::int32_t reservedA, std::int32_t reservedB, const char* dialledNumber);
  static std::int32_t LogMessage(void* handle, const COleDateTime* when, const char* text);
  static std::int32_t SetAwaitingAnswer(void* handle, std::int32_t flag);

  bool Idle();
  // While the store fails, no call is taken from the retry list: a take would only spend one of
  // the call's retries, and a store that fails at once would send the list to PACKET.ERR within
  // milliseconds. The host finds out itself when the store works again (Probe).
  bool HoldingTakes() const;
  // Whether the store works now; probed no more often than the backoff allows.
  bool StoreWorksAgain();
  // Reads the line until it gives a byte or the store works again; CENTRALA_READ_ABORT on a stop
  // meanwhile, which ends the module's run with no call in hand.
  std::int32_t ReadWhileTakesAreHeld(unsigned char& byte, std::int32_t result);
  // A line too short is followed by a take: held the same way, but without reading (the module is
  // in the middle of its pass), until the store works or a stop comes.
  void AwaitStoreBeforeATake();
  // Storing failed: said once per spell, and the first probe comes kFirstProbeMs later.
  void NoteStoreFailing(const app::Failure& failure);
  void NoteStoreWorks();
  void NoteRecordByte(unsigned char byte);
  bool CountOutcome(const char* text);
  void NoteActivity() {
    lastActivityMs_ = clock_.NowMs();
    quietSeen_ = false;
  }

  HostContext context_{};
  ingest::Agent idleAgent_;  // the agent when none is given
  ingest::Agent& agent_;
  line::Line& line_;
  store::Database& db_;
  logging::Log& log_;
  line::LineClock& clock_;
  int waitMs_;
  std::optional<int> stopAfterIdleSeconds_;
  bool commandMode_;
  std::string site_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> abort_{false};
  std::int64_t lastActivityMs_;
  bool awaitingAnswer_ = false;
  bool lastFetchEmpty_ = false;
  bool quietSeen_ = false;     // a read found the line quiet since the last activity
  bool quietThisPass_ = false; // a read found the line quiet since the last ShouldStop
  bool byteThisPass_ = false;  // a read delivered a byte since the last ShouldStop
  std::int64_t stopDeadlineMs_ = -1;  // set at the first ShouldStop after a stop
  bool storeFailing_ = false;  // logged once per spell of failures
  // No call stored and no probe answered yet in this run. A run that begins with calls in the
  // retry list does not know yet whether the store works: the first take waits for a probe, so a
  // host restarted while the store fails spends no retry.
  bool storeUnknown_ = false;
  std::function<void()> tick_;  // see HostSettings::tick
  std::int64_t nextProbeMs_ = 0;   // while it fails: the store is probed no sooner
  int probeBackoffMs_ = 0;
  std::uint64_t bytesUnrecognised_ = 0;  // bytes read since the module last recognised a call line
  bool lineHasCharacters_ = false;       // the line being read has a character, as the module counts them
};

// The database id of a request travels in the record's reserved words, which are the host's.
std::int64_t RequestId(const RequestRecord& record);
void SetRequestId(RequestRecord& record, std::int64_t id);

// Bytes of twenty call lines (60 characters and CR LF) read without one call line recognised: the
// line's settings are most likely wrong (a baud rate or framing that turns the lines to garbage).
inline constexpr std::uint64_t kUnrecognisedBytes = 20 * 62;

// While the store fails, its first probe comes this long after the failure; each failed probe
// doubles the wait, up to the line's wait (--wait-ms).
inline constexpr int kFirstProbeMs = 100;
// How often a wait for the store looks whether a stop was asked.
inline constexpr int kStopLookMs = 100;

// A stop works off the journaled bytes for at most this long; the rest waits for the next run.
inline constexpr std::int64_t kStopDrainMs = 10000;

// Text of the calls table: trailing blanks (bytes up to 0x20) removed, then UTF-8.
std::string CallText(const char* cp1250);

}  // namespace runner

#endif
