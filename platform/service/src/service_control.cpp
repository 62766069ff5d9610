#include "qm/service_control.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "internal.h"

extern char** environ;

namespace qm {

std::string_view ServiceStateName(ServiceState s) {
  switch (s) {
    case ServiceState::NotInstalled:
      return "not installed";
    case ServiceState::Stopped:
      return "stopped";
    case ServiceState::StartPending:
      return "start pending";
    case ServiceState::StopPending:
      return "stop pending";
    case ServiceState::Running:
      return "running";
  }
  return "unknown";
}

std::unique_ptr<ServiceControl> MakeSystemServiceControl() {
  struct stat st {};
  if (::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode))
    return MakeSystemdServiceControl();
  return MakeProcessServiceControl();
}

namespace service_internal {

int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Close-on-exec, so that a program another thread starts meanwhile does not hold the pipe
  // open; the copy on the child's standard output is made by dup2 and survives the exec.
  int fds[2] = {-1, -1};
  if (out && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out)
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out) ::close(fds[1]);
  if (rc != 0) {
    if (out) ::close(fds[0]);
    return -1;
  }
  if (out) {
    // Read to the end even past the bound, so that the program never blocks on a full pipe.
    constexpr size_t kLimit = 64 * 1024;
    out->clear();
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (out->size() < kLimit)
        out->append(buf, std::min(static_cast<size_t>(n), kLimit - out->size()));
    }
    ::close(fds[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace service_internal
}  // namespace qm
