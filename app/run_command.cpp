#include "run_command.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "exit_codes.h"
#include "host_callbacks.h"
#include "journal.h"
#include "journaled_line.h"
#include "line.h"
#include "log.h"
#include "module_loader.h"
#include "record_files.h"
#include "recovery.h"
#include "sd_notify.h"
#include "store.h"
#include "summary.h"
#include "workdir_lock.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

// Relative paths the operator typed mean the directory centrala was started in, not --workdir.
std::string Absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// The sign-on setting's file: --signon-file, else the systemd credential, else a path the
// environment already names. Only the path is ever handled here, never the text.
std::string SignonPath(const std::string& given) {
  if (!given.empty()) return Absolute(given);
  if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY"); credentials != nullptr) {
    const fs::path candidate = fs::path(credentials) / "signon";
    std::error_code error;
    if (fs::exists(candidate, error)) return candidate.string();
  }
  if (const char* named = std::getenv("CENTRALA_SIGNON_FILE"); named != nullptr && named[0] != '\0') return named;
  return {};
}

int Fail(logging::Log& log, int code, const std::string& message) {
  log.Host(logging::Severity::kError, message);
  return code;
}

}  // namespace

int RunCollector(settings::RunSettings s) {
  const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  logging::Log early(journal);

  // Signals are taken by sigwait on this thread alone; block them before any other thread exists.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const bool commandMode = s.mode == settings::Mode::kCommands;
  s.workdir = Absolute(s.workdir.empty() ? "." : s.workdir);
  s.database = s.database.empty() ? (fs::path(s.workdir) / "centrala.db").string() : Absolute(s.database);
  s.capture = Absolute(s.capture);
  s.logFile = Absolute(s.logFile);
  if (s.lineSpec.kind == settings::LineKind::kFile) s.lineSpec.path = Absolute(s.lineSpec.path);
  if (s.module.empty()) s.module = DefaultModulePath();

  std::string signon;
  if (commandMode) {
    signon = SignonPath(s.signonFile);
    if (signon.empty()) {
      return Fail(early, app::kExitConfig,
                  "command mode needs the sign-on setting: --signon-file FILE, or the systemd credential \"signon\"");
    }
    if (::access(signon.c_str(), R_OK) != 0) {
      return Fail(early, app::kExitNoInput, "sign-on file " + signon + ": " + std::strerror(errno));
    }
  }

  std::error_code error;
  fs::create_directories(s.workdir, error);
  if (error || ::chdir(s.workdir.c_str()) != 0) {
    return Fail(early, app::kExitIo,
                "work directory " + s.workdir + ": " + (error ? error.message() : std::strerror(errno)));
  }
  WorkdirLock lock;
  bool busy = false;
  if (std::string problem = lock.Take(s.workdir, busy); !problem.empty()) {
    return Fail(early, busy ? app::kExitTempFail : app::kExitIo, problem);
  }

  std::FILE* logCopy = nullptr;
  if (!s.logFile.empty()) {
    logCopy = std::fopen(s.logFile.c_str(), "ae");
    if (logCopy == nullptr) return Fail(early, app::kExitIo, "log file " + s.logFile + ": " + std::strerror(errno));
  }
  struct CloseFile {
    std::FILE* f;
    ~CloseFile() {
      if (f != nullptr) std::fclose(f);
    }
  } closeLog{logCopy};
  logging::Log log(journal, logCopy);

  LoadedModule module;
  if (std::string problem = module.Load(s.module); !problem.empty()) {
    return Fail(log, app::kExitUnavailable, "module: " + problem);
  }

  line::Capture capture;
  if (!s.capture.empty()) {
    if (std::string problem = capture.Open(s.capture); !problem.empty()) {
      return Fail(log, app::kExitIo, "capture " + s.capture + ": " + problem);
    }
  }

  // Call-record mode reads the line through the journal; command mode writes nothing the
  // exchange sends to the disk, since it may echo the sign-on text.
  line::OpenedJournal opened;
  if (!commandMode) {
    std::string why;
    opened = line::OpenJournal(journal::kDirectory, log, &why);
    if (!opened.journal) return Fail(log, app::kExitData, "journal: " + why);
  }
  recovery::Recovery* recovered = opened.recovery.get();
  journal::Journal* journaled = opened.journal.get();

  line::SystemLineClock clock;
  line::StartedLine started = line::StartLine(s.lineSpec, s.serial, clock, log, capture.IsOpen() ? &capture : nullptr);
  if (!started.line) return Fail(log, started.result.exitCode, "line " + started.result.error);

  // The database comes last, so that a run refused for its module or line leaves no file behind.
  std::string why;
  auto db = store::Database::Open(s.database, store::Database::OpenMode::kCreate, s.busyTimeoutMs, &why);
  if (!db) return Fail(log, app::kExitIo, "database " + why);

  if (commandMode) {
    ::setenv("CENTRALA_SIGNON_FILE", signon.c_str(), 1);
    const int reclaimed = db->ReclaimActive();
    if (reclaimed < 0) return Fail(log, app::kExitIo, "requests: " + db->LastError());
    if (reclaimed > 0) {
      log.Host(logging::Severity::kInfo, std::to_string(reclaimed) +
                                             " request(s) left unfinished by the last run are queued again");
    }
  }

  std::unique_ptr<line::JournaledLine> records;
  std::uint64_t toReplay = 0;
  if (!commandMode) {
    const bool fileReplay = s.lineSpec.kind == settings::LineKind::kFile;
    toReplay = journaled->DurableEnd() - recovered->state().finished;
    std::string why;
    const recovery::IsStored isStored = [&](const std::string& origin) { return db->HasOrigin(origin); };
    if (!recovered->Reconcile(isStored, fileReplay && toReplay == 0, log, &why)) {
      return Fail(log, app::kExitIo, "recovery: " + why);
    }
    records = std::make_unique<line::JournaledLine>(std::move(started.line), fileReplay, *journaled, *recovered,
                                                    clock, log);
  }
  line::Line& moduleLine = records ? static_cast<line::Line&>(*records) : *started.line;

  const recordfiles::Counts before = recordfiles::Count(".");
  std::string effective = "starting: line " + s.line;
  if (s.lineSpec.kind == settings::LineKind::kSerial) effective += " (" + settings::Describe(s.serial) + ")";
  effective += ", module " + s.module + ", database " + s.database + ", work directory " + s.workdir + ", " +
               std::to_string(before.waiting) + " calls waiting in the retry list, mode " +
               (commandMode ? "commands" : "records") + ", wait " + std::to_string(s.waitMs) + " ms";
  if (commandMode) {
    effective += ", retry limit " + std::to_string(s.retryLimit) + ", answer timeout " +
                 std::to_string(s.answerTimeoutSeconds) + " s, sign-on file " + signon;
  }
  if (!s.capture.empty()) effective += ", capture " + s.capture;
  if (toReplay > 0) effective += ", " + std::to_string(toReplay) + " bytes of the journal to work off first";
  if (s.stopAfterIdleSeconds) effective += ", stop after " + std::to_string(*s.stopAfterIdleSeconds) + " s idle";
  log.Host(logging::Severity::kInfo, effective);

  Host host(HostSettings{.line = moduleLine,
                         .db = *db,
                         .log = log,
                         .clock = clock,
                         .waitMs = s.waitMs,
                         .stopAfterIdleSeconds = s.stopAfterIdleSeconds,
                         .commandMode = commandMode,
                         .retryLimit = s.retryLimit,
                         .answerTimeoutSeconds = s.answerTimeoutSeconds});
  if (records) {
    host.AttachJournal(records.get());
    records->StartReading();
  }
  systemd::Notify(std::string("READY=1\nSTATUS=collecting from ") + s.line);

  const pthread_t mainThread = ::pthread_self();
  const RunFunction run = module.run();
  std::thread moduleThread([&] {
    run(&host.context());
    ::pthread_kill(mainThread, SIGUSR1);  // tells the main thread that Run has returned
  });

  for (;;) {
    int received = 0;
    if (::sigwait(&signals, &received) != 0) continue;
    if (received == SIGUSR1) break;
    if (!host.StopRequested()) {
      log.Host(logging::Severity::kInfo, std::string("stopping on ") + ::strsignal(received));
      systemd::Notify("STOPPING=1");
      host.RequestStop();
      if (records) records->ReadSparingly();
    } else {
      log.Host(logging::Severity::kWarning, "second signal: aborting the line");
      host.RequestAbort();
    }
  }
  moduleThread.join();

  std::uint64_t unfinished = 0;
  if (records) {
    const std::uint64_t position = records->Position();
    records.reset();  // ends the reader
    unfinished = journaled->DurableEnd() - position;
  }
  log.Host(logging::Severity::kInfo,
           Summary(commandMode, host.tally(), before, recordfiles::Count("."), unfinished));
  return app::kExitOk;
}

}  // namespace runner
