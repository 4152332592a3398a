// The reader and syncer threads behind the journal, and the module's reads from the journal.
#include "ingest/journaled_line.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "host/host_context.h"

namespace journal {
namespace {

constexpr std::uint64_t kFnvPrime = 1099511628211ull;
constexpr int kReaderWaitMs = 100;     // the reader looks at its stop flag this often
constexpr int kRetryWriteMs = 1000;    // a journal the disk refuses is tried again this often

}  // namespace

app::Result<OpenedJournal> OpenJournal(const std::string& directory, logging::Log& log) {
  if (::mkdir(directory.c_str(), 0750) != 0 && errno != EEXIST) {
    return app::Failure::Io(directory + ": " + std::strerror(errno));
  }
  OpenedJournal opened;
  app::Result<std::unique_ptr<recovery::Recovery>> recovered = recovery::Recovery::Open(directory);
  if (!recovered) return recovered.failure();
  opened.recovery = std::move(*recovered);
  const recovery::State& state = opened.recovery->state();
  app::Result<std::unique_ptr<journal::Journal>> journal =
      journal::Journal::Open(directory, state.journalId, state.finished, log);
  if (!journal) return journal.failure();
  opened.journal = std::move(*journal);
  // The first state is written before the line is read, so bytes with no state are a state lost.
  if (state.journalId == 0 && opened.journal->DurableEnd() > opened.journal->Begin()) {
    return app::Failure::Data(
        directory + "/state is missing or empty, but the journal holds " +
        std::to_string(opened.journal->DurableEnd() - opened.journal->Begin()) +
        " bytes: it cannot tell which of its calls are stored and set aside already. Restore the work "
        "directory from a backup, or move " + directory + " aside to start a new journal (its bytes are "
        "then not read again)");
  }
  if (app::Outcome failed = opened.recovery->Attach(opened.journal->id(), opened.journal->DurableEnd())) return *failed;
  return opened;
}

JournaledLine::JournaledLine(std::unique_ptr<line::Line> source, bool fileReplay, journal::Journal& journal,
                             recovery::Recovery& recovery, line::LineClock& clock, logging::Log& log,
                             ReadingRules rules)
    : source_(std::move(source)),
      fileReplay_(fileReplay),
      journal_(journal),
      recovery_(recovery),
      clock_(clock),
      log_(log),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      rules_(rules),
      worked_(recovery.state().finished),
      position_(recovery.state().finished),
      readPosition_(recovery.state().finished),
      droppedBelow_(recovery.state().finished) {
  pastJournal_ = fileReplay_ && position_ >= journal_.DurableEnd();
  journal_.DropBefore(position_);
}

JournaledLine::~JournaledLine() {
  EndReading();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  recovery_.MakeDurable(log_);
}

void JournaledLine::EndReading() {
  stopReading_.store(true);
  if (reader_.joinable()) reader_.join();
  if (syncer_.joinable()) syncer_.join();
}

void JournaledLine::StartReading() {
  if (fileReplay_ || reader_.joinable()) return;
  readerRunning_.store(true);
  reader_ = std::thread([this] { ReaderLoop(); });
  syncer_ = std::thread([this] { SyncerLoop(); });
}

void JournaledLine::ReadSparingly() {
  if (fileReplay_) {
    source_->ReadSparingly();
  } else {
    stopReading_.store(true);
  }
}

bool JournaledLine::Retry(const std::function<app::Outcome()>& step, const char* meanwhile) {
  bool failing = false;
  while (const app::Outcome failed = step()) {
    if (!failing) {
      log_.Host(logging::Severity::kError, "journal: " + failed->message + "; " + meanwhile);
      failing = true;
    }
    if (stopReading_.load()) return false;
    WaitUntil(clock_, clock_.NowMs() + kRetryWriteMs);
  }
  if (failing) log_.Host(logging::Severity::kInfo, "journal: written again");
  return true;
}

// A frame that failed was cut back, so trying it again cannot write its bytes twice.
bool JournaledLine::Append(const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const std::size_t frame = std::min(count, journal::kMaxFrame);
    const auto append = [&] { return journal_.Append(bytes, frame); };
    if (!Retry(append, "the line is not read until the journal can be written again")) return false;
    bytes += frame;
    count -= frame;
  }
  return true;
}

bool JournaledLine::Publish() {
  const auto sync = [&] { return journal_.Sync(); };
  if (!Retry(sync, "the bytes read wait until the journal can be synced")) return false;
  const std::uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
    // The counter is full only if nobody reads it; the reader of the journal polls anyway.
  }
  return true;
}

bool JournaledLine::Journal(const unsigned char* bytes, std::size_t count) {
  return Append(bytes, count) && Publish();
}

void JournaledLine::WakeSyncer() {
  { const std::lock_guard<std::mutex> lock(syncMutex_); }  // a syncer about to wait sees the change
  syncWanted_.notify_one();
}

// Every read goes into the page cache at once, where a killed process cannot lose it; the
// syncer makes it durable. Reading never waits for the disk, so a slow fdatasync leaves nothing
// in the kernel's buffers that a kill would take. While the journal refuses its bytes, a line that
// holds its peer back is not read; one that would lose them is read into memory (Hold).
void JournaledLine::ReaderLoop() {
  unsigned char batch[journal::kMaxFrame];
  std::int64_t nextTryMs = 0;
  while (!stopReading_.load()) {
    if (held_.empty() && OverJournalMax()) {
      WaitUntil(clock_, clock_.NowMs() + kReaderWaitMs);
      continue;
    }
    if (held_.empty() || rules_.losesWhatIsNotRead) {
      std::size_t got = 0;
      source_->ReadSome(batch, sizeof batch, got, kReaderWaitMs);
      Hold(batch, got);
    } else {
      WaitUntil(clock_, std::min(nextTryMs, clock_.NowMs() + kReaderWaitMs));
    }
    if (held_.empty() || clock_.NowMs() < nextTryMs) continue;
    if (JournalHeld()) {
      WakeSyncer();
    } else {
      nextTryMs = clock_.NowMs() + kRetryWriteMs;
    }
  }
  // Stopping: what the line holds already is taken too, so the next run has it; but only while
  // the journal takes bytes: otherwise they stay with the line (the converter or the exchange
  // keeps them), or, once read, are counted as lost.
  while (!OverJournalMax() && (held_.empty() || JournalHeld())) {
    std::size_t got = 0;
    source_->ReadSome(batch, sizeof batch, got, 1);
    if (got == 0) break;
    Hold(batch, got);
  }
  if (!held_.empty()) Drop("the run stops while the journal cannot be written");
  {
    const std::lock_guard<std::mutex> lock(syncMutex_);
    readingDone_ = true;
  }
  syncWanted_.notify_one();
}

void JournaledLine::Hold(const unsigned char* bytes, std::size_t count) {
  const std::size_t room = kHeldMax > held_.size() ? kHeldMax - held_.size() : 0;
  const std::size_t kept = std::min(count, room);
  held_.insert(held_.end(), bytes, bytes + kept);
  if (kept == count) return;
  lostBytes_ += count - kept;
  if (!overflowing_) {
    log_.Host(logging::Severity::kError, "journal: " + std::to_string(kHeldMax) + " bytes read from the line wait "
                                         "in memory for the journal, which cannot be written; what the line sends "
                                         "beyond them is lost (counted at the end of the run)");
    overflowing_ = true;
  }
}

// The journal frames what it is given and keeps the frames written before one that fails, so
// what it took is what its end moved by.
bool JournaledLine::JournalHeld() {
  const std::uint64_t before = journal_.End();
  if (const app::Outcome failed = journal_.Append(held_.data(), held_.size())) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(journal_.End() - before));
    if (!journalFailing_) {
      log_.Host(logging::Severity::kError,
                "journal: " + failed->message + "; " +
                    (rules_.losesWhatIsNotRead ? "the line is read into memory until the journal can be written again"
                                               : "the line is not read until the journal can be written again"));
      journalFailing_ = true;
    }
    return false;
  }
  held_.clear();
  overflowing_ = false;
  if (journalFailing_) log_.Host(logging::Severity::kInfo, "journal: written again");
  journalFailing_ = false;
  return true;
}

bool JournaledLine::OverJournalMax() {
  const std::uint64_t unworked = journal_.End() - std::min(journal_.End(), worked_.load());
  const bool over = rules_.journalMax > 0 && unworked > rules_.journalMax;
  if (over && !overMax_) {
    log_.Host(logging::Severity::kWarning, "journal: " + std::to_string(unworked) +
                                               " bytes wait to be worked, more than --journal-max " +
                                               std::to_string(rules_.journalMax) +
                                               ": the line is not read until the store has worked them off");
  } else if (!over && overMax_) {
    log_.Host(logging::Severity::kInfo, "journal: below --journal-max again; the line is read");
  }
  overMax_ = over;
  return over;
}

void JournaledLine::Drop(const char* why) {
  lostBytes_ += held_.size();
  log_.Host(logging::Severity::kError, "journal: " + std::to_string(held_.size()) + " bytes read from the line are "
                                       "lost: " + why);
  held_.clear();
}

// Syncs what the reader appended, at most every kBatchMs, so a slow serial line is not synced per
// byte, and then lets ReadByte hand it out.
void JournaledLine::SyncerLoop() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now() - std::chrono::milliseconds(kBatchMs);
  for (;;) {
    bool done = false;
    {
      std::unique_lock<std::mutex> lock(syncMutex_);
      syncWanted_.wait(lock, [&] { return readingDone_ || journal_.End() > journal_.DurableEnd(); });
      done = readingDone_;
    }
    if (done && journal_.End() == journal_.DurableEnd()) break;
    std::this_thread::sleep_until(last + std::chrono::milliseconds(kBatchMs));
    last = Clock::now();
    if (!Publish()) break;
  }
  readerRunning_.store(false);
  const std::uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
    // See Publish.
  }
}

void JournaledLine::NoteByte(unsigned char byte) {
  if (byte == '\r' || byte == '\n') {
    inLine_ = false;
  } else if (byte > 0x20) {
    inLine_ = true;
  }
}

bool JournaledLine::Deliver(unsigned char& byte) {
  if (at_ == length_) return false;
  byte = buffer_[at_++];
  ++position_;
  NoteByte(byte);
  return true;
}

int JournaledLine::QuietWait(int waitMs) const {
  if (!inLine_ && !storeRefusing_ && recovery_.WaitingSlots() > 0 && !recovery_.DrainBlocked()) {
    return std::min(waitMs, kBacklogWaitMs);
  }
  return waitMs;
}

std::int32_t JournaledLine::ReadByte(unsigned char& byte, int waitMs) {
  if (Deliver(byte)) return CENTRALA_READ_BYTE;
  if (!pastJournal_) {
    const std::int64_t deadline = clock_.NowMs() + std::max(QuietWait(waitMs), 0);
    for (;;) {
      const std::uint64_t limit = journal_.DurableEnd();
      if (readPosition_ < limit) {
        const std::size_t count = journal_.Read(readPosition_, buffer_, sizeof buffer_, limit);
        if (count > 0) {
          position_ = readPosition_ - count;  // a gap in the journal is passed over
          length_ = count;
          at_ = 0;
          Deliver(byte);
          return CENTRALA_READ_BYTE;
        }
      }
      if (fileReplay_) {
        pastJournal_ = true;  // the journal is worked off; the capture comes next
        break;
      }
      const std::int64_t now = clock_.NowMs();
      if (now >= deadline) {
        inLine_ = false;
        return CENTRALA_READ_QUIET;
      }
      pollfd wake{wakeFd_, POLLIN, 0};
      if (clock_.Poll(&wake, 1, static_cast<int>(deadline - now)) > 0) {
        std::uint64_t count = 0;
        if (::read(wakeFd_, &count, sizeof count) < 0) {
          // Already drained by an earlier wake-up.
        }
      }
    }
  }
  const std::int32_t result = source_->ReadByte(byte, QuietWait(waitMs));
  if (result != CENTRALA_READ_BYTE) {
    inLine_ = false;
    return result;
  }
  ++fileOffset_;
  fileHash_ = (fileHash_ ^ byte) * kFnvPrime;
  NoteByte(byte);
  return result;
}

std::size_t JournaledLine::Pending() const {
  if (pastJournal_) return source_->Pending();
  const std::uint64_t journaled = (length_ - at_) + (journal_.DurableEnd() - readPosition_);
  if (readerRunning_.load() && journaled == 0) return 1;
  return static_cast<std::size_t>(journaled);
}

std::string JournaledLine::FreshOrigin() const {
  if (pastJournal_) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fileHash_));
    return "file:" + std::string(hash) + ":" + std::to_string(fileOffset_ - 1);
  }
  return "journal:" + journal::IdText(journal_.id()) + ":" + std::to_string(position_ - 1);
}

std::string JournaledLine::StoreOrigin() {
  lastOriginTaken_ = recovery_.TakenInThisPass();
  std::string origin = lastOriginTaken_ ? recovery_.TakeOrigin() : FreshOrigin();
  recovery_.Offered(origin);
  return origin;
}

void JournaledLine::CallStored() {
  storeRefusing_ = false;
  if (!lastOriginTaken_) recovery_.FreshLineStored();
}

recovery::Appended JournaledLine::PassEnded(bool quiet) {
  const recovery::Appended appended =
      recovery_.PassEnded(position_, pastJournal_, quiet, clock_.NowMs(), log_, [this] { return FreshOrigin(); });
  // The next pass waits until this one's boundary is on the disk; the reader journals meanwhile.
  while (recovery_.StateBehind() && !stopReading_.load()) {
    WaitUntil(clock_, clock_.NowMs() + kRetryWriteMs);
    recovery_.RetryState(log_);
  }
  worked_.store(position_);
  if (position_ - droppedBelow_ >= journal::kSegmentBytes) {
    recovery_.MakeDurable(log_);  // a power cut must not leave a boundary before the bytes dropped
    journal_.DropBefore(position_);
    droppedBelow_ = position_;
  }
  return appended;
}

}  // namespace journal
