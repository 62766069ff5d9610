// Keeps the kernel's table in step with the stations' standings. Every change is one atomic
// batch; the enforcer remembers what it told the kernel, so a change only names the elements
// that differ, and a batch the kernel refuses (someone flushed the ruleset, say) is followed by
// a full rebuild from that memory.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "qm/netfence/nft/ruleset.h"

struct nft_ctx;

namespace qm::netfence::nft {

// Runs one batch of nftables commands, all or nothing.
class BatchRunner {
 public:
  virtual ~BatchRunner() = default;
  // True when the whole batch was applied; otherwise `error` tells why and nothing changed.
  virtual bool Run(const std::string& batch, std::string& error) = 0;
};

// The real runner: libnftables, one nft_run_cmd_from_buffer per batch. The netlink socket
// belongs to the network namespace of the thread that creates the runner.
class LibNftRunner final : public BatchRunner {
 public:
  LibNftRunner();
  ~LibNftRunner() override;
  LibNftRunner(const LibNftRunner&) = delete;
  LibNftRunner& operator=(const LibNftRunner&) = delete;
  bool ok() const { return ctx_ != nullptr; }
  bool Run(const std::string& batch, std::string& error) override;
  // Runs a command and hands back what it printed (for `list` commands).
  bool Query(const std::string& command, std::string& output, std::string& error);

 private:
  ::nft_ctx* ctx_ = nullptr;
};

struct Status {
  bool ok = true;
  std::string error;
  explicit operator bool() const { return ok; }
};

class Enforcer {
 public:
  Enforcer(Params params, std::unique_ptr<BatchRunner> runner);

  // Builds the table from scratch with these stations (replacing any table of the same name).
  Status Start(StationMap stations);
  // Removes the table. The enforcer may be started again.
  Status Stop();
  bool running() const;

  // Sets the entries of these stations (added when new), all in one batch.
  Status Apply(std::span<const std::pair<Ipv4, StationEntry>> changes);
  Status Apply(Ipv4 station, const StationEntry& entry) {
    const std::pair<Ipv4, StationEntry> one{station, entry};
    return Apply(std::span(&one, 1));
  }
  // Forgets stations (their addresses become unknown to the kernel).
  Status Remove(std::span<const Ipv4> stations);
  // Replaces every station at once; only the differences reach the kernel.
  Status Replace(StationMap stations);
  // New parameters take effect through a full rebuild (with these stations when given).
  Status Reconfigure(Params params, std::optional<StationMap> stations = std::nullopt);

  const Params& params() const { return params_; }
  StationMap stations() const;
  // How often a refused change was repaired by a rebuild (a sign that someone else touches the
  // table).
  int rebuilds() const;

 private:
  Status Commit(StationMap next);
  Status Rebuild();

  mutable std::mutex mu_;
  Params params_;
  std::unique_ptr<BatchRunner> runner_;
  StationMap stations_;
  bool running_ = false;
  bool dirty_ = false;  // the kernel may differ from stations_: rebuild at the next change
  int rebuilds_ = 0;
};

}  // namespace qm::netfence::nft
