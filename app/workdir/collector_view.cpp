// Whether a collector runs in a work directory, and what its live status file says.
#include "workdir/collector_view.h"

#include <algorithm>

#include "base/escaped_text.h"

namespace workdir {

CollectorView LookAtCollector(const std::string& workdir, const std::string& locks) {
  CollectorView view;
  view.holder = FindLockHolder(workdir, locks);
  view.live = ReadLive(workdir, &view.liveError);
  return view;
}

std::int64_t SilentFor(const LiveStatus& live, std::int64_t now) {
  return std::max<std::int64_t>(now - live.lastByte.value_or(live.started), 0);
}

std::string DescribeCollector(const CollectorView& view, std::int64_t now) {
  std::string text = "collector: ";
  switch (view.holder.state) {
    case LockHolder::State::kRuns:
      text += "runs, PID " + std::to_string(view.holder.pid);
      if (view.LiveIsCurrent()) text += ", since " + LocalTime(view.live->started);
      break;
    case LockHolder::State::kNone:
      text += "none runs";
      break;
    case LockHolder::State::kCannotTell:
      text += "cannot tell: " + app::EscapedText(view.holder.why);
      break;
  }
  text += "\n";
  if (!view.live) {
    text += "live status: " + (view.liveError.empty() ? std::string("none") : app::EscapedText(view.liveError)) + "\n";
    return text;
  }
  const LiveStatus& live = *view.live;
  // What a run that is gone, or another than the one running, left behind is said to be its.
  const std::string whose = view.LiveIsCurrent() ? "" : " (as the run of PID " + std::to_string(live.pid) + " left it)";
  if (live.lastByte) {
    text +=
        "line: last byte at " + LocalTime(*live.lastByte) + ", " + Ago(now - *live.lastByte) + " ago" + whose + "\n";
  } else {
    text += "line: no byte since the run began at " + LocalTime(live.started) + ", " + Ago(now - live.started) +
            " ago" + whose + "\n";
  }
  if (live.journalUnworked) {
    text += "journal unworked: " + std::to_string(*live.journalUnworked) + " bytes" + whose + "\n";
  }
  if (live.store.working) {
    text += "store: working" + whose + "\n";
  } else {
    text += "store: failing since " + LocalTime(live.store.failingSince) + " (" +
            Ago(now - live.store.failingSince) + "): " + app::EscapedText(live.store.cause) + whose + "\n";
  }
  text += "live status: written " + LocalTime(live.written) + ", " + Ago(now - live.written) + " ago";
  if (live.stopped != 0) text += ", the run ended " + LocalTime(live.stopped);
  return text + "\n";
}

}  // namespace workdir
