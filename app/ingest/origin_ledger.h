// The origins of the calls that wait in the record files, so that a call keeps one key however it
// travels: read fresh, refused and queued in PACKET.LST, taken and offered again, queued again,
// set aside in PACKET.ERR after its retries and requeued from there. Each is offered to the store
// under the origin it had when it was first read (journaled_line.h), so a call stored once and
// offered again after a kill, a power cut or an answer lost on its way is "already stored", never
// a second row.
//
// The record files' formats are the module's and have no room for it, so the host keeps a ledger
// beside each, in the journal's directory:
//   list-origins   one record per slot that PACKET.LST has held; the slot of absolute index k
//                  (slots taken from the list so far, plus its place in the list) is at offset
//                  (k - base) * 64, base being kept in the recovery state
//   error-origins  one record per entry of PACKET.ERR, entry j at offset j * 64
// Record, 64 bytes, little-endian: index (u64), CRC-32 of the slot's 60 characters (u32), CRC-32
// of the record with this field zero (u32), the origin (48 bytes, NUL-padded).
// A record counts only for the slot it names: same index, same characters. Anything else at its
// place (never written, a torn write, an older list's, a slot cut back by the repair) is no
// record, and the call is offered under the take's own origin instead, as before ledgers existed.
// Records are written and synced before the recovery state that counts the slots they describe.
#ifndef CENTRALA_APP_INGEST_ORIGIN_LEDGER_H
#define CENTRALA_APP_INGEST_ORIGIN_LEDGER_H

#include <cstdint>
#include <optional>
#include <string>

#include "callrecords/call_record_buffer.h"

namespace origins {

inline constexpr const char* kListLedger = "list-origins";
inline constexpr const char* kErrorLedger = "error-origins";
inline constexpr std::size_t kRecordSize = 64;
inline constexpr std::size_t kMaxOrigin = 48;

// CRC-32 of a slot's characters: what ties a record to its call (the resend count changes).
std::uint32_t LineCrc(const callrecords::CallRecordBuffer& slot);

class Ledger {
 public:
  Ledger() = default;
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  // Opens (creating) path. False and *error when it cannot.
  bool Open(const std::string& path, std::string* error);
  // Opens path for reading only, if it exists; a ledger not open finds nothing.
  void OpenToRead(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }

  // Writes the record of slot at index (placed at index - base). Not synced. False and *error.
  bool Put(std::uint64_t index, std::uint64_t base, const callrecords::CallRecordBuffer& slot,
           const std::string& origin, std::string* error);
  bool Sync(std::string* error);
  // The origin recorded for slot at index, if a record for it is there.
  std::optional<std::string> Find(std::uint64_t index, std::uint64_t base,
                                  const callrecords::CallRecordBuffer& slot) const;
  // Empties the ledger: nothing in it describes a slot any longer.
  void Clear();

 private:
  int fd_ = -1;
  std::string path_;
  bool used_ = false;  // a record may be in it
};

}  // namespace origins

#endif
