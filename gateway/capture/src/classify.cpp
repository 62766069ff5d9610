#include "qm/gw/classify.h"

#include <algorithm>
#include <cstring>

namespace qm::gw {

namespace {

uint32_t ReadAddress(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool SameAddress(std::string_view text, uint32_t address) {
  char buf[16];
  const size_t n = FormatAddress(address, buf);
  return text == std::string_view(buf, n);
}

}  // namespace

FrameOutcome PacketClassifier::Classify(uint8_t* frame, uint32_t length, uint32_t held) {
  uint32_t bytes = std::min({length, held, static_cast<uint32_t>(netfence::kFrameSize)});
  if (bytes < kEtherTypeOffset + 2) return FrameOutcome::TooShort;
  const uint16_t ether = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
  if (ether != 0x0800 && ether != 0x8100) return FrameOutcome::NotIpv4;
  if (ether == 0x8100) {
    if (bytes < 18) return FrameOutcome::TooShort;
    std::memmove(frame + 14, frame + 18, bytes - 18);
    bytes -= 4;
  }
  if (bytes < kIpDestinationOffset + 4) return FrameOutcome::TooShort;
  const uint32_t src = ReadAddress(frame + kIpSourceOffset);
  const uint32_t dst = ReadAddress(frame + kIpDestinationOffset);
  // The flags and the payload's start are looked at only when the frame holds them: a shorter
  // frame (a bare TCP acknowledgement) is still counted, it just is no web request.
  const TcpOffsets at = TcpOffsetsOf(frame, bytes);
  const bool get = bytes >= at.payload + 3 && frame[at.header + 13] == kPshAck &&
                   frame[at.payload] == 'G' && frame[at.payload + 1] == 'E' &&
                   frame[at.payload + 2] == 'T';

  bool to_sites = false;
  FrameOutcome outcome;
  {
    TableLock lk(t_.Lock());
    const uint32_t src_slot = t_.LookupSlot(src);
    const uint32_t dst_slot = t_.LookupSlot(dst);
    if (src_slot < kNoStation && dst_slot < kNoStation) return FrameOutcome::BetweenStations;
    const bool src_local = t_.IsLocalAddress(src, true);
    const bool dst_local = t_.IsLocalAddress(dst, true);
    if (src_local == dst_local) return FrameOutcome::NoLocalSide;
    const bool outbound = src_local;
    const uint32_t local = outbound ? src : dst;
    const uint8_t* mac = outbound ? frame + 6 : frame;
    const uint32_t s = outbound ? src_slot : dst_slot;
    if (s < kNoStation) {
      outcome = KnownStation(s, local, mac, outbound, length, get, &to_sites);
    } else {
      outcome = NewStation(local, mac);
    }
  }
  if (to_sites && site_ring_) site_ring_->Write(frame, bytes, bytes);
  return outcome;
}

FrameOutcome PacketClassifier::KnownStation(uint32_t slot, uint32_t local, const uint8_t* mac,
                                            bool outbound, uint32_t length, bool get,
                                            bool* to_sites) {
  int s = static_cast<int>(slot);
  UserEntry* u = &t_.users[slot];

  // A quarantined address the slot timer has just released: blocked again while another slot
  // still has its MAC, otherwise it becomes a new station.
  if (u->user_id == -1 && settings_.identmode == 0 && !u->blocked) {
    if (t_.FindSlotByMac(mac, t_.FirstFreeSlot(), false) >= 0) {
      u->blocked = true;
      t_.MirrorSlot(s);
    } else {
      u->user_id = 0;
      u->ip_addr = FormatAddress(local);
      u->mac_addr = FormatMac(mac);
      // The driver still holds the quarantined record; tell it the station is free now.
      t_.MirrorSlot(s);
    }
  }

  // Identification by MAC: the frame's MAC decides which slot the address belongs to.
  if (settings_.identmode == 1 && !MacTextEquals(u->mac_addr, mac, false) && !u->online) {
    const int t = t_.FindSlotByMac(mac, t_.FirstFreeSlot(), true);
    if (t >= 0) {
      u->ip_addr = kMovedAddress;
      u->address_changed = true;
      s = t;
      u = &t_.users[static_cast<size_t>(t)];
    }
    // Without another slot nothing moves: announcing the same cell on every frame of such a
    // station would flood the driver.
    if (t >= 0 || !SameAddress(u->ip_addr, local)) {
      u->ip_addr = FormatAddress(local);
      u->address_changed = true;
      t_.SetIndexCell(local, static_cast<uint32_t>(s));
      if (u->online) {
        u->online = false;
        t_.MirrorSlot(s);
      }
    }
  }

  if (!u->monitored) return FrameOutcome::NotMonitored;
  if (outbound) {
    u->bytes_out += length;
  } else {
    u->bytes_in += length;
  }
  *to_sites = get;

  // MAC learning for stations loaded without one.
  if (u->mac_addr == kUnknownMac && settings_.identmode != 1 && SameAddress(u->ip_addr, local)) {
    u->mac_addr = FormatMac(mac);
    u->address_changed = true;
  }
  return outbound ? FrameOutcome::CountedOut : FrameOutcome::CountedIn;
}

FrameOutcome PacketClassifier::NewStation(uint32_t local, const uint8_t* mac) {
  // Stations that must authenticate (or log on to the domain) get no slot here; checked first so
  // such frames cost no scan of the table.
  const bool left_to_logon = settings_.auth_req_new || settings_.identmode == 2;
  if (left_to_logon && settings_.identmode != 1) return FrameOutcome::LeftToLogon;

  const int n = t_.FirstFreeSlot();  // kSlots when none is free

  if (settings_.identmode == 1) {
    const int t = t_.FindSlotByMac(mac, n, false);
    if (t >= 0) {
      UserEntry& u = t_.users[static_cast<size_t>(t)];
      const std::string old = u.ip_addr.str();
      u.ip_addr = FormatAddress(local);
      u.address_changed = true;
      t_.SetIndexCell(local, static_cast<uint32_t>(t));
      t_.SetIndexCell(old, kNoStation);
      if (u.online) {
        u.online = false;
        t_.MirrorSlot(t);
      }
      return FrameOutcome::MacMoved;
    }
  }
  if (left_to_logon) return FrameOutcome::LeftToLogon;

  const bool quarantined =
      settings_.identmode == 0 && settings_.control_mac && t_.FindSlotByMac(mac, n, false) >= 0;
  if (n >= kSlots) return FrameOutcome::TableFull;

  UserEntry& u = t_.users[static_cast<size_t>(n)];
  u.ip_addr = FormatAddress(local);
  if (quarantined) {
    u.mac_addr = kConflictMac;
    u.user_id = -1;
    u.blocked = true;
    u.monitored = true;
  } else {
    u.mac_addr = FormatMac(mac);
    u.user_id = 0;
    u.monitored = false;
  }
  t_.SetIndexCell(local, static_cast<uint32_t>(n));
  t_.MirrorSlot(n);
  return quarantined ? FrameOutcome::Quarantined : FrameOutcome::NewSlot;
}

}  // namespace qm::gw
