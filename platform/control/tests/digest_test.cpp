#include "qm/control/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::control {
namespace {

// Expected values computed independently (MD5 over the password padded with "0" to 256 bytes,
// each byte rendered as the first two characters of "%x ").
struct DigestCase {
  std::string password;
  std::string digest;
};

class PasswordDigestTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(PasswordDigestTest, RendersAsStored) {
  const auto d = PasswordDigest(GetParam().password);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, GetParam().digest);
  EXPECT_EQ(d->size(), 32u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordDigestTest,
    ::testing::Values(
        // The empty password hashes 256 "0" characters.
        DigestCase{"", "5b85554da1606b2582ebe938a45dd3bd"},
        DigestCase{"secret", "b 6d1c2fee12fde2cf6fd690a11b24c3"},
        // First byte 0x0A: one digit and a space.
        DigestCase{"pw326", "a adc457e77ba8f7497796a2fe3e10a8"},
        // First byte 0xA0 keeps both digits; a later 0x08 becomes "8 ".
        DigestCase{"pw962", "a0f6de96842f8cab662cde2fc58 fab2"},
        // A password of 256 "0" characters is indistinguishable from the empty one.
        DigestCase{std::string(256, '0'), "5b85554da1606b2582ebe938a45dd3bd"}));

TEST(PasswordDigest, OnlyTheFirst256CharactersCount) {
  const std::string base(256, 'x');
  EXPECT_EQ(PasswordDigest(base + "tail one"), PasswordDigest(base + "another tail"));
  EXPECT_EQ(PasswordDigest(base + "tail"), PasswordDigest(base));
  // ...but a difference at character 256 still counts.
  EXPECT_NE(PasswordDigest(std::string(255, 'x') + "a"),
            PasswordDigest(std::string(255, 'x') + "b"));
}

TEST(PasswordDigest, BytesAbove0x7FAreHashedAsBytes) {
  // An 8-bit text: the same bytes always give the same digest, a different byte another.
  EXPECT_EQ(PasswordDigest("p\xe4ss"), PasswordDigest("p\xe4ss"));
  EXPECT_NE(PasswordDigest("p\xe4ss"), PasswordDigest("p\xc4ss"));
}

TEST(DigestEquals, ComparesWholeTextsOnly) {
  const auto d = PasswordDigest("secret");
  EXPECT_TRUE(DigestEquals(d, "b 6d1c2fee12fde2cf6fd690a11b24c3"));
  EXPECT_FALSE(DigestEquals(d, "b 6d1c2fee12fde2cf6fd690a11b24c4"));  // last character
  EXPECT_FALSE(DigestEquals(d, "B 6D1C2FEE12FDE2CF6FD690A11B24C3"));  // letter case counts
  EXPECT_FALSE(DigestEquals(d, "b 6d1c2fee12fde2cf6fd690a11b24c"));   // prefix
  EXPECT_FALSE(DigestEquals(d, ""));
  // A failed hash matches nothing, not even an empty stored value.
  EXPECT_FALSE(DigestEquals(std::nullopt, ""));
  EXPECT_FALSE(DigestEquals(std::nullopt, "b 6d1c2fee12fde2cf6fd690a11b24c3"));
  EXPECT_TRUE(PasswordMatches("secret", "b 6d1c2fee12fde2cf6fd690a11b24c3"));
  EXPECT_FALSE(PasswordMatches("Secret", "b 6d1c2fee12fde2cf6fd690a11b24c3"));
}

}  // namespace
}  // namespace qm::control
