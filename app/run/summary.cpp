// The closing line of centrala run, from the tally and the record files before and after.
#include "run/summary.h"

namespace runner {

std::string Summary(bool commandMode, const outcomes::Tally& tally, const recordfiles::Counts& before,
                    const recordfiles::Counts& after, std::uint64_t unfinished, std::uint64_t lost) {
  const auto setAside = static_cast<long long>(after.givenUp + after.badDate) -
                        static_cast<long long>(before.givenUp + before.badDate);
  std::string text = "stopped: " + std::to_string(tally.stored) + " calls stored, " + std::to_string(after.waiting) +
                     " queued in PACKET.LST, " + std::to_string(setAside < 0 ? 0 : setAside) +
                     " set aside in PACKET.ERR and PACKET.BAD";
  if (tally.alreadyStored > 0) text += ", " + std::to_string(tally.alreadyStored) + " calls were already stored";
  if (tally.logOnly > 0) text += ", " + std::to_string(tally.logOnly) + " kept only in the log";
  const auto add = [&](std::int64_t count, const char* what) {
    if (count > 0) text += ", " + std::to_string(count) + what;
  };
  if (!commandMode) {
    const std::int64_t notRecords = tally.linesRead - tally.received - tally.tooShort;
    add(tally.notCharged, " not charged");
    add(tally.wrongDate, " with a wrong date");
    add(tally.tooShort, " too short");
    add(notRecords, " not call records");
  }
  if (unfinished > 0) text += ", " + std::to_string(unfinished) + " bytes wait in the journal for the next run";
  if (lost > 0)
    text += ", " + std::to_string(lost) + " bytes read from the line were lost: the journal could not be written";
  if (commandMode) {
    text += "; requests: " + std::to_string(tally.handedOut) + " handed out, " + std::to_string(tally.finished) +
            " finished (" + std::to_string(tally.failed) + " with a failure status), " +
            std::to_string(tally.retried) + " retried";
    if (tally.malformed > 0) text += ", " + std::to_string(tally.malformed) + " refused for their form";
  }
  return text;
}

}  // namespace runner
