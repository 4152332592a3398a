// Call-record mode's line as the module reads it. A reader thread takes the exchange's bytes as
// fast as they come, whatever the store or the disk is doing, and appends each read to the
// journal at once; a syncer thread fdatasyncs the journal at most every kBatchMs, and only then
// are the bytes handed to ReadByte. A run begins
// with the journal's unfinished bytes, so what a killed run had read is worked off first. A replayed
// capture (file:PATH) is already on the disk: after the journal it is read directly.
//
// Every call stored gets an origin, unique and the same however often its line is replayed:
//   journal:<journal id>:<position of the line's last byte>   a line from the journal
//   file:<FNV-1a of the file up to the line's last byte>:<its offset>   a line of a replayed file
//   take:<journal id>:<take sequence>   a call taken from the retry list (recovery.h)
#ifndef CENTRALA_APP_INGEST_JOURNALED_LINE_H
#define CENTRALA_APP_INGEST_JOURNALED_LINE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ingest/journal.h"
#include "ingest/recovery.h"
#include "line/line.h"

namespace journal {

// The journal is synced at most this often, so a slow serial line is not synced per byte.
inline constexpr int kBatchMs = 5;
// While calls wait in PACKET.LST, no line is being received and the store takes calls, a quiet
// line is reported after this long instead of the whole wait, so a backlog drains at the store's
// pace.
inline constexpr int kBacklogWaitMs = 2;

// The journal in directory with the state its recovery kept, opened together: the state names the
// journal and where an emptied one goes on. A failure when either is refused.
struct OpenedJournal {
  std::unique_ptr<recovery::Recovery> recovery;
  std::unique_ptr<journal::Journal> journal;
};
app::Result<OpenedJournal> OpenJournal(const std::string& directory, logging::Log& log);

// How the reader treats the line when the journal cannot take its bytes.
struct ReadingRules {
  // The line loses what is not read (a serial port: its buffer overflows, the exchange is not held
  // back). While the journal fails, reads go on into memory up to kHeldMax, and what comes beyond
  // that is counted and logged as lost. Otherwise (TCP) the reader stops reading, and the peer
  // waits, held by flow control.
  bool losesWhatIsNotRead = false;
  // While the journal holds more unworked bytes than this, the line is not read (0: no bound), so
  // a store away for long cannot fill the disk it shares with the journal.
  std::uint64_t journalMax = 0;
};

// Bytes held in memory while the journal of a line that loses what is not read cannot take them.
inline constexpr std::size_t kHeldMax = 4u << 20;

class JournaledLine final : public line::Line {
 public:
  // source: the opened line; fileReplay: it is a capture file, read after the journal.
  JournaledLine(std::unique_ptr<line::Line> source, bool fileReplay, journal::Journal& journal,
                recovery::Recovery& recovery, line::LineClock& clock, logging::Log& log, ReadingRules rules = {});
  ~JournaledLine() override;

  // Starts the reader thread (not for a file replay).
  void StartReading();
  // Ends it, having journaled what the line holds now (see ReadSparingly); then LostBytes is final.
  void EndReading();
  // The reader's and the syncer's work in one, for tests: appends bytes to the journal and syncs
  // it, retrying while the disk refuses, then lets ReadByte hand them out. False once a stop is
  // asked.
  bool Journal(const unsigned char* bytes, std::size_t count);

  std::int32_t ReadByte(unsigned char& byte, int waitMs) override;
  std::int32_t Write(const unsigned char*, std::int32_t) override { return -1; }  // records only
  // Bytes read but not yet handed out; while the reader still runs, at least 1.
  std::size_t Pending() const override;
  // On a stop: the reader journals what the line holds now and ends.
  void ReadSparingly() override;

  // The origin of a call offered to the store now (see above).
  std::string StoreOrigin();
  // The origin of the fresh line read last, whether or not it is offered (a call set aside).
  std::string FreshOrigin() const;
  // The last origin given was that of a call taken from the list.
  bool LastOfferTaken() const { return lastOriginTaken_; }
  // The store took the call of that origin (or had it already), or refused it. While it refuses,
  // a quiet line waits the whole wait: the retry list's offers keep their pace, so a store that is
  // away for a while does not use up the calls' retries.
  void CallStored();
  void CallRefused() { storeRefusing_ = true; }
  // The store answered a probe: the backlog drains at its pace again.
  void StoreWorks() { storeRefusing_ = false; }
  // The module asked ShouldStop: the bytes handed out so far are finished. quiet: the pass found
  // the line quiet. Returns what the pass appended to the record files.
  recovery::Appended PassEnded(bool quiet);
  // The module is about to take from PACKET.LST if it holds a call: the line was quiet, or the
  // line received was too short.
  void MayTake() { recovery_.MakeDurable(log_); }
  bool PastJournal() const { return pastJournal_; }
  // The last pass's boundary is not on the disk (the disk refused it): see Recovery::StateBehind.
  bool StateBehind() const { return recovery_.StateBehind(); }
  // Whole slots in PACKET.LST when the last pass ended.
  std::uint64_t WaitingSlots() const { return recovery_.WaitingSlots(); }
  std::uint64_t Position() const { return position_; }
  // Bytes read from the line that the journal could not take and that are gone.
  std::uint64_t LostBytes() const { return lostBytes_.load(); }

 private:
  void ReaderLoop();
  void SyncerLoop();
  void WakeSyncer();
  // Runs step until it works, logging once and waiting between tries; false once a stop is asked.
  bool Retry(const std::function<app::Outcome()>& step, const char* meanwhile);
  bool Append(const unsigned char* bytes, std::size_t count);  // into the journal, not yet synced
  // Keeps what was read until the journal takes it, up to kHeldMax; counts the rest as lost.
  void Hold(const unsigned char* bytes, std::size_t count);
  // Appends what is held; false while the journal refuses (said once per spell).
  bool JournalHeld();
  // The unworked journal is over the bound: wait before reading more (said once per spell).
  bool OverJournalMax();
  void Drop(const char* why);
  bool Publish();  // sync, then let ReadByte hand the bytes out
  bool Deliver(unsigned char& byte);
  // A line end ends a line; a character (above the space) begins or continues one.
  void NoteByte(unsigned char byte);
  int QuietWait(int waitMs) const;

  std::unique_ptr<line::Line> source_;
  bool fileReplay_;
  journal::Journal& journal_;
  recovery::Recovery& recovery_;
  line::LineClock& clock_;
  logging::Log& log_;
  int wakeFd_ = -1;  // eventfd: the reader signals new durable bytes and its end
  std::thread reader_;
  std::thread syncer_;
  std::mutex syncMutex_;  // with syncWanted_: the reader appended, or has ended
  std::condition_variable syncWanted_;
  bool readingDone_ = false;
  std::atomic<bool> stopReading_{false};
  std::atomic<bool> readerRunning_{false};
  const ReadingRules rules_;
  std::atomic<std::uint64_t> worked_{0};     // the module's position when its last pass ended
  std::atomic<std::uint64_t> lostBytes_{0};
  // The reader's alone.
  std::vector<unsigned char> held_;          // read from the line, not yet in the journal
  bool journalFailing_ = false;
  bool overflowing_ = false;
  bool overMax_ = false;

  // The module thread's alone.
  std::uint64_t position_ = 0;     // journal position of the next byte to hand out
  std::uint64_t readPosition_ = 0; // of the byte after the buffer
  unsigned char buffer_[16384];
  std::size_t length_ = 0;
  std::size_t at_ = 0;
  bool pastJournal_ = false;
  bool inLine_ = false;            // a character has come since the last line end or quiet spell
  std::uint64_t fileOffset_ = 0;   // bytes of the replayed file handed out
  std::uint64_t fileHash_ = 14695981039346656037ull;  // FNV-1a of them
  std::uint64_t droppedBelow_ = 0;
  bool storeRefusing_ = false;     // the last offer to the store was refused
  bool lastOriginTaken_ = false;   // the last origin given was that of a call taken from the list
};

}  // namespace journal

#endif
