/*
 * Tests the event log: identifiers are written as 0x plus eight hex digits, and the file sink
 * writes one timestamped line per entry and appends across opens. Entries from threads and forked
 * processes must stay whole, an environment variable selects the file sink, and an unopenable file
 * falls back to standard error. An in-memory log keeps entries for inspection. The file tests read
 * the log back and split it with Lines before checking each entry.
 */
#include "qm/eventlog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "test_util.h"

namespace qm {
namespace {

using test::ReadFile;
using test::TempDir;

// Splits at '\n' with getline, so a trailing newline adds no empty last element and the line count
// equals the entry count.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A timestamp with a numeric UTC offset; each file line must begin with one, and its matched
// length is cut off before the rest is compared.
const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");

TEST(EventLog, IdentifiersAreWrittenAsEightHexDigits) {
  EXPECT_EQ(FormatEventId(0xC0000010), "0xC0000010");
  EXPECT_EQ(FormatEventId(0xC0000001), "0xC0000001");
  EXPECT_EQ(FormatEventId(0), "0x00000000");
}

TEST(EventLog, FileSinkWritesOneLinePerEntry) {
  TempDir dir;
  const std::string path = dir / "events.log";
  {
    auto log = OpenFileEventLog("Quellmark", path);
    log->Error(0xC0000010);
    log->Info(0xC0000011);
    // The embedded newline is expected back as a space, so the entry still takes one line.
    log->Report(0, EventType::Warning, "two\nlines");
  }
  // Opened after the first log went out of scope at the closing brace, so the second source adds
  // to a file that is already written.
  auto portal = OpenFileEventLog("Portalsvc", path);  // appends, never truncates
  portal->Info(0, "Service started");

  std::vector<std::string> lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), 4u) << ReadFile(path);
  const char* expected[] = {" Quellmark error 0xC0000010", " Quellmark information 0xC0000011",
                            " Quellmark warning 0x00000000 two lines",
                            " Portalsvc information 0x00000000 Service started"};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    // The timestamp must match at position 0, not merely somewhere in the line.
    ASSERT_TRUE(std::regex_search(lines[i], m, kTime) && m.position(0) == 0) << lines[i];
    EXPECT_EQ(lines[i].substr(static_cast<size_t>(m.length(0))), expected[i]);
  }
}

TEST(EventLog, EntriesOfThreadsAndProcessesNeverInterleave) {
  TempDir dir;
  const std::string path = dir / "events.log";
  constexpr int kThreads = 4, kProcesses = 2, kEach = 200;
  const std::string text(300, 'z');  // long lines make a torn write visible
  auto write_many = [&](const char* source) {
    auto log = OpenFileEventLog(source, path);
    for (int i = 0; i < kEach; ++i) log->Error(0xC0000010, text);
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // Each child opens its own log after the fork inside write_many, so appends from separate
    // processes are tested, not writes through one shared descriptor.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      write_many("Portalsvc");
      // _exit leaves the child without running the test framework's teardown or atexit handlers
      // inherited from the parent.
      _exit(0);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(write_many, "Quellmark");
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  // A torn or interleaved write would break the run of 300 z's or merge two entries into one line.
  const std::regex line_re(R"(\S+ (Quellmark|Portalsvc) error 0xC0000010 z{300})");
  std::vector<std::string> lines = Lines(ReadFile(path));
  // 4 threads plus 2 processes, 200 entries each: 1200 lines.
  ASSERT_EQ(lines.size(), size_t{(kThreads + kProcesses) * kEach});
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, line_re)) << line;
}

TEST(EventLog, EnvironmentChoosesTheFileSink) {
  TempDir dir;
  const std::string path = dir / "events.log";
  ASSERT_EQ(setenv("QUELLMARK_EVENTLOG_FILE", path.c_str(), 1), 0);
  OpenEventLog("Quellmark")->Error(0xC0000002);
  // Unset before checking, so later OpenEventLog calls are not sent to this file.
  unsetenv("QUELLMARK_EVENTLOG_FILE");
  EXPECT_NE(ReadFile(path).find(" Quellmark error 0xC0000002"), std::string::npos);
}

TEST(EventLog, UnwritableFileFallsBackToStandardError) {
  testing::internal::CaptureStderr();
  // The folder does not exist, so opening the file fails and the entry must still appear on
  // standard error together with the path.
  OpenFileEventLog("Quellmark", "/nonexistent-folder/events.log")->Error(0xC0000001);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("/nonexistent-folder/events.log"), std::string::npos) << err;
  EXPECT_NE(err.find(" Quellmark error 0xC0000001"), std::string::npos) << err;
}

TEST(EventLog, MemoryLogKeepsEntries) {
  MemoryEventLog log("Quellmark");
  log.Error(0xC0000006);
  log.Info(0, "Service started");
  EXPECT_TRUE(log.Has(0xC0000006));
  EXPECT_FALSE(log.Has(0xC0000007));
  ASSERT_EQ(log.Entries().size(), 2u);
  EXPECT_EQ(log.Entries()[1].text, "Service started");
  EXPECT_EQ(log.Entries()[1].type, EventType::Information);
  log.Clear();
  EXPECT_TRUE(log.Entries().empty());
}

}  // namespace
}  // namespace qm
