/*
 * RunServiceHost parses the command line and then prints the usage, installs or removes a systemd
 * unit, or runs the service through RunService. A run blocks SIGTERM and SIGINT, reads them from a
 * signalfd, and also polls an eventfd that HostContext::RequestStop writes, so a stop can come
 * from a signal or from any service thread. The order is fixed: pid file "starting", Start, then
 * on success "running", the started event and READY, the wait, "stopping", and finally Stop and
 * the stopped event in either case. Installation writes the unit through a temporary file and a
 * rename, and runs systemctl directly with an argument vector, without a shell.
 */
#include "qm/servicehost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#ifdef QM_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include "qm/service_control.h"

// Handed to posix_spawnp so that systemctl gets this process's environment.
extern char** environ;

namespace qm {

namespace {

// Selects Type=notify only when sd_notify is built in; without it Notify does nothing, and a
// notify unit would make systemd wait for a READY that never comes, so the unit uses Type=simple.
constexpr bool kHaveNotify =
#ifdef QM_HAVE_SYSTEMD
    true;
#else
    false;
#endif

void Notify(const char* state) {
#ifdef QM_HAVE_SYSTEMD
  // The 0 keeps NOTIFY_SOCKET in the environment; without that variable sd_notify sends nothing.
  sd_notify(0, state);
#else
  (void)state;
#endif
}

// ASCII comparison that ignores case; the unsigned char cast keeps tolower defined for bytes above
// 127, and different lengths never match, so "Services" is not "Service".
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// systemd expands %specifiers in every setting.
std::string UnitEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each "%" is doubled: "50%" becomes "50%%".
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// ... and $VARIABLES in command lines; a path with blanks or quotes is quoted.
std::string ExecPathForUnit(const std::string& path) {
  std::string escaped;
  for (char c : UnitEscape(path)) {
    // Applied after the "%" escaping, so "/opt/a$b" becomes "/opt/a$$b".
    if (c == '$') escaped += '$';
    escaped += c;
  }
  if (escaped.find_first_of(" \t\"'\\") == std::string::npos) return escaped;
  std::string quoted = "\"";
  for (char c : escaped) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string SelfPath() {
  char buf[4096];
  // readlink writes no terminator and returns the byte count; on failure the result is empty, and
  // InstallService then refuses to install.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// The temporary file is a mkstemp sibling in the same folder, so the rename replaces the unit in
// one step and readers see the old file or the new one, never a partial one.
bool WriteFileAtomically(const std::string& path, const std::string& data, std::string& why) {
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0644);
  bool ok = true;
  for (size_t done = 0; ok && done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // Interrupted writes are retried; a write that returns 0 counts as a failure so the loop
    // cannot spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // fsync runs before the rename so the contents are on disk before the name points at them.
  ok = ok && ::fsync(fd) == 0;
  // errno is saved before close can change it, and close is evaluated first so the descriptor is
  // closed even when ok is already false.
  int err = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  // On any failure the temporary file is removed and why gets the errno of the step that failed.
  if (!ok) {
    ::unlink(tmp.c_str());
    why = std::strerror(err);
  }
  return ok;
}

// Runs systemctl with the given arguments (no shell); true when it exits with 0.
bool Systemctl(const UnitEnvironment& env, std::vector<std::string> args, std::string& why) {
  // The program name becomes argv[0]; the char pointers stay valid because args is not changed
  // after they are taken.
  args.insert(args.begin(), env.systemctl);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string command;
  for (const std::string& a : args) command += (command.empty() ? "" : " ") + a;
  pid_t pid;
  // posix_spawnp searches PATH for a bare name, so $QUELLMARK_SYSTEMCTL may be a name or a path;
  // it returns its error number instead of setting errno.
  int rc = ::posix_spawnp(&pid, env.systemctl.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    why = command + ": " + std::strerror(rc);
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      why = command + ": " + std::strerror(errno);
      return false;
    }
  }
  // A non-zero exit or a death by signal counts as failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  why = command + " failed";
  return false;
}

std::string UnitPath(const ServiceDescription& service, const UnitEnvironment& env) {
  return env.unit_dir + "/" + service.name + ".service";
}

std::string Usage(const ServiceDescription& s, const char* program) {
  // Falls back to the service name when argv[0] is missing or empty.
  std::string p = program && *program ? program : s.name;
  return "Usage: " + p +
         " [-Service | -UnregServer | -RegServer]\n"
         "  (no switch)   run " +
         s.display_name +
         " (under systemd, or in the foreground: SIGTERM or Ctrl-C stops it)\n"
         "  -Service      install and enable the systemd unit " +
         s.name +
         ".service\n"
         "  -UnregServer  stop, disable and remove that unit\n"
         "  -RegServer    remove an installed unit; nothing else needs registering here\n"
         "A switch may start with - or / and its letter case does not matter.\n";
}

class HostContext : public ServiceContext {
 public:
  HostContext(const ServiceDescription& service, bool as_service, int stop_fd)
      : log_(OpenEventLog(service.event_source.empty() ? service.name : service.event_source)),
        as_service_(as_service),
        stop_fd_(stop_fd) {}

  EventLog& Log() override { return *log_; }
  bool RunningAsService() const override { return as_service_; }
  // The mutex keeps lines from concurrent callers apart; endl flushes each line so it reaches
  // redirected output at once.
  void LogText(std::string_view text) override {
    if (as_service_) {
      log_->Info(0, text);
    } else {
      std::lock_guard lk(out_mu_);
      std::cout << text << std::endl;
    }
  }
  void RequestStop(int exit_code) override {
    // Only the first request decides the exit code.
    int none = kNoRequest;
    // The exchange succeeds only while the sentinel is still stored, so later codes are dropped;
    // each eventfd write adds to its counter, which wakes the poll in RunService however often it
    // is called.
    requested_.compare_exchange_strong(none, exit_code);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
  }
  int RequestedExit() const {
    int v = requested_.load();
    return v == kNoRequest ? kExitStopped : v;
  }
  void Write(const std::optional<ServiceEvent>& event) {
    if (!event) return;
    if (event->id == 0)
      LogText(event->text);
    else
      log_->Info(event->id, event->text);
  }

 private:
  // A sentinel far from any real exit code, so even a negative code can be requested and recorded.
  static constexpr int kNoRequest = -1000000;
  std::unique_ptr<EventLog> log_;
  bool as_service_;
  int stop_fd_;
  std::atomic<int> requested_{kNoRequest};
  std::mutex out_mu_;
};

// Without a service manager the host keeps <run dir>/<name>.pid for the console's process
// backend (ServiceControl). Only a help for it: a file that cannot be written is a warning.
class PidFileKeeper {
 public:
  PidFileKeeper(const std::string& name, bool keep)
      : name_(name), dir_(DefaultRunDir()), keep_(keep) {
    // Under systemd keep is false, and the pid file is never read, written or removed.
    if (!keep_) return;
    // A second instance (whose start will most likely fail) must not hide the first one.
    if (auto other = ReadPidFile(dir_, name_);
        other && other->pid != ::getpid() && ProcessRunsProgram(other->pid, name_)) {
      std::cerr << name_ << ": warning: " << PidFilePath(dir_, name_)
                << " belongs to the running instance " << other->pid
                << "; this run leaves it alone\n";
      keep_ = false;
    }
  }
  ~PidFileKeeper() {
    // Removal only when this run wrote the file and it still names this process.
    if (!written_) return;
    // Never the file of another instance that has replaced ours.
    if (auto content = ReadPidFile(dir_, name_); content && content->pid == ::getpid())
      ::unlink(PidFilePath(dir_, name_).c_str());
  }
  PidFileKeeper(const PidFileKeeper&) = delete;
  PidFileKeeper& operator=(const PidFileKeeper&) = delete;

  void Set(PidFileState state) {
    if (!keep_) return;
    std::string why;
    // written_ is set on any success so the destructor cleans up; only the first failure warns,
    // and later calls retry silently.
    if (WritePidFile(dir_, name_, ::getpid(), state, &why)) {
      written_ = true;
    } else if (!warned_) {
      std::cerr << name_ << ": warning: cannot write the pid file: " << why << "\n";
      warned_ = true;
    }
  }

 private:
  std::string name_;
  std::string dir_;
  bool keep_;
  bool written_ = false;
  bool warned_ = false;
};

int RunService(const ServiceDescription& service) {
  sigset_t stop_signals, old_mask;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked before any service thread exists, so the signals are only ever read from the fd.
  if (::pthread_sigmask(SIG_BLOCK, &stop_signals, &old_mask) != 0) {
    std::cerr << service.name << ": cannot block the stop signals\n";
    return kExitHostFailure;
  }
  // The signalfd turns the blocked signals into readable records; the eventfd counter starts at 0
  // and is written by RequestStop.
  int sig_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
  int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (sig_fd < 0 || stop_fd < 0) {
    std::cerr << service.name << ": cannot wait for stop requests: " << std::strerror(errno)
              << "\n";
    // On failure every descriptor already opened is closed and the old mask restored, leaving the
    // process as it was.
    if (sig_fd >= 0) ::close(sig_fd);
    if (stop_fd >= 0) ::close(stop_fd);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return kExitHostFailure;
  }
  // A peer that hangs up must not end a service.
  ::signal(SIGPIPE, SIG_IGN);

  const char* notify_socket = std::getenv("NOTIFY_SOCKET");
  // A non-empty NOTIFY_SOCKET means systemd: then no pid file is kept and text events go to the
  // event log.
  const bool as_service = notify_socket && *notify_socket;
  // Stays kExitStartFailed when Start returns false.
  int exit_code = kExitStartFailed;
  {
    // The scope ends, destroying ctx and removing the pid file, before the descriptors are closed
    // and the mask restored.
    PidFileKeeper pid_file(service.name, !as_service);
    pid_file.Set(PidFileState::Starting);
    HostContext ctx(service, as_service, stop_fd);
    // A missing start callback counts as a successful start.
    const bool started = service.start ? service.start(ctx) : true;
    if (started) {
      // "running" only now, so that a console waiting for the start sees a failed one fail.
      pid_file.Set(PidFileState::Running);
      ctx.Write(service.started_event);
      // Ready only once the start has worked, so that "systemctl start" reports a failed start.
      Notify("READY=1\nSTATUS=Running");
      pollfd fds[2] = {{sig_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          std::cerr << service.name << ": waiting for a stop request: " << std::strerror(errno)
                    << "\n";
          exit_code = kExitHostFailure;
          break;
        }
        // The signal is checked first, so when both descriptors are ready a signal wins with 0
        // over a requested code; the read consumes the signal so it is no longer pending.
        if (fds[0].revents & POLLIN) {
          signalfd_siginfo info{};
          [[maybe_unused]] ssize_t r = ::read(sig_fd, &info, sizeof info);
          exit_code = kExitStopped;
          break;
        }
        if (fds[1].revents & POLLIN) {
          // The eventfd is not read; the loop ends here anyway.
          exit_code = ctx.RequestedExit();
          break;
        }
      }
      // "stopping" and STOPPING=1 are sent before Stop runs, so the console and systemd see the
      // stop for as long as it takes.
      pid_file.Set(PidFileState::Stopping);
      Notify("STOPPING=1");
    } else {
      // No READY is sent, so systemd sees the process exit with kExitStartFailed instead.
      Notify("STATUS=Start failed");
    }
    // Reached after both a successful and a failed start, as the header promises.
    if (service.stop) service.stop();
    ctx.Write(service.stopped_event);
  }
  ::close(stop_fd);
  ::close(sig_fd);
  // Take signals that arrived during the stop before unblocking, or they would kill the process
  // on the way out and hide its exit code.
  timespec zero{0, 0};
  // With a zero timeout each call takes one pending stop signal and returns at once; the loop ends
  // when none is left.
  while (::sigtimedwait(&stop_signals, nullptr, &zero) > 0) {
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return exit_code;
}

}  // namespace

HostCommand ParseHostCommandLine(int argc, const char* const* argv) {
  // No arguments at all means a run; any argument that matches no switch is Unknown.
  if (argc <= 1) return HostCommand::Run;
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i] ? argv[i] : "";
  }
  // Every "-" or "/" introduces a candidate; the rest of the line must be the switch.
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '-' && line[i] != '/') continue;
    std::string_view rest = std::string_view(line).substr(i + 1);
    if (IEquals(rest, "UnregServer")) return HostCommand::UnregServer;
    if (IEquals(rest, "RegServer")) return HostCommand::RegServer;
    if (IEquals(rest, "Service")) return HostCommand::Service;
    // "?" is compared exactly; case does not apply to it.
    if (IEquals(rest, "help") || IEquals(rest, "h") || rest == "?") return HostCommand::Help;
  }
  return HostCommand::Unknown;
}

UnitEnvironment UnitEnvironment::FromEnvironment() {
  UnitEnvironment env;
  // Empty variables are ignored, just like missing ones.
  if (const char* dir = std::getenv("QUELLMARK_SYSTEMD_DIR"); dir && *dir) {
    env.unit_dir = dir;
    env.unit_dir_overridden = true;
  }
  if (const char* ctl = std::getenv("QUELLMARK_SYSTEMCTL"); ctl && *ctl) env.systemctl = ctl;
  struct stat st {};
  // systemd counts as running when /run/systemd/system exists and is a directory.
  env.systemd_running = ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  return env;
}

std::string UnitFileText(const ServiceDescription& service, const std::string& exec_path) {
  // An empty description falls back to the display name.
  const std::string& description =
      service.description.empty() ? service.display_name : service.description;
  std::string unit;
  unit += "# " + service.display_name + " (" + service.name + "), written by \"" + service.name +
          " -Service\"; \"" + service.name + " -UnregServer\" removes it.\n";
  unit += "[Unit]\n";
  unit += "Description=" + UnitEscape(description) + "\n";
  // "systemctl help" opens the program's manual page (both services are administration
  // programs, section 8).
  unit += "Documentation=man:" + UnitEscape(service.name) + "(8)\n";
  unit += "After=network-online.target\n";
  unit += "Wants=network-online.target\n";
  unit += "\n[Service]\n";
  unit += std::string("Type=") + (kHaveNotify ? "notify" : "simple") + "\n";
  unit += "ExecStart=" + ExecPathForUnit(exec_path) + "\n";
  // systemd restarts the service 5 s after a run that ends with a non-zero code such as
  // kExitStartFailed.
  unit += "Restart=on-failure\n";
  unit += "RestartSec=5s\n";
  unit += "\n[Install]\n";
  unit += "WantedBy=multi-user.target\n";
  return unit;
}

int InstallService(const ServiceDescription& service, const UnitEnvironment& env,
                   const std::string& exec_path, std::string& out, std::string& err) {
  // Without systemd and without an override directory nothing is written; only advice is printed,
  // and the result is success.
  if (!env.systemd_running && !env.unit_dir_overridden) {
    out += "systemd is not running on this machine: no unit was installed for " + service.name +
           ".\nRun " + (exec_path.empty() ? service.name : exec_path) +
           " without a switch to run " + service.display_name +
           " in the foreground (SIGTERM or Ctrl-C stops it).\n";
    return 0;
  }
  // The path must be absolute and free of CR and LF, since a line break would end the ExecStart=
  // line and begin another setting.
  if (exec_path.empty() || exec_path[0] != '/' ||
      exec_path.find_first_of("\r\n") != std::string::npos) {
    err += service.name + ": Couldn't create service: the program's own path is unknown\n";
    return 1;
  }
  const std::string path = UnitPath(service, env);
  std::string why;
  if (!WriteFileAtomically(path, UnitFileText(service, exec_path), why)) {
    err += service.name + ": Couldn't create service: " + path + ": " + why + "\n";
    return 1;
  }
  // An override directory without systemd gets the file but no enable.
  if (!env.systemd_running) {
    out += "Wrote " + path + "; systemd is not running, so the unit was not enabled.\n";
    return 0;
  }
  // daemon-reload comes first so systemd knows the new unit before enable refers to it.
  if (!Systemctl(env, {"daemon-reload"}, why)) {
    err += service.name + ": Couldn't open service manager: " + why + "\n";
    return 1;
  }
  if (!Systemctl(env, {"enable", service.name + ".service"}, why)) {
    err += service.name + ": Couldn't create service: " + why + "\n";
    return 1;
  }
  out += "Installed and enabled " + service.display_name + " (" + path +
         ").\nStart it now with: systemctl start " + service.name + "\n";
  return 0;
}

int RemoveService(const ServiceDescription& service, const UnitEnvironment& env, std::string& out,
                  std::string& err) {
  const std::string path = UnitPath(service, env);
  struct stat st {};
  // lstat, so even a symbolic link whose target is gone counts as installed and is removed.
  if (::lstat(path.c_str(), &st) != 0) {
    out += "No unit of " + service.name + " is installed (" + path + ").\n";
    return 0;
  }
  std::string why;
  // "disable --now" stops and disables in one call, before the file goes, while systemd still
  // knows the unit; without systemd only the file is removed.
  if (env.systemd_running &&
      !Systemctl(env, {"disable", "--now", service.name + ".service"}, why)) {
    err += service.name + ": Couldn't open service: " + why + "\n";
    return 1;
  }
  if (::unlink(path.c_str()) != 0) {
    err += service.name + ": Service could not be deleted: " + path + ": " + std::strerror(errno) +
           "\n";
    return 1;
  }
  // A failed reload after the file is gone is only a warning, and the result stays 0.
  if (env.systemd_running && !Systemctl(env, {"daemon-reload"}, why))
    err += service.name + ": warning: " + why + "\n";
  out += "Stopped and removed " + service.display_name + " (" + path + ").\n";
  return 0;
}

int RunServiceHost(const ServiceDescription& service, int argc, const char* const* argv) {
  const char* program = argc > 0 ? argv[0] : nullptr;
  std::string out, err;
  int rc = 0;
  switch (ParseHostCommandLine(argc, argv)) {
    case HostCommand::Run:
      // A run returns directly; out and err are used only by the install and removal commands.
      return RunService(service);
    case HostCommand::Help:
      std::cout << Usage(service, program);
      return 0;
    case HostCommand::Unknown:
      std::cerr << Usage(service, program);
      // A switch that matches nothing prints the usage on standard error and gives kExitUsage.
      return kExitUsage;
    case HostCommand::UnregServer:
      rc = RemoveService(service, UnitEnvironment::FromEnvironment(), out, err);
      break;
    case HostCommand::RegServer:
      // Registration means "a local server, not a service": an installed unit goes.
      out += "Nothing to register for " + service.name +
             ": its control interface needs no registration on this system.\n";
      // If no unit is installed, RemoveService adds its "No unit" line and still returns 0.
      rc = RemoveService(service, UnitEnvironment::FromEnvironment(), out, err);
      break;
    case HostCommand::Service:
      // The unit's ExecStart= gets the path of the running program itself.
      rc = InstallService(service, UnitEnvironment::FromEnvironment(), SelfPath(), out, err);
      break;
  }
  // All of out is printed before any of err, and only after the command has finished.
  std::cout << out << std::flush;
  std::cerr << err << std::flush;
  return rc;
}

}  // namespace qm
