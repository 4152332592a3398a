// The SQLite database of a site: table calls (one row per stored call, with the origin of its
// line, unique) and table requests (the command requests for command mode and their outcomes).
// WAL with synchronous=FULL: a call counts as stored only once its row is committed and on disk.
// Every statement binds its values; no text from the line or the operator is ever pasted into SQL.
// The schema is brought up to date by numbered migrations, each applied once, in one transaction.
#ifndef CENTRALA_APP_STORE_H
#define CENTRALA_APP_STORE_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

struct CallRow {
  std::string start;              // YYYY-MM-DD HH:MM:SS, local time of the exchange
  std::int64_t durationSeconds = 0;
  std::string extension;          // UTF-8
  std::string dialledNumber;      // UTF-8, trailing blanks removed
  std::int32_t pulses = 0;
  std::string receivedAt;         // YYYY-MM-DD HH:MM:SS, local time of the host
};

// Request states: queued (new), active (handed to the module), retry (timed out, to be handed out
// again), finished (status says how: "ok", "0001" unanswered past the retry limit, "0003" code
// refused).
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kActive = "active";
inline constexpr const char* kRetry = "retry";
inline constexpr const char* kFinished = "finished";
inline constexpr const char* kStatusOk = "ok";

struct RequestRow {
  std::int64_t id = 0;
  std::string commandCode;
  std::string directoryNumber;
  std::string category;
  std::string state;
  std::string status;     // empty until there is an outcome
  std::int32_t attempts = 0;  // answer timeouts counted so far
  std::string createdAt;
  std::string updatedAt;
};

enum class Fetched { kRequest, kNone, kError };

// What became of a call offered to the store.
enum class Stored { kStored, kAlreadyStored, kFailed };

class Database {
 public:
  enum class OpenMode { kCreate, kExisting };

  // Opens (or creates) the database and brings its tables up to date. Null and *error on failure.
  static std::unique_ptr<Database> Open(const std::string& path, OpenMode mode, int busyTimeoutMs, std::string* error);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // kStored once the row is committed; kAlreadyStored when a call of the same origin was
  // committed before (nothing is written); kFailed (and LastError) when the database is busy or
  // failing. origin is unique among the calls: where the call's line came from (an empty origin is
  // stored as none and never matches).
  Stored StoreCall(const CallRow& call, const std::string& origin = {});
  // Whether a call of this origin is committed; nothing (and LastError) on a database error.
  std::optional<bool> HasOrigin(const std::string& origin);

  // Adds a queued request; its id, or 0 on failure.
  std::int64_t AddRequest(const std::string& commandCode, const std::string& directoryNumber,
                          const std::string& category);
  // The oldest request that is due (queued or retry), marked active. attempts is 0 for a new one
  // and the count kept for one handed out again.
  Fetched FetchDue(RequestRow& request);
  bool MarkRetry(std::int64_t id, std::int32_t attempts);
  bool ReportStatus(std::int64_t id, const std::string& status, std::int32_t attempts);
  bool Finish(std::int64_t id, std::int32_t attempts);
  // Requests left active by a run that ended before they were finished go back to the queue, with
  // their attempts kept. How many, or -1 on failure.
  int ReclaimActive();

  bool Calls(std::vector<CallRow>& rows);
  bool Requests(std::vector<RequestRow>& rows);
  bool CallCount(std::int64_t& count);
  bool LastCall(std::optional<CallRow>& row);
  bool RequestsByState(std::map<std::string, std::int64_t>& counts);

  const std::string& LastError() const { return lastError_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  bool Exec(const char* sql);
  bool Migrate();

  sqlite3* db_;
  sqlite3_stmt* insertCall_ = nullptr;  // prepared once for the connection's life
  std::string lastError_;
};

}  // namespace store

#endif
