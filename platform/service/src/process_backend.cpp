// The process backend, for machines where no service manager runs: a service is a program named
// like it, run detached in its own session; its state is what its pid file says, checked against
// the process it names.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "qm/service_control.h"

extern char** environ;

namespace qm {

namespace si = service_internal;

namespace {

using Clock = std::chrono::steady_clock;

std::string ParentDir(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The folders where a program is looked for, in order.
std::vector<std::string> SearchDirs(const ProcessServiceOptions& options) {
  std::vector<std::string> dirs;
  if (const std::string self = si::SelfExecutable(); !self.empty()) {
    std::string dir = ParentDir(self);
    dirs.push_back(dir);
    // Run from a build tree: the services are built in their modules' folders.
    for (int up = 0; up < 4 && dir != "/"; ++up, dir = ParentDir(dir)) {
      struct stat st {};
      if (::stat((dir + "/CMakeCache.txt").c_str(), &st) == 0) {
        dirs.push_back(dir + "/gateway/engine");
        dirs.push_back(dir + "/portal");
        break;
      }
    }
  }
  if (options.program_dirs.empty()) {
    for (const char* d : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"})
      dirs.emplace_back(d);
  } else {
    dirs.insert(dirs.end(), options.program_dirs.begin(), options.program_dirs.end());
  }
  return dirs;
}

class ProcessServiceControl : public ServiceControl {
 public:
  explicit ProcessServiceControl(ProcessServiceOptions options)
      : options_(std::move(options)), dirs_(SearchDirs(options_)) {
    if (options_.run_dir.empty()) options_.run_dir = DefaultRunDir();
  }

  ~ProcessServiceControl() override {
    // The services run on; those that have already ended are collected.
    std::lock_guard lk(mu_);
    ReapChildren();
  }

  ServiceState Query(std::string_view name) override {
    if (!IsValidServiceName(name)) return ServiceState::NotInstalled;
    std::lock_guard lk(mu_);
    ReapChildren();
    return QueryLocked(name, nullptr);
  }

  bool Start(std::string_view name) override {
    if (!IsValidServiceName(name)) return false;
    std::lock_guard lk(mu_);
    ReapChildren();
    pid_t live = 0;
    QueryLocked(name, &live);
    if (live != 0) return false;  // one instance at a time
    const std::string program = FindProgram(name);
    if (program.empty()) return false;
    if (!si::MakeDirs(options_.run_dir, nullptr)) return false;
    const pid_t pid = Launch(program, std::string(name));
    if (pid <= 0) return false;
    children_.push_back({std::string(name), pid});
    return true;
  }

  bool Stop(std::string_view name, ServiceState* state_after) override {
    if (!IsValidServiceName(name)) {
      if (state_after) *state_after = ServiceState::NotInstalled;
      return false;
    }
    std::lock_guard lk(mu_);
    ReapChildren();
    pid_t live = 0;
    ServiceState s = QueryLocked(name, &live);
    if (live == 0) {
      // Nothing runs: stopping is done, as systemctl would say, unless there is no such service.
      if (state_after) *state_after = s;
      return s == ServiceState::Stopped;
    }
    if (::kill(live, SIGTERM) != 0) {
      // Not ours to stop (EPERM), or it has just ended.
      if (state_after) *state_after = s;
      return false;
    }
    auto it = FindStop(name);
    if (it == stops_.end() || it->pid != live) {
      if (it != stops_.end()) stops_.erase(it);
      stops_.push_back({std::string(name), live, Clock::now() + options_.stop_grace});
    }
    for (Child& c : children_)
      if (c.pid == live) c.stop_sent = true;
    s = QueryLocked(name, nullptr);
    if (state_after) *state_after = s;
    return true;
  }

 private:
  struct Child {
    std::string name;
    pid_t pid = 0;
    bool saw_pid_file = false;
    bool stop_sent = false;
  };
  struct StopRequest {
    std::string name;
    pid_t pid = 0;
    Clock::time_point kill_at;
    bool killed = false;
  };

  std::vector<StopRequest>::iterator FindStop(std::string_view name) {
    return std::find_if(stops_.begin(), stops_.end(),
                        [&](const StopRequest& r) { return r.name == name; });
  }

  bool StopRequested(std::string_view name, pid_t pid) {
    auto it = FindStop(name);
    return it != stops_.end() && it->pid == pid;
  }

  // Without this the children that ended would stay zombies while the console runs.
  void ReapChildren() {
    std::erase_if(children_, [](const Child& c) {
      int status = 0;
      const pid_t r = ::waitpid(c.pid, &status, WNOHANG);
      return r == c.pid || (r < 0 && errno == ECHILD);
    });
  }

  // With a stop grace, a service that outlives it after the stop request is killed.
  void EscalateIfDue(std::string_view name, pid_t pid) {
    if (options_.stop_grace.count() <= 0) return;
    auto it = FindStop(name);
    if (it == stops_.end() || it->pid != pid || it->killed || Clock::now() < it->kill_at) return;
    if (::kill(pid, SIGKILL) == 0) it->killed = true;
  }

  // The state of the service; *live (when given) the pid of its process while one lives, else 0.
  ServiceState QueryLocked(std::string_view name, pid_t* live) {
    if (live) *live = 0;
    auto child = std::find_if(children_.begin(), children_.end(),
                              [&](const Child& c) { return c.name == name; });
    if (std::optional<PidFileContent> file = ReadPidFile(options_.run_dir, name)) {
      const si::PidCheck check = si::CheckPid(file->pid, name);
      if (check == si::PidCheck::Service) {
        if (child != children_.end() && child->pid == file->pid) child->saw_pid_file = true;
        EscalateIfDue(name, file->pid);
        if (live) *live = file->pid;
        if (file->state == PidFileState::Stopping || StopRequested(name, file->pid))
          return ServiceState::StopPending;
        return file->state == PidFileState::Running ? ServiceState::Running
                                                    : ServiceState::StartPending;
      }
      // The process ended without removing the file (killed, crashed), or its pid went to
      // another program. A command name that differs is not proof enough to delete.
      if (check == si::PidCheck::Gone || check == si::PidCheck::Other)
        RemoveIfUnchanged(name, *file);
    }
    if (child != children_.end()) {
      // Started here and alive, without a pid file: not written yet, or already removed on the
      // way out.
      EscalateIfDue(name, child->pid);
      if (live) *live = child->pid;
      return child->saw_pid_file || child->stop_sent ? ServiceState::StopPending
                                                     : ServiceState::StartPending;
    }
    if (auto it = FindStop(name); it != stops_.end()) stops_.erase(it);
    return FindProgram(name).empty() ? ServiceState::NotInstalled : ServiceState::Stopped;
  }

  void RemoveIfUnchanged(std::string_view name, const PidFileContent& stale) {
    // A new instance may have written its file since it was read.
    std::optional<PidFileContent> again = ReadPidFile(options_.run_dir, name);
    if (!again || again->pid != stale.pid || again->state != stale.state) return;
    ::unlink(PidFilePath(options_.run_dir, name).c_str());
  }

  std::string FindProgram(std::string_view name) const {
    for (const std::string& dir : dirs_) {
      std::string path = dir + "/" + std::string(name);
      if (IsExecutableFile(path)) return path;
    }
    return {};
  }

  // Runs the program with no arguments in a session of its own: input from /dev/null, output
  // appended to <run_dir>/<name>.log, the signal mask and dispositions reset, no descriptors of
  // this process, the root folder as working folder (as under systemd).
  pid_t Launch(const std::string& program, const std::string& name) {
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      const std::string_view key = entry.substr(0, entry.find('='));
      // The service host takes NOTIFY_SOCKET for "run by systemd"; the run folder is ours.
      if (key == "NOTIFY_SOCKET" || key == "QUELLMARK_RUN_DIR" || key.starts_with("LISTEN_") ||
          key.starts_with("WATCHDOG_"))
        continue;
      env_s.emplace_back(entry);
    }
    env_s.push_back("QUELLMARK_RUN_DIR=" + options_.run_dir);
    std::vector<char*> envp;
    for (std::string& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string argv0 = program;
    char* argv[] = {argv0.data(), nullptr};
    const std::string log = options_.run_dir + "/" + name + ".log";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0640);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  ProcessServiceOptions options_;
  const std::vector<std::string> dirs_;
  std::mutex mu_;
  std::vector<Child> children_;
  std::vector<StopRequest> stops_;
};

}  // namespace

std::unique_ptr<ServiceControl> MakeProcessServiceControl(ProcessServiceOptions options) {
  return std::make_unique<ProcessServiceControl>(std::move(options));
}

}  // namespace qm
