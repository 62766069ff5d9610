/*
 * Builds the HTML pages the driver sends back to stations and records the root-page web requests
 * of local stations. DenialPage and RedirectPage build the page text, MakeResponseEntry puts it
 * behind kResponseHeader in a fixed-size ResponseEntry, and PrepareResponses or HandOverRedirect
 * put those entries in the response table or hand them to the driver. SiteCapture::Process reads
 * an untagged Ethernet/IPv4/TCP frame, looks for a GET of a site's root page, and, under the table
 * lock, appends the destination, Host, port and local time to the source station's list of site
 * hits.
 */
#include "qm/gw/sites.h"

#include <cstdio>
#include <cstring>

#include "qm/gw/classify.h"

namespace qm::gw {

namespace {

constexpr std::string_view kDenialHead =
    "<html><head><title>Access denied!</title><meta http-equiv=\"no-cache\"></head><div "
    "align=\"center\"><h3><b><font color=\"red\">Access denied!</b></font></h3><table "
    "width=\"300\"><tr><td><div align=\"justify\">";
constexpr std::string_view kDenialTail = "</div></td></tr></table></head></html>";

constexpr std::string_view kDenialMessages[] = {
    "Access to Internet resources is not allowed. Probably you have exceeded traffic or time "
    "limits. Please contact technical supportor local system administrator to get more details. ",
    "You must be logged to domain to get the Internet access. Please contact technical "
    "supportor local system administrator to get more details. ",
    "You can not access Internet at this time. Please contact technical supportor local system "
    "administrator to get more details. ",
    "You are now allowed to change your computer's IP address! Please contact technical "
    "supportor local system administrator to get more details. ",
};

}  // namespace

// Entries 1 to 4 pick kDenialMessages[0] to [3], so entry 2 gives the second message; any other
// number gives an empty string.
std::string DenialPage(int entry) {
  if (entry < 1 || entry > 4) return {};
  std::string page(kDenialHead);
  page += kDenialMessages[entry - 1];
  page += kDenialTail;
  return page;
}

std::string RedirectPage(const netfence::Octets& own_address, int auth_port) {
  return "<html><head><script language=\"JavaScript\">window.location.href='http://" +
         FormatAddress(own_address) + ":" + std::to_string(auth_port) + "'</script></head></html>";
}

netfence::ResponseEntry MakeResponseEntry(std::string_view page) {
  netfence::ResponseEntry e;
  std::string text(kResponseHeader);
  text += page;
  // The copy stops at kResponseText bytes, so an overlong page loses its end, tail included;
  // length holds the byte count that was copied.
  const size_t n = text.size() < netfence::kResponseText ? text.size() : netfence::kResponseText;
  std::memcpy(e.text, text.data(), n);
  e.length = static_cast<int32_t>(n);
  return e;
}

// Slot 0 is reset to an empty entry; slots 1 to 4 follow DenialPage's numbering.
void PrepareResponses(netfence::ResponseTable& table) {
  table[0] = netfence::ResponseEntry{};
  for (int i = 1; i <= 4; ++i) table[static_cast<size_t>(i)] = MakeResponseEntry(DenialPage(i));
}

bool HandOverRedirect(netfence::PacketDriver& driver, const netfence::Octets& own_address,
                      int auth_port) {
  const netfence::ResponseEntry e = MakeResponseEntry(RedirectPage(own_address, auth_port));
  // The result is true only when the driver call returns nonzero.
  return driver.PacketSetMassiveElement(netfence::kRedirectElement, &e, 0, 0, 0) != 0;
}

// Zero-padded fields, four digits for the year and two for the rest, with dots in the date and
// colons in the time; 64 bytes leaves room for any int values.
std::string FormatSiteTime(const LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

SiteOutcome SiteCapture::Process(const uint8_t* frame, uint32_t length) {
  if (length > netfence::kFrameSize) length = static_cast<uint32_t>(netfence::kFrameSize);
  const TcpOffsets tcp = TcpOffsetsOf(frame, length);
  // The destination port lies at bytes 2 and 3 of the TCP header, so four bytes past its start
  // must be present.
  if (length < tcp.header + 4) return SiteOutcome::TooShort;
  // Offsets 26 and 30 are the IPv4 source and destination of an untagged frame: a 14-byte Ethernet
  // header plus 12 and 16.
  const uint32_t src = (uint32_t{frame[26]} << 24) | (uint32_t{frame[27]} << 16) |
                       (uint32_t{frame[28]} << 8) | frame[29];
  const uint32_t dst = (uint32_t{frame[30]} << 24) | (uint32_t{frame[31]} << 16) |
                       (uint32_t{frame[32]} << 8) | frame[33];
  // The destination port, big-endian: bytes 0x00 0x50 give 80.
  const int port = frame[tcp.header + 2] << 8 | frame[tcp.header + 3];

  // The payload as text: up to the frame's end or its first zero byte.
  std::string_view payload;
  if (length > tcp.payload) {
    payload =
        std::string_view(reinterpret_cast<const char*>(frame) + tcp.payload, length - tcp.payload);
    // Cutting at the first zero keeps the searches below inside text, so "GET / x\0GET" is
    // searched only up to the zero.
    payload = payload.substr(0, payload.find('\0'));
  }
  const bool proxied = payload.find("Proxy-Connection") != std::string_view::npos ||
                       payload.find("proxy-connection") != std::string_view::npos ||
                       payload.find("PROXY-CONNECTION") != std::string_view::npos;
  if (payload.find("GET") == std::string_view::npos &&
      payload.find("Get") == std::string_view::npos &&
      payload.find("get") == std::string_view::npos) {
    return SiteOutcome::NoGet;
  }

  std::string_view host;
  size_t h = payload.find("Host");
  if (h == std::string_view::npos) h = payload.find("host");
  if (h == std::string_view::npos) h = payload.find("HOST");
  // h + 6 skips "Host: ", which is four letters, a colon and a space. The value runs up to the
  // next '\r'; without one the host stays empty.
  if (h != std::string_view::npos && h + 6 <= payload.size()) {
    const size_t cr = payload.find('\r', h + 6);
    if (cr != std::string_view::npos) host = payload.substr(h + 6, cr - (h + 6));
  }
  if (host.size() > 49) host = host.substr(0, 49);

  // Only a request for a site's root page counts.
  const size_t g = payload.find("GET");
  if (g == std::string_view::npos) return SiteOutcome::NotRoot;
  const size_t at = proxied ? g + 12 + host.size() : g + 5;
  if (at >= payload.size() || payload[at] != ' ') return SiteOutcome::NotRoot;

  const LocalTime now = clock_.Local();
  TableLock lk(t_.Lock());
  // The source must be a local address and the destination must not be; the table lock is held
  // from here to the return.
  if (!t_.IsLocalAddress(src, true) || t_.IsLocalAddress(dst, true)) return SiteOutcome::NotStation;
  const uint32_t slot = t_.LookupSlot(src);
  if (slot >= kNoStation) return SiteOutcome::NotStation;
  UserEntry& u = t_.users[slot];
  // Hits are only ever appended, so a full list, or a negative count that could not index it,
  // records nothing.
  if (u.site_hit_count >= kSiteHits || u.site_hit_count < 0) return SiteOutcome::Full;
  SiteHit& hit = u.site_hits[static_cast<size_t>(u.site_hit_count)];
  hit.site_address = FormatAddress(dst);
  hit.host = host;
  hit.port = port;
  hit.time = FormatSiteTime(now);
  ++u.site_hit_count;
  return SiteOutcome::Recorded;
}

}  // namespace qm::gw
