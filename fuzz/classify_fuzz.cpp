// The packet path's classification of captured frames: every frame on the LAN card passes here,
// whoever sent it. A run of frames, so that slots taken, moved and quarantined meet later frames.
#include <cstdint>
#include <cstdlib>

#include "gateway_frames.h"
#include "qm/gw/classify.h"
#include "qm/gw/rings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static qm::fuzz::Office office;
  // Web requests go on to the sites ring; what it holds does not change classification, so one
  // ring serves every input.
  static auto* rings = new qm::gw::PacketRings;
  qm::gw::CaptureSettings settings;
  settings.identmode = data[0] % 3;
  settings.control_mac = (data[0] & 0x10) != 0;
  settings.auth_req_new = (data[0] & 0x20) != 0;
  qm::gw::PacketClassifier classifier(office.Fresh(), settings, &rings->sites);
  qm::fuzz::ForEachFrame({data + 1, size - 1}, qm::netfence::kFrameSize,
                         [&](uint8_t* frame, uint32_t length) {
                           const auto outcome = classifier.Classify(frame, length);
                           if (outcome > qm::gw::FrameOutcome::TableFull) std::abort();
                         });
  return 0;
}
