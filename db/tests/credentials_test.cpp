/*
 * Tests that SaveCredentials and LoadCredentials, given a directory of their own, round-trip a
 * user and password through a file named after the account. They also check that the password
 * never appears in the file as written, that a missing file reads as empty credentials, and that
 * loose permissions or altered contents make loading fail. SetUp gives each test a fresh temporary
 * directory and TearDown removes it.
 */
#include "qm/db/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qm::db {
namespace {

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so the template must be a writable array rather than a
    // string literal.
    char templ[] = "/tmp/qmcred-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Reads a whole file of the test directory; a file that cannot be opened yields an empty string.
  std::string Slurp(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

TEST_F(CredentialsTest, PasswordRoundTripsButIsNeverStoredInClear) {
  std::string error;
  ASSERT_TRUE(SaveCredentials("quellmarksvc", {"billing", "s3cret-pw"}, error, dir_)) << error;
  EXPECT_EQ(Slurp("quellmarksvc.credentials").find("s3cret-pw"), std::string::npos);
  Credentials c;
  ASSERT_TRUE(LoadCredentials("quellmarksvc", c, error, dir_)) << error;
  EXPECT_EQ(c.user, "billing");
  EXPECT_EQ(c.password, "s3cret-pw");
}

TEST_F(CredentialsTest, MissingFileMeansLocalAuthentication) {
  Credentials c{"x", "y"};
  std::string error;
  EXPECT_TRUE(LoadCredentials("Siteview", c, error, dir_));
  EXPECT_TRUE(c.user.empty());
  EXPECT_TRUE(c.password.empty());
}

TEST_F(CredentialsTest, RefusesReadableOrTamperedFiles) {
  std::string error;
  ASSERT_TRUE(SaveCredentials("administrator", {"u", "p"}, error, dir_));
  const std::string path = dir_ + "/administrator.credentials";
  // The contents are still intact here, so only the group- and world-readable mode can make this
  // load fail.
  chmod(path.c_str(), 0644);
  Credentials c;
  EXPECT_FALSE(LoadCredentials("administrator", c, error, dir_));
  // Restoring owner-only mode first means the next failure can come only from the altered text.
  chmod(path.c_str(), 0600);
  std::string text = Slurp("administrator.credentials");
  text[text.size() - 2] = text[text.size() - 2] == '0' ? '1' : '0';  // flip a cipher digit
  std::ofstream(path) << text;
  EXPECT_FALSE(LoadCredentials("administrator", c, error, dir_));
  // The failed loads leave c without a password.
  EXPECT_TRUE(c.password.empty());
}

}  // namespace
}  // namespace qm::db
