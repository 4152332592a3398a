// What a running collector says about itself, for centrala status, metrics and check: the file
// WORKDIR/centrala.live, ours, plain text, a header line and then one "key value" a line:
//
//   centrala live status 1
//   pid 4711
//   started 1767225600                 Unix seconds, as every time below
//   written 1767225660                 when this version was written
//   mode records                       or commands
//   last-byte 1767225650               when the line last sent a byte; "none": not since the start
//   journal-unworked 0                 journal bytes not yet worked off (call-record mode)
//   store working                      or: store failing 1767225600 <the store's last error>
//   lines stored 120                   one line per outcome count, the keys of centrala.counts
//   retry-list 3                       calls in PACKET.LST
//   packet-err 0                       calls in PACKET.ERR
//   packet-bad 1                       calls in PACKET.BAD
//   requests queued 0                  one line per state (command mode)
//   stopped 1767225700                 only in the version written as the run ends
//
// It is written to centrala.live.tmp and renamed over the old one, so a reader always finds one
// whole version; it is not synced: after a power cut an older version, or none, is as good. The
// collector writes it at most every kLiveEveryMs and as it stops. Whether a collector runs is the
// lock's to say (lock_holder.h), never this file's: a killed run leaves its last version behind.
#ifndef CENTRALA_APP_WORKDIR_LIVE_STATUS_H
#define CENTRALA_APP_WORKDIR_LIVE_STATUS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace workdir {

inline constexpr const char* kLiveFile = "centrala.live";
inline constexpr const char* kLiveTemporary = "centrala.live.tmp";
inline constexpr std::int64_t kLiveEveryMs = 5000;

using NamedCounts = std::vector<std::pair<std::string, std::int64_t>>;

struct StoreState {
  bool working = true;
  std::int64_t failingSince = 0;  // Unix seconds of the first failure of this spell
  std::string cause;              // the store's error then, one line
  bool operator==(const StoreState&) const = default;
};

struct LiveStatus {
  std::int64_t pid = 0;
  std::int64_t started = 0;                       // Unix seconds the run began
  std::int64_t written = 0;                       // Unix seconds of this version
  std::int64_t stopped = 0;                       // Unix seconds the run ended; 0 while it runs
  std::string mode = "records";                   // "records" or "commands"
  std::optional<std::int64_t> lastByte;           // Unix seconds of the line's last byte; none: not in this run
  std::optional<std::uint64_t> journalUnworked;   // call-record mode: journal bytes not worked off
  StoreState store;
  NamedCounts lines;                              // call-record mode: outcome counts since counting began
  std::uint64_t retryList = 0;                    // calls waiting in PACKET.LST
  std::uint64_t packetErr = 0;                    // calls given up, in PACKET.ERR
  std::uint64_t packetBad = 0;                    // calls with an impossible date, in PACKET.BAD
  NamedCounts requests;                           // command mode: requests by state
  bool operator==(const LiveStatus&) const = default;
};

std::string LiveText(const LiveStatus& status);
// Nothing (and *error) for a text that is not a live status of ours.
std::optional<LiveStatus> ParseLive(std::string_view text, std::string* error);

// Replaces kLiveFile in the current directory (the work directory). False and *error when it could
// not; the old version then stays.
bool WriteLive(const LiveStatus& status, std::string* error);
// The live status of the work directory at this path. Nothing: *error empty when there is none,
// else why it cannot be read.
std::optional<LiveStatus> ReadLive(const std::string& workdir, std::string* error);

// "2026-03-01 10:00:00", local time, of Unix seconds.
std::string LocalTime(std::int64_t unixSeconds);
// "3h 25m", "12s": a span for people, its two largest units.
std::string Ago(std::int64_t seconds);

}  // namespace workdir

#endif
