// The ten callbacks the module calls, and when the host tells it to stop.
#include "run/host_callbacks.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "callrecords/messages.h"
#include "ingest/outcome_counts.h"
#include "ingest/record_files.h"
#include "store/store_request_form.h"

namespace runner {

std::int64_t RequestId(const RequestRecord& record) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(record.reserved5[0]) |
                                   (static_cast<std::uint64_t>(record.reserved5[1]) << 32));
}

void SetRequestId(RequestRecord& record, std::int64_t id) {
  const auto bits = static_cast<std::uint64_t>(id);
  record.reserved5[0] = static_cast<std::uint32_t>(bits);
  record.reserved5[1] = static_cast<std::uint32_t>(bits >> 32);
}

std::string CallText(const char* cp1250) {
  if (cp1250 == nullptr) return {};
  std::size_t length = std::strlen(cp1250);
  while (length > 0 && static_cast<unsigned char>(cp1250[length - 1]) <= 0x20) --length;
  return logging::Utf8FromCp1250(std::string_view(cp1250, length));
}

Host::Host(const HostSettings& settings)
    : agent_(settings.agent != nullptr ? *settings.agent : idleAgent_),
      line_(settings.line),
      db_(settings.db),
      log_(settings.log),
      clock_(settings.clock),
      waitMs_(settings.waitMs),
      stopAfterIdleSeconds_(settings.stopAfterIdleSeconds),
      commandMode_(settings.commandMode),
      site_(settings.site),
      lastActivityMs_(settings.clock.NowMs()),
      storeUnknown_(agent_.WaitingSlots().value_or(0) > 0),
      tick_(settings.tick) {
  context_.hostHandle = this;
  context_.FetchRequest = &Host::FetchRequest;
  context_.RetryRequest = &Host::RetryRequest;
  context_.FinishRequest = &Host::FinishRequest;
  context_.ReportRequestStatus = &Host::ReportRequestStatus;
  context_.ReadByte = &Host::ReadByte;
  context_.WriteBytes = &Host::WriteBytes;
  context_.ShouldStop = &Host::ShouldStop;
  context_.StoreCall = &Host::StoreCall;
  context_.LogMessage = &Host::LogMessage;
  context_.SetAwaitingAnswer = &Host::SetAwaitingAnswer;
  context_.retryLimit = settings.retryLimit;
  context_.answerTimeoutSeconds = settings.answerTimeoutSeconds;
  context_.commandMode = settings.commandMode ? 1 : 0;
}

bool Host::Idle() {
  if (!stopAfterIdleSeconds_) return false;
  if (clock_.NowMs() - lastActivityMs_ < static_cast<std::int64_t>(*stopAfterIdleSeconds_) * 1000) return false;
  // Nothing may be waiting: no call in the retry list, no request in hand or due.
  if (commandMode_) return !awaitingAnswer_ && lastFetchEmpty_;
  // A journaled run looked at the record files at the end of this very pass.
  const std::optional<std::uint64_t> followed = agent_.WaitingSlots();
  const std::uint64_t waiting = followed ? *followed : recordfiles::WaitingSlots();
  return quietSeen_ && waiting == 0;
}

std::int32_t Host::FetchRequest(void* handle, RequestRecord* record) {
  Host& host = Of(handle);
  app::Result<store::Due> due = host.db_.FetchDue(host.site_);
  // A request whose texts break the form is finished by the store and never handed out; the one
  // behind it need not wait for the module's next step.
  while (due && due->fetched == store::Fetched::kMalformed) {
    const store::RequestRow& request = due->request;
    ++host.agent_.tally().malformed;
    const store::RequestField field =
        store::MalformedField(request.commandCode, request.directoryNumber, request.category);
    host.log_.Host(logging::Severity::kError, "request " + std::to_string(request.id) + " refused: " +
                                                  store::DescribeMalformed(field) + "; finished with status " +
                                                  store::kStatusMalformed + ", nothing sent to the exchange");
    host.NoteActivity();
    due = host.db_.FetchDue(host.site_);
  }
  if (!due) host.log_.Host(logging::Severity::kError, "requests: " + due.failure().message + "; trying again");
  if (!due || due->fetched != store::Fetched::kRequest) {
    host.lastFetchEmpty_ = true;
    return -1;
  }
  const store::RequestRow& request = due->request;
  host.lastFetchEmpty_ = false;
  host.NoteActivity();
  record->commandCode = request.commandCode.c_str();
  record->directoryNumber = request.directoryNumber.c_str();
  record->category = request.category.c_str();
  record->active = 1;
  record->attemptCount = request.attempts;
  SetRequestId(*record, request.id);
  ++host.agent_.tally().handedOut;
  host.log_.Host(logging::Severity::kInfo, "request " + std::to_string(request.id) + " handed out (attempts so far " +
                                               std::to_string(request.attempts) + ")");
  return 0;
}

std::int32_t Host::RetryRequest(void* handle, RequestRecord* record) {
  Host& host = Of(handle);
  ++host.agent_.tally().retried;
  host.NoteActivity();
  if (app::Outcome failed = host.db_.MarkRetry(RequestId(*record), record->attemptCount)) {
    host.log_.Host(logging::Severity::kError, "requests: " + failed->message);
  }
  return 0;
}

std::int32_t Host::FinishRequest(void* handle, RequestRecord* record) {
  Host& host = Of(handle);
  ++host.agent_.tally().finished;
  host.NoteActivity();
  const std::int64_t id = RequestId(*record);
  if (app::Outcome failed = host.db_.Finish(id, record->attemptCount)) {
    host.log_.Host(logging::Severity::kError, "requests: " + failed->message);
  } else {
    host.log_.Host(logging::Severity::kInfo, "request " + std::to_string(id) + " finished");
  }
  return 0;
}

std::int32_t Host::ReportRequestStatus(void* handle, const char* status, RequestRecord* record) {
  Host& host = Of(handle);
  ++host.agent_.tally().failed;
  const std::string text = status == nullptr ? std::string() : logging::Utf8FromCp1250(status);
  if (app::Outcome failed = host.db_.ReportStatus(RequestId(*record), text, record->attemptCount)) {
    host.log_.Host(logging::Severity::kError, "requests: " + failed->message);
  }
  return 0;
}

std::int32_t Host::ReadByte(void* handle, unsigned char* byte) {
  Host& host = Of(handle);
  if (host.abort_.load()) return CENTRALA_READ_ABORT;
  if (host.stop_.load()) host.line_.ReadSparingly();
  std::int32_t result = host.line_.ReadByte(*byte, host.waitMs_);
  if (result != CENTRALA_READ_BYTE && host.HoldingTakes()) result = host.ReadWhileTakesAreHeld(*byte, result);
  if (result == CENTRALA_READ_BYTE) {
    // The clock is read once per pass, at its end, not for every byte: see ShouldStop.
    host.byteThisPass_ = true;
    host.quietSeen_ = false;
    if (!host.commandMode_) host.NoteRecordByte(*byte);
  }
  if (result != CENTRALA_READ_BYTE) host.lineHasCharacters_ = false;  // the module drops a line cut short
  if (result == CENTRALA_READ_QUIET) host.quietSeen_ = host.quietThisPass_ = true;
  if (result != CENTRALA_READ_BYTE && result != CENTRALA_READ_ABORT) {
    host.agent_.TakeMayFollow();  // no line came: the module takes a call from the list next
  }
  return result;
}

bool Host::HoldingTakes() const {
  return (storeFailing_ || storeUnknown_) && !commandMode_ && agent_.WaitingSlots().value_or(0) > 0;
}

bool Host::StoreWorksAgain() {
  const std::int64_t now = clock_.NowMs();
  if (now < nextProbeMs_) return false;
  const app::Outcome failed = db_.Probe();
  if (!failed) {
    if (storeFailing_)
      log_.Host(logging::Severity::kInfo, "database: works again; the calls in PACKET.LST are offered to it");
    NoteStoreWorks();
    return true;
  }
  if (storeUnknown_) NoteStoreFailing(*failed);
  probeBackoffMs_ = std::min(probeBackoffMs_ * 2, std::max(waitMs_, kFirstProbeMs));
  nextProbeMs_ = now + probeBackoffMs_;
  return false;
}

std::int32_t Host::ReadWhileTakesAreHeld(unsigned char& byte, std::int32_t result) {
  while (result != CENTRALA_READ_BYTE && result != CENTRALA_READ_ABORT && HoldingTakes()) {
    if (stop_.load() || abort_.load()) return CENTRALA_READ_ABORT;
    if (tick_) tick_();
    if (StoreWorksAgain()) break;
    const auto wait = static_cast<int>(std::max<std::int64_t>(nextProbeMs_ - clock_.NowMs(), 1));
    result = line_.ReadByte(byte, std::min(wait, waitMs_));
  }
  return result;
}

// The line is journaled meanwhile by the reader; only the module waits.
void Host::AwaitStoreBeforeATake() {
  while (HoldingTakes() && !stop_.load() && !abort_.load() && !StoreWorksAgain()) {
    if (tick_) tick_();
    line::WaitUntil(clock_, std::min(nextProbeMs_, clock_.NowMs() + kStopLookMs));
  }
}

void Host::NoteStoreFailing(const app::Failure& failure) {
  if (storeFailing_) return;
  log_.Host(logging::Severity::kWarning,
            "database: " + failure.message + "; calls wait in PACKET.LST until it works again");
  storeFailing_ = true;
  probeBackoffMs_ = kFirstProbeMs;
  nextProbeMs_ = clock_.NowMs() + kFirstProbeMs;
}

void Host::NoteStoreWorks() {
  storeFailing_ = false;
  storeUnknown_ = false;
  agent_.StoreWorks();
}

std::int32_t Host::WriteBytes(void* handle, const unsigned char* bytes, std::int32_t count) {
  Host& host = Of(handle);
  host.NoteActivity();
  return host.line_.Write(bytes, count);
}

std::int32_t Host::ShouldStop(void* handle) {
  Host& host = Of(handle);
  host.log_.Tick();  // what the log held back of a flood is told once its minute is over
  host.agent_.PassEnded(host.quietThisPass_);
  if (host.tick_) host.tick_();
  host.quietThisPass_ = false;
  if (host.byteThisPass_) host.lastActivityMs_ = host.clock_.NowMs();  // no earlier than the pass's last byte
  host.byteThisPass_ = false;
  if (host.stop_.load()) {
    // With the last boundary not on the disk, no further pass may run: the next start repairs one.
    if (host.agent_.StateBehind()) return 1;
    // On a stop, bytes already taken from the line are worked off first. Journaled ones are safe
    // on the disk, so a store too slow to work them off soon leaves them for the next run.
    if (host.line_.Pending() == 0) return 1;
    if (!host.agent_.KeepsWhatIsRead()) return 0;
    if (host.stopDeadlineMs_ < 0) host.stopDeadlineMs_ = host.clock_.NowMs() + kStopDrainMs;
    return host.clock_.NowMs() >= host.stopDeadlineMs_ ? 1 : 0;
  }
  return host.Idle() ? 1 : 0;
}

std::int32_t Host::StoreCall(void* handle, std::int32_t, const COleDateTime* date, const COleDateTime* time,
                             const COleDateTimeSpan* duration, const char* extension, std::int32_t pulses,
                             std::int32_t, std::int32_t, const char* dialledNumber) {
  Host& host = Of(handle);
  COleDateTime::Parts day{};
  COleDateTime::Parts clock{};
  if (!date->GetParts(day) || !time->GetParts(clock)) return 1;
  char start[32];
  std::snprintf(start, sizeof start, "%04d-%02d-%02d %02d:%02d:%02d", day.year, day.month, day.day, clock.hour,
                clock.minute, clock.second);
  store::CallRow row{start,        duration->GetTotalSeconds(), CallText(extension), CallText(dialledNumber), pulses,
                     logging::LocalTimestampNow(), host.site_};
  const std::string origin = host.agent_.Offered();
  const app::Result<store::Stored> stored = host.db_.StoreCall(row, origin);
  if (!stored) {
    ++host.agent_.tally().refused;
    host.agent_.Answered(false);
    host.NoteStoreFailing(stored.failure());
    return 1;
  }
  host.agent_.Answered(true);
  if (host.storeFailing_) host.log_.Host(logging::Severity::kInfo, "database: storing calls again");
  host.NoteStoreWorks();
  ++(*stored == store::Stored::kAlreadyStored ? host.agent_.tally().alreadyStored : host.agent_.tally().stored);
  return 0;
}

std::int32_t Host::LogMessage(void* handle, const COleDateTime* when, const char* text) {
  Host& host = Of(handle);
  if (host.CountOutcome(text)) {
    if (host.bytesUnrecognised_ >= kUnrecognisedBytes) {
      host.log_.Host(logging::Severity::kInfo, "call lines are recognised again");
    }
    host.bytesUnrecognised_ = 0;
  }
  host.log_.Module(when != nullptr ? *when : COleDateTime::GetCurrentTime(), text);
  return 0;
}

// Counts lines by reception's rule (a line ends at CR or LF once it has a character; control bytes
// are none, nor are leading blanks), and warns once when twenty lines' worth of bytes brought no
// call line.
void Host::NoteRecordByte(unsigned char byte) {
  if (byte == '\r' || byte == '\n') {
    if (lineHasCharacters_) ++agent_.tally().linesRead;
    lineHasCharacters_ = false;
  } else if (byte >= 0x20 && !(byte == ' ' && !lineHasCharacters_)) {
    lineHasCharacters_ = true;
  }
  if (++bytesUnrecognised_ == kUnrecognisedBytes) {
    log_.Host(logging::Severity::kWarning, std::to_string(kUnrecognisedBytes) +
                                               " bytes received, no call line recognised: check the serial "
                                               "settings (--serial)");
  }
}

// Tallies what the module's text says became of a line or a call. True when it names a call line
// the module recognised on the line, charged or not.
bool Host::CountOutcome(const char* text) {
  if (text == nullptr) return false;
  namespace messages = callrecords::messages;
  const std::string_view said(text);
  // When no record file could take a call, the log line is its only copy.
  if (said.starts_with(messages::kNotKeptLead.c_str())) ++agent_.tally().logOnly;
  if (said.starts_with(messages::kShortLine.c_str())) {
    ++agent_.tally().tooShort;
    agent_.TakeMayFollow();  // the module takes a call from the list next
    AwaitStoreBeforeATake();
  }
  if (!said.starts_with(messages::kReceivedLead.c_str())) return false;
  ++agent_.tally().received;
  if (said.find(messages::kWrongDateWords.c_str()) != std::string_view::npos) {
    ++agent_.tally().wrongDate;
  } else if (said.find(messages::kNoPulsesWords.c_str()) != std::string_view::npos) {
    ++agent_.tally().notCharged;
  }
  return true;
}

std::int32_t Host::SetAwaitingAnswer(void* handle, std::int32_t flag) {
  Host& host = Of(handle);
  host.awaitingAnswer_ = flag != 0;
  return 0;
}

}  // namespace runner
