// The qmreg tool run as an administrator would run it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_util.h"

// The process environment, passed unchanged to the spawned tool.
extern char** environ;

namespace {

// Exit code (-1 when the tool could not start or did not exit normally) and everything it wrote to
// standard output.
struct Result {
  int code = -1;
  std::string out;
};

Result RunQmreg(const std::string& file, std::vector<std::string> args) {
  args.insert(args.begin(), {QMREG_PATH, "--file", file});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  // If the pipe cannot be made, the result is code -1 with empty output.
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, and the child closes its copy of the
  // read end.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  Result r;
  if (posix_spawn(&pid, QMREG_PATH, &actions, nullptr, argv.data(), environ) == 0) {
    // The parent must drop its write end, or read would never see end of file while it still holds
    // a writer open.
    close(fds[1]);
    char buf[4096];
    // Drained before waitpid, so a child filling the pipe cannot block while the parent waits for
    // it.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    close(fds[1]);
  }
  close(fds[0]);
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

// The steps run in order against one file, and each expects the state the earlier steps left
// behind.
TEST(Qmreg, ShowsSetsAndDeletesValues) {
  qm::test::TempDir dir;
  const std::string file = dir / "quellmark.reg";
  struct Step {
    std::vector<std::string> args;
    int code;
    std::string out;  // expected standard output ("*" = not checked)
  };
  const std::vector<Step> steps = {
      {{"get", "", "timer"}, 1, ""},  // no file yet
      {{"set", "", "timer", "60"}, 0, ""},
      {{"set", "/", "bill dsn", "quell\"mark"}, 0, ""},
      {{"set", "localip", "net0", "192.168.0.0", "--ip"}, 0, ""},
      {{"set", "/localip/", "mask0", "0xFFFFFF00", "--binary"}, 0, ""},
      {{"set", "localip", "exclude0", "4294967296", "--binary"}, 1, ""},
      {{"set", "localip", "exclude0", "10.0.0", "--ip"}, 1, ""},
      {{"set", "localip", "exclude0", "1", "--ip", "--binary"}, 2, ""},
      // A key name that would split its section line is refused, whatever the writer.
      {{"set", "local\nip", "net1", "10.0.0.0", "--ip"}, 1, ""},
      {{"set", "localip\r", "timer", "5"}, 1, ""},
      {{"delete", "localip\n", "net0"}, 1, ""},
      {{"show", "local\nip"}, 1, ""},
      {{"get", "", "TIMER"}, 0, "60\n"},
      {{"get", "/", "bill dsn"}, 0, "quell\"mark\n"},
      {{"get", "LOCALIP", "NET0"}, 0, "3232235520\n"},
      {{"get", "localip", "net0", "--ip"}, 0, "192.168.0.0\n"},
      {{"get", "localip", "mask0", "--ip"}, 0, "255.255.255.0\n"},
      {{"get", "", "timer", "--ip"}, 1, ""},
      {{"show", "localip"},
       0,
       "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network\\localip]\n"
       "\"net0\"=hex:00,00,a8,c0  ; 0xC0A80000 = 3232235520 = 192.168.0.0\n"
       "\"mask0\"=hex:00,ff,ff,ff  ; 0xFFFFFF00 = 4294967040 = 255.255.255.0\n\n"},
      {{"show", "nokey"}, 1, ""},
      {{"delete", "", "timer"}, 0, ""},
      {{"delete", "", "timer"}, 1, ""},
      {{"get", "", "timer"}, 1, ""},
      {{}, 2, "*"},
      {{"frobnicate"}, 2, "*"},
  };
  for (const Step& s : steps) {
    std::string cmd;
    // Quoted arguments, only for failure messages.
    for (const auto& a : s.args) cmd += " '" + a + "'";
    Result r = RunQmreg(file, s.args);
    EXPECT_EQ(r.code, s.code) << cmd;
    if (s.out != "*") {
      EXPECT_EQ(r.out, s.out) << cmd;
    }
  }
  std::string text = qm::test::ReadFile(file);
  // The stored line carries no annotation: show adds that only on output.
  EXPECT_NE(text.find("\"net0\"=hex:00,00,a8,c0\n"), std::string::npos) << text;
  // The refused key names left no broken section line or carriage return in the file.
  EXPECT_EQ(text.find("local\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  Result all = RunQmreg(file, {"show"});
  EXPECT_EQ(all.code, 0);
  // rfind at position 0 tests that the output starts with this text: the root section comes first,
  // and its quote is written escaped.
  EXPECT_EQ(all.out.rfind("[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network]\n"
                          "\"bill dsn\"=\"quell\\\"mark\"\n",
                          0),
            0u)
      << all.out;
}

}  // namespace
