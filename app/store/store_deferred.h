// The store of a collector that started while its database server was away (a site's power cut
// brings the server up after the collectors): the collector reads and journals the line all the
// same, and every operation first tries to open the database, at most every few seconds, failing
// meanwhile as a lost server does, so the calls wait in the journal and the retry list.
#ifndef CENTRALA_APP_STORE_STORE_DEFERRED_H
#define CENTRALA_APP_STORE_STORE_DEFERRED_H

#include <chrono>
#include <memory>
#include <string>

#include "base/log.h"
#include "store/store_forwarding.h"

namespace store {

// Logs what an open of db could not do (Database::OpenWarning) as a warning; nothing when it did all.
void LogOpenWarning(const Database& db, logging::Log& log);

class Deferred final : public Forwarding {
 public:
  // why: the failure of the first attempt, which the caller has logged; site as Database::Open's.
  Deferred(std::string target, Database::OpenMode mode, int busyTimeoutMs, std::string site, std::string why,
           logging::Log& log);

 protected:
  app::Result<Database*> Inner() override;

 private:
  const std::string target_;
  const Database::OpenMode mode_;
  const int busyTimeoutMs_;
  const std::string site_;
  logging::Log& log_;
  std::unique_ptr<Database> opened_;
  std::string why_;  // the last attempt's failure
  std::chrono::steady_clock::time_point next_;
  std::chrono::milliseconds backoff_;
};

}  // namespace store

#endif
