// What is planted in a work directory cannot turn the collector against its site: a symbolic link
// under one of its names is never written through (the canary it points at stays as it was), a FIFO
// never holds the run, a directory is never read as a file; the run is refused with 78 and the
// name. A work directory or journal that others may write is refused the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/call_line.h"
#include "fakes/temp_dir.h"
#include "process.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

const std::string kHost = CENTRALA_HOST_BINARY;
const std::string kCanary = "canary: nothing may change this\n";

enum class Kind { kLinkToCanary, kFifo, kDirectory };

struct Plant {
  const char* name;  // in the work directory
  Kind kind;
};

std::string Describe(const Plant& plant) {
  const char* kinds[] = {"a link to the canary", "a FIFO", "a directory"};
  return std::string(plant.name) + " as " + kinds[static_cast<int>(plant.kind)];
}

// A capture with a call and a call with an impossible date, so a run would write PACKET.LST's
// neighbours, PACKET.BAD and the counts if it were let.
std::string Capture() {
  using Fields = fakes::CallFields;
  return fakes::CallLine(Fields{.start = "03141025", .extension = " 201"}) + "\r\n" +
         fakes::CallLine(Fields{.start = "13141025", .pulses = "0005", .extension = " 202"}) + "\r\n";
}

void PlantIt(const Plant& plant, const std::filesystem::path& work) {
  const std::filesystem::path at = work / plant.name;
  std::filesystem::create_directories(at.parent_path());
  switch (plant.kind) {
    case Kind::kLinkToCanary:
      std::filesystem::create_symlink(std::filesystem::absolute("canary"), at);
      break;
    case Kind::kFifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
      break;
    case Kind::kDirectory:
      std::filesystem::create_directory(at);
      break;
  }
}

TEST(PlantedFiles, AreNeverFollowedWaitedOnOrReadAndTheRunIsRefusedNamingThem) {
  std::vector<Plant> plants;
  for (const char* name : {"centrala.lock", "journal/state", "journal/position", "journal/list-origins",
                           "centrala.counts", "centrala.counts.tmp", "centrala.requeue.tmp", "PACKET.LST",
                           "PACKET.BAD", "PACKET.ERR", "PACKET.TMP"}) {
    for (const Kind kind : {Kind::kLinkToCanary, Kind::kFifo, Kind::kDirectory}) plants.push_back({name, kind});
  }
  for (const Plant& plant : plants) {
    SCOPED_TRACE(Describe(plant));
    fakes::TempDir dir;
    fakes::WriteFile("canary", kCanary);
    fakes::WriteFile("capture.bin", Capture());
    ASSERT_EQ(::mkdir("work", 0750), 0);
    PlantIt(plant, "work");
    const Finished run = RunToEnd(
        kHost, {"run", "--line", "file:capture.bin", "--workdir", "work", "--stop-after-idle", "0"}, "host.log", 30s);
    const std::string log = fakes::ReadFile("host.log");
    EXPECT_EQ(run.status, 78) << log;
    EXPECT_NE(log.find(plant.name), std::string::npos) << log;
    EXPECT_NE(log.find("not a regular file"), std::string::npos) << log;
    EXPECT_EQ(fakes::ReadFile("canary"), kCanary);
  }
}

// The requeue, which writes its record under a temporary name, is refused the same way.
TEST(PlantedFiles, AreNotWrittenThroughByTheRequeue) {
  fakes::TempDir dir;
  fakes::WriteFile("canary", kCanary);
  ASSERT_EQ(::mkdir("work", 0750), 0);
  fakes::WriteFile("work/PACKET.ERR", fakes::CallLine(fakes::CallFields{.extension = " 201"}) + std::string("\3\0\0\0\r\n", 6));
  PlantIt({"centrala.requeue.tmp", Kind::kLinkToCanary}, "work");
  const Finished requeue = RunToEnd(kHost, {"setaside", "requeue", "--workdir", "work"}, "host.log", 30s);
  EXPECT_EQ(requeue.status, 78) << fakes::ReadFile("host.log");
  EXPECT_EQ(fakes::ReadFile("canary"), kCanary);
}

struct Permissions {
  const char* name;
  const char* directory;  // made in the work directory ("." for itself)
  mode_t mode;
  const char* words;
};

TEST(WorkDirectory, ThatOthersMayWriteIsRefusedWithTheFix) {
  const Permissions cases[] = {
      {"work directory open to the group", ".", 0770, "chmod go-w"},
      {"work directory open to all", ".", 0777, "chmod go-w"},
      {"journal open to the group", "journal", 0770, "chmod go-w"},
  };
  for (const Permissions& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir dir;
    fakes::WriteFile("capture.bin", Capture());
    ASSERT_EQ(::mkdir("work", 0750), 0);
    const std::filesystem::path target = std::filesystem::path("work") / c.directory;
    std::filesystem::create_directories(target);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    const Finished run = RunToEnd(
        kHost, {"run", "--line", "file:capture.bin", "--workdir", "work", "--stop-after-idle", "0"}, "host.log", 30s);
    const std::string log = fakes::ReadFile("host.log");
    EXPECT_EQ(run.status, 78) << log;
    EXPECT_NE(log.find(c.words), std::string::npos) << log;
    EXPECT_FALSE(fakes::FileExists("work/centrala.db")) << "refused before anything is made";
  }
  if (::geteuid() == 0) {
    SCOPED_TRACE("work directory of another user");
    fakes::TempDir dir;
    fakes::WriteFile("capture.bin", Capture());
    ASSERT_EQ(::mkdir("work", 0750), 0);
    ASSERT_EQ(::chown("work", 65534, 65534), 0);
    const Finished run = RunToEnd(
        kHost, {"run", "--line", "file:capture.bin", "--workdir", "work", "--stop-after-idle", "0"}, "host.log", 30s);
    EXPECT_EQ(run.status, 78) << fakes::ReadFile("host.log");
    EXPECT_NE(fakes::ReadFile("host.log").find("belongs to user 65534"), std::string::npos);
  }
}

// A work directory named through a link (systemd's dynamic users' state directories are links
// into /var/lib/private) is the operator's path and works.
TEST(WorkDirectory, NamedThroughALinkIsUsed) {
  fakes::TempDir dir;
  fakes::WriteFile("capture.bin", Capture());
  ASSERT_EQ(::mkdir("real", 0750), 0);
  std::filesystem::create_directory_symlink("real", "work");
  const Finished run = RunToEnd(
      kHost, {"run", "--line", "file:capture.bin", "--workdir", "work", "--stop-after-idle", "0"}, "host.log", 30s);
  EXPECT_EQ(run.status, 0) << fakes::ReadFile("host.log");
  EXPECT_TRUE(fakes::FileExists("real/PACKET.BAD"));
}

}  // namespace
