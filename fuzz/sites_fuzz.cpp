// Site capture: the web requests of stations, read from the frames the packet path hands on.
// A run of frames, so that a slot can fill up with hits.
#include <cstdint>
#include <cstdlib>

#include "gateway_frames.h"
#include "qm/clock.h"
#include "qm/gw/sites.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qm::fuzz::Office office;
  qm::ManualClock clock;
  clock.SetLocal(2026, 3, 31, 23, 59, 7);
  qm::gw::GatewayTables& tables = office.Fresh();
  qm::gw::SiteCapture sites(tables, clock);
  // The packet thread hands on frames of at most kFrameSize bytes, length and all.
  qm::fuzz::ForEachFrame(
      {data, size}, qm::netfence::kFrameSize, [&](uint8_t* frame, uint32_t length) {
        const uint32_t held = std::min<uint32_t>(length, qm::netfence::kFrameSize);
        sites.Process(frame, held);
      });
  for (const qm::gw::UserEntry& u : tables.users)
    if (u.site_hit_count < 0 || u.site_hit_count > qm::gw::kSiteHits) std::abort();
  return 0;
}
