// Pieces shared by the two backends.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace qm::service_internal {

// What a pid names, as far as this process can tell.
enum class PidCheck {
  Gone,         // no such process, or a zombie
  Service,      // runs the program
  Other,        // runs another program (read from /proc/PID/exe): the pid was recycled
  OtherByName,  // another command name; exe unreadable, so not certain
};
PidCheck CheckPid(pid_t pid, std::string_view program);

// Runs a program with arguments (no shell; searched in PATH when it has no "/"), standard input
// and error on /dev/null. Its standard output is kept in *out (bounded) when out is given.
// Returns the exit code; -1 when it could not be run or ended by a signal.
int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* out);

// mkdir -p, each folder made here 0755 whatever the umask.
bool MakeDirs(const std::string& path, std::string* why);

// The running executable's path ("" when /proc is not there).
std::string SelfExecutable();

}  // namespace qm::service_internal
