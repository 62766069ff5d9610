// Blocking-with-deadline helpers over non-blocking sockets, shared by the server and the clients.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::control {

using Deadline = std::chrono::steady_clock::time_point;

enum class IoStatus { Ok, TimedOut, Closed, Error };

// A connected non-blocking socket, or -1 with errno (ENOENT/ECONNREFUSED: nobody listens;
// ETIMEDOUT: the listener's queue stayed full).
int ConnectUnix(const std::string& path, Deadline deadline);
// IPv4 host (dotted or a name) and port.
int ConnectTcp(const std::string& host, uint16_t port, Deadline deadline);

IoStatus WriteAll(int fd, std::string_view data, Deadline deadline);
IoStatus ReadExact(int fd, void* buf, size_t n, Deadline deadline);

}  // namespace qm::control
