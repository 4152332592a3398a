// The store in a SQLite file: WAL with synchronous=FULL, so a commit is on the disk when it
// returns; the schema's version in PRAGMA user_version; several hosts may open one file, and a
// busy database waits busyTimeoutMs before an operation fails.
#ifndef CENTRALA_APP_STORE_STORE_SQLITE_H
#define CENTRALA_APP_STORE_STORE_SQLITE_H

#include <memory>
#include <string>

#include "store/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store {

class SqliteDatabase final : public Database {
 public:
  static app::Result<std::unique_ptr<Database>> Open(const std::string& path, OpenMode mode, int busyTimeoutMs);
  ~SqliteDatabase() override;

  Stored StoreCall(const CallRow& call, const std::string& origin) override;
  std::optional<bool> HasOrigin(const std::string& origin) override;
  bool Probe() override;
  std::int64_t AddRequest(const std::string& site, const std::string& commandCode, const std::string& directoryNumber,
                          const std::string& category) override;
  Fetched FetchDue(const std::string& site, RequestRow& request) override;
  bool MarkRetry(std::int64_t id, std::int32_t attempts) override;
  bool ReportStatus(std::int64_t id, const std::string& status, std::int32_t attempts) override;
  bool Finish(std::int64_t id, std::int32_t attempts) override;
  int ReclaimActive(const std::string& site) override;
  bool Calls(const std::string& site, std::vector<CallRow>& rows) override;
  bool Requests(const std::string& site, std::vector<RequestRow>& rows) override;
  bool CallCount(const std::string& site, std::int64_t& count) override;
  bool LastCall(const std::string& site, std::optional<CallRow>& row) override;
  bool RequestsByState(const std::string& site, std::map<std::string, std::int64_t>& counts) override;
  bool FindCalls(const CallFilter& filter, std::vector<ListedCall>& rows) override;
  bool CallsStoredAfter(const CallFilter& filter, std::int64_t afterId, std::vector<ListedCall>& rows,
                        std::int64_t& lastId) override;
  bool CallTotals(const CallFilter& filter, GroupBy by, std::vector<CallGroup>& groups) override;
  bool SetExtensionName(const std::string& site, const std::string& extension, const std::string& name) override;
  std::optional<bool> RemoveExtensionName(const std::string& site, const std::string& extension) override;
  bool ExtensionNames(const std::string& site, std::vector<ExtensionName>& names) override;

 private:
  explicit SqliteDatabase(sqlite3* db) : db_(db) {}
  bool Exec(const char* sql);
  // False and lastError_ on failure; newerSchema_ when the file's schema is newer than ours.
  bool Migrate();

  sqlite3* db_;
  sqlite3_stmt* insertCall_ = nullptr;  // prepared once for the connection's life
  bool newerSchema_ = false;            // Migrate refused a schema newer than this centrala's
};

}  // namespace store

#endif
