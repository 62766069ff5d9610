// What the gateway harnesses share: a station table as a small office has it, and the frames of
// an input, each as the capture hands it over.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "qm/gw/tables.h"
#include "qm/netfence/memory.h"

namespace qm::fuzz {

// Two local ranges, an excluded address, and five stations: monitored ones with and without a
// known MAC, a quarantined address and one that is not monitored. The tables are large (clearing
// them all would cost more than a run): they are loaded once, and each input starts from Fresh(),
// which puts back the slots and index cells a run can change.
struct Office {
  Office() {
    tables->AttachDriver(&driver);
    driver.PacketStartLib(tables->DriverTablesView());
    tables->Reset();
    tables->AddLocalRange(0, {192, 168, 0, 0}, {255, 255, 255, 0});
    tables->AddLocalRange(1, {10, 1, 0, 0}, {255, 255, 0, 0});
    tables->AddExclude(0, {192, 168, 0, 250});
    Load(1, "192.168.0.10", "0a0000000001", true);
    Load(2, "192.168.0.11", "0a0000000002", true);
    Load(3, "10.1.2.3", "", true);
    Load(-1, "192.168.0.66", "0a0000000066", true);
    Load(4, "192.168.0.13", "0a0000000004", false);
    for (int s = 0; s < kLoaded; ++s) loaded[s] = tables->users[static_cast<size_t>(s)];
    for (size_t k = 0; k < std::size(kPages); ++k)
      std::memcpy(pages[k].data(), &tables->index.Cell(kPages[k], 0, 0), sizeof pages[k]);
  }
  // The tables as the configuration load leaves them, and no announcement recorded.
  gw::GatewayTables& Fresh() {
    for (size_t s = 0; s < tables->users.size(); ++s) {
      gw::UserEntry& u = tables->users[s];
      if (s < kLoaded)
        u = loaded[s];
      else if (!u.ip_addr.view().empty() || !u.mac_addr.view().empty() || u.user_id != 0)
        u = gw::UserEntry{};
    }
    for (size_t k = 0; k < std::size(kPages); ++k)
      std::memcpy(&tables->index.Cell(kPages[k], 0, 0), pages[k].data(), sizeof pages[k]);
    driver.recorder().Clear();
    return *tables;
  }

 private:
  static constexpr int kLoaded = 5;
  // The pages of the two ranges, and the one of addresses outside every range.
  static constexpr uint32_t kPages[] = {0, 1, netfence::kNoRange};
  void Load(int32_t user, const char* ip, const char* mac, bool monitored) {
    gw::StationRow r;
    r.user_id = user;
    r.ip_addr = ip;
    r.mac_addr = mac;
    r.monitored = monitored;
    tables->LoadStation(r);
  }

  std::unique_ptr<gw::GatewayTables> tables = gw::GatewayTables::Create();
  netfence::MemoryDriver driver;
  gw::UserEntry loaded[kLoaded];
  std::array<uint32_t, netfence::kPageCells> pages[std::size(kPages)];
};

// An input is a run of frames, each a 2-byte big-endian length as the driver reports it and then
// the frame's bytes. A frame holds min(length, capacity) bytes (capture cuts the rest), in a
// buffer of exactly that size so that any read past it is caught; bytes the input lacks are 0.
template <class Fn>
void ForEachFrame(std::span<const uint8_t> input, size_t capacity, Fn&& fn) {
  size_t pos = 0;
  while (pos + 2 <= input.size()) {
    const uint32_t length = static_cast<uint32_t>(input[pos] << 8 | input[pos + 1]);
    pos += 2;
    const size_t held = std::min<size_t>(length, capacity);
    const size_t have = std::min(held, input.size() - pos);
    std::unique_ptr<uint8_t[]> frame(new uint8_t[held ? held : 1]());
    if (have) std::memcpy(frame.get(), input.data() + pos, have);
    pos += have;
    fn(frame.get(), length);
  }
}

}  // namespace qm::fuzz
