// Static files resolve beneath the web folder and nowhere else.
#include <sys/stat.h>

#include "portal_fixture.h"
#include "qm/portal/web_folder.h"

namespace qm::portal::test {
namespace {

std::string Content(const WebFile& f) {
  std::string s(static_cast<size_t>(f.Size()), '\0');
  EXPECT_EQ(::pread(f.Handle(), s.data(), s.size(), 0), static_cast<ssize_t>(s.size()));
  return s;
}

class WebFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.Path() / "root";
    WriteFile(root / "web" / "keys.gif", "GIF89a-keys");
    WriteFile(root / "web" / "default.htm", "web default");
    WriteFile(root / "default.htm", "root default");
    WriteFile(root / "a" / "default.htm", "a default");
    WriteFile(root / "docs" / "index.txt", "no default here");
    WriteFile(dir.Path() / "secret.txt", "outside");
    WriteFile(dir.Path() / "outside" / "default.htm", "outside default");
    std::filesystem::create_symlink(dir.Path() / "secret.txt", root / "web" / "link.txt");
    std::filesystem::create_symlink(root / "web" / "keys.gif", root / "web" / "inner.gif");
    std::filesystem::create_symlink(dir.Path() / "outside", root / "out");
    ::mkfifo((root / "web" / "pipe").c_str(), 0600);
    folder = std::make_unique<WebFolder>(root.string());
    ASSERT_TRUE(folder->IsOpen());
  }

  TempDir dir;
  std::filesystem::path root;
  std::unique_ptr<WebFolder> folder;
};

TEST_F(WebFolderTest, FilesAndDefaults) {
  const std::pair<const char*, const char*> cases[] = {
      {"/web/keys.gif", "GIF89a-keys"},
      {"/web\\keys.gif", "GIF89a-keys"},  // "\" separates folders too
      {"/web/", "web default"},
      {"/web", "web default"},
      {"/web\\", "web default"},
      {"/a", "a default"},  // a one-letter folder gets its "/" as well
      {"/", "root default"},
      {"", "root default"},
      {"/./web/./keys.gif", "GIF89a-keys"},
      {"/web//keys.gif", "GIF89a-keys"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    const WebFile f = OpenWebFile(*folder, path);
    ASSERT_TRUE(f);
    EXPECT_EQ(Content(f), expected);
  }
}

TEST_F(WebFolderTest, NothingOutsideTheFolder) {
  const std::string outside = (dir.Path() / "secret.txt").string();
  const char* cases[] = {
      "/../secret.txt",
      "/web/../../secret.txt",
      "/web\\..\\..\\secret.txt",
      "/..",
      "/web/..",
      "//etc/passwd",
      "/\\etc\\passwd",
      "/web/link.txt",                  // a link that leads outside
      "/web/inner.gif",                 // links are not followed at all
      "/out/default.htm",               // a linked folder
      "/out",                           // ... nor its default page
      "/web/%2e%2e/%2e%2e/secret.txt",  // no decoding: no such name
      "/web/pipe",                      // not a plain file
      "/docs",                          // a folder without default.htm
      "/web/missing.gif",
      "/web/keys.gif/",  // a file is no folder
  };
  for (const char* path : cases) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(OpenWebFile(*folder, path));
  }
  EXPECT_FALSE(OpenWebFile(*folder, "/" + outside));
}

TEST_F(WebFolderTest, ResolvesWithoutTheCurrentDirectory) {
  const auto before = std::filesystem::current_path();
  ASSERT_TRUE(OpenWebFile(*folder, "/web/keys.gif"));
  EXPECT_EQ(std::filesystem::current_path(), before);
  // A folder that is missing serves nothing rather than the current directory.
  WebFolder missing((dir.Path() / "nope").string());
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(OpenWebFile(missing, "/web/keys.gif"));
  WebFolder unset("");
  EXPECT_FALSE(OpenWebFile(unset, "/"));
}

TEST_F(WebFolderTest, SizeAndTime) {
  const WebFile f = OpenWebFile(*folder, "/web/keys.gif");
  ASSERT_TRUE(f);
  struct stat st {};
  ASSERT_EQ(::stat((root / "web" / "keys.gif").c_str(), &st), 0);
  EXPECT_EQ(f.Size(), 11u);
  EXPECT_EQ(f.Modified(), st.st_mtim.tv_sec);
}

}  // namespace
}  // namespace qm::portal::test
