/*
 * Keeps an nftables table in step with a map of stations. LibNftRunner passes command text to
 * libnftables, and Enforcer decides what text to send. Start validates the params, normalizes each
 * entry's ports and sends a full rebuild. Apply, Remove and Replace build the next map under mu_
 * and hand it to Commit, which sends only element differences while the kernel table is known to
 * match stations_. A failed rebuild marks the table dirty, so the next Commit rebuilds it whole. A
 * refused delta triggers a rebuild at once.
 */
#include "qm/netfence/nft/enforcer.h"

#include <nftables/libnftables.h>

#include <algorithm>

namespace qm::netfence::nft {

// Output and errors are buffered so Query can read them back as strings. If the context cannot be
// created, ctx_ stays null and each Query reports that instead of running.
LibNftRunner::LibNftRunner() : ctx_(nft_ctx_new(NFT_CTX_DEFAULT)) {
  if (ctx_) {
    nft_ctx_buffer_output(ctx_);
    nft_ctx_buffer_error(ctx_);
  }
}

LibNftRunner::~LibNftRunner() {
  if (ctx_) nft_ctx_free(ctx_);
}

// Keeps only the success flag and error text; the command's output is dropped.
bool LibNftRunner::Run(const std::string& batch, std::string& error) {
  std::string output;
  return Query(batch, output, error);
}

bool LibNftRunner::Query(const std::string& command, std::string& output, std::string& error) {
  if (!ctx_) {
    error = "libnftables context could not be created";
    return false;
  }
  const int rc = nft_run_cmd_from_buffer(ctx_, command.c_str());
  const char* out = nft_ctx_get_output_buffer(ctx_);
  const char* err = nft_ctx_get_error_buffer(ctx_);
  output = out ? out : "";
  error = err ? err : "";
  // A nonzero rc with nothing on stderr still gets a message, so a failure never comes back with
  // an empty error.
  if (rc != 0 && error.empty()) error = "nftables refused the batch";
  return rc == 0;
}

Enforcer::Enforcer(Params params, std::unique_ptr<BatchRunner> runner)
    : params_(std::move(params)), runner_(std::move(runner)) {}

bool Enforcer::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

StationMap Enforcer::stations() const {
  std::lock_guard lock(mu_);
  return stations_;
}

int Enforcer::rebuilds() const {
  std::lock_guard lock(mu_);
  return rebuilds_;
}

namespace {
void Normalize(StationEntry& e) {
  std::sort(e.ports.begin(), e.ports.end());
  e.ports.erase(std::unique(e.ports.begin(), e.ports.end()), e.ports.end());
}
}  // namespace

// Callers hold mu_. dirty_ records that the kernel table may differ from stations_, and Commit
// checks it to choose between a delta and a full batch.
Status Enforcer::Rebuild() {
  std::string error;
  if (!runner_->Run(FullBatch(params_, stations_), error)) {
    dirty_ = true;
    return {false, "rebuilding the table failed: " + error};
  }
  dirty_ = false;
  return {};
}

// Ports are sorted and deduplicated before storing, because DeltaBatch compares port lists with
// set_difference, which needs sorted, unique input. If Validate fails, running_ and the map are
// left untouched.
Status Enforcer::Start(StationMap stations) {
  std::lock_guard lock(mu_);
  if (std::string why = Validate(params_); !why.empty()) return {false, why};
  for (auto& [addr, e] : stations) Normalize(e);
  stations_ = std::move(stations);
  running_ = true;
  return Rebuild();
}

Status Enforcer::Stop() {
  std::lock_guard lock(mu_);
  // running_ turns false even when the teardown is refused, so later commits only update the map.
  running_ = false;
  std::string error;
  if (!runner_->Run(TeardownBatch(params_), error))
    return {false, "removing the table failed: " + error};
  return {};
}

// Takes no lock itself; its callers in this file hold mu_.
Status Enforcer::Commit(StationMap next) {
  if (!running_) {
    // Nothing in the kernel to keep in step; the next Start sends it all.
    stations_ = std::move(next);
    return {};
  }
  // After a failed rebuild the kernel's contents are unknown, so a delta against stations_ could
  // not be trusted.
  if (dirty_) {
    stations_ = std::move(next);
    return Rebuild();
  }
  // The delta is taken against the old map before it is overwritten. stations_ takes the new map
  // even if the batch is refused, because the rebuild below sends that map.
  const std::string batch = DeltaBatch(params_, stations_, next);
  stations_ = std::move(next);
  if (batch.empty()) return {};
  std::string error;
  if (runner_->Run(batch, error)) return {};
  // The kernel's table is not what we left there; put it back whole.
  ++rebuilds_;
  Status s = Rebuild();
  if (!s) s.error = "change refused (" + error + "); " + s.error;
  return s;
}

Status Enforcer::Apply(std::span<const std::pair<Ipv4, StationEntry>> changes) {
  std::lock_guard lock(mu_);
  StationMap next = stations_;
  for (const auto& [addr, entry] : changes) {
    StationEntry e = entry;
    Normalize(e);
    next[addr] = std::move(e);
  }
  return Commit(std::move(next));
}

Status Enforcer::Remove(std::span<const Ipv4> gone) {
  std::lock_guard lock(mu_);
  StationMap next = stations_;
  for (Ipv4 addr : gone) next.erase(addr);
  return Commit(std::move(next));
}

Status Enforcer::Replace(StationMap stations) {
  std::lock_guard lock(mu_);
  for (auto& [addr, e] : stations) Normalize(e);
  return Commit(std::move(stations));
}

Status Enforcer::Reconfigure(Params params, std::optional<StationMap> stations) {
  std::lock_guard lock(mu_);
  if (std::string why = Validate(params); !why.empty()) return {false, why};
  const bool renamed = params.table != params_.table;
  if (running_ && renamed) {
    std::string error;
    // The teardown's result is not checked; the rebuild below runs under the new name either way.
    runner_->Run(TeardownBatch(params_), error);  // the old table must not linger
  }
  params_ = std::move(params);
  if (stations) {
    for (auto& [addr, e] : *stations) Normalize(e);
    stations_ = std::move(*stations);
  }
  // While stopped, only the stored params and map change; the next Start sends them.
  if (!running_) return {};
  return Rebuild();
}

}  // namespace qm::netfence::nft
