#include "store/store_deferred.h"

#include <algorithm>

namespace store {
namespace {

constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kLongestRetry{30000};

}  // namespace

void LogOpenWarning(const Database& db, logging::Log& log) {
  if (const std::string warning = db.OpenWarning(); !warning.empty()) {
    log.Host(logging::Severity::kWarning, "database: " + warning);
  }
}

Deferred::Deferred(std::string target, Database::OpenMode mode, int busyTimeoutMs, std::string site, std::string why,
                   logging::Log& log)
    : target_(std::move(target)),
      mode_(mode),
      busyTimeoutMs_(busyTimeoutMs),
      site_(std::move(site)),
      log_(log),
      why_(std::move(why)),
      next_(std::chrono::steady_clock::now() + kFirstRetry),
      backoff_(kFirstRetry) {}

app::Result<Database*> Deferred::Inner() {
  if (opened_) return opened_.get();
  const auto now = std::chrono::steady_clock::now();
  if (now >= next_) {
    auto opened = Database::Open(target_, mode_, busyTimeoutMs_, site_);
    if (opened) {
      opened_ = std::move(*opened);
      log_.Host(logging::Severity::kInfo, "database: " + target_ + " is open");
      LogOpenWarning(*opened_, log_);
      return opened_.get();
    }
    why_ = opened.failure().message;
    backoff_ = std::min(backoff_ * 2, kLongestRetry);
    next_ = now + backoff_;
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_ - now).count();
  return app::Failure::Io("not open yet (next attempt in " + std::to_string(std::max<long long>(wait, 0)) +
                          " ms): " + why_);
}

}  // namespace store
