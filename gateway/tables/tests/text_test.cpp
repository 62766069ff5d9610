/*
 * Pins down the gateway's text helpers: address parsing keeps each part's low eight bits and fills
 * missing parts with zero, formatting round-trips, MAC decoding takes either case but returns all
 * zeros for malformed text, and FixedText cuts values to its capacity.
 */
#include <gtest/gtest.h>

#include "qm/gw/tables.h"

namespace qm::gw {
namespace {

TEST(AddressText, ParseKeepsLowBitsAndReadsPartsAsNumbers) {
  struct Case {
    const char* text;
    Octets want;
  } cases[] = {
      {"192.168.0.77", {192, 168, 0, 77}},
      {"10.0.0.1", {10, 0, 0, 1}},
      {"256.257.0.1", {0, 1, 0, 1}},  // low 8 bits
      {"1.2.3", {1, 2, 3, 0}},        // missing part
      {"", {0, 0, 0, 0}},
      {"a.b.c.d", {0, 0, 0, 0}},
      {"1.2.3.4.5", {1, 2, 3, 4}},  // the fourth part is read up to its digits' end
      {"10.1.2.3 ", {10, 1, 2, 3}},
      {"0.0.0.0", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseAddress(c.text), c.want) << c.text;
}

TEST(AddressText, FormatRoundTrips) {
  for (const char* t : {"0.0.0.0", "255.255.255.255", "10.0.0.1", "192.168.100.9", "1.22.103.4"}) {
    EXPECT_EQ(FormatAddress(ParseAddress(t)), t);
    // FormatAddress accepts both the octet form and the value form.
    EXPECT_EQ(FormatAddress(ParseAddressValue(t)), t);
  }
}

TEST(MacText, FormatAndDecode) {
  const Mac mac{0x00, 0x1A, 0x2b, 0xC3, 0xff, 0x09};
  EXPECT_EQ(FormatMac(mac), "001a2bc3ff09");
  EXPECT_EQ(DecodeMac("001A2BC3FF09"), mac);
  EXPECT_EQ(DecodeMac("001a2bc3ff09"), mac);
  const Mac zero{};
  for (const char* bad : {"", "001a2bc3ff0", "001a2bc3ff091", "00:1a:2b:c3", "zz1a2bc3ff09"})
    EXPECT_EQ(DecodeMac(bad), zero) << bad;
  EXPECT_EQ(DecodeMac(kUnknownMac), zero);
}

TEST(MacText, EqualityWithAndWithoutCase) {
  const Mac mac{0xAA, 0xBB, 0xCC, 0x00, 0x11, 0x22};
  // true matches lower-case text only, as FormatMac writes it; false ignores case.
  EXPECT_TRUE(MacTextEquals("aabbcc001122", mac.data(), true));
  EXPECT_TRUE(MacTextEquals("AABBCC001122", mac.data(), false));
  EXPECT_FALSE(MacTextEquals("AABBCC001122", mac.data(), true));
  EXPECT_FALSE(MacTextEquals("aabbcc00112", mac.data(), false));
}

TEST(FixedText, CutsLongValues) {
  FixedText<4> t;
  t = "abcdef";
  EXPECT_EQ(t.view(), "abcd");
  EXPECT_STREQ(t.c_str(), "abcd");
  t = "";
  EXPECT_TRUE(t.empty());
}

}  // namespace
}  // namespace qm::gw
