/*
 * Tests SettingsStore, which keeps settings in a registry export file under the Quellmark Network
 * root key. It covers round trips of text and four-byte binary values, names that ignore letter
 * case, and regedit's own output (CRLF, dword, wrapped hex, UTF-16). It also covers reporting bad
 * lines by file and line number while keeping them word for word on rewrite, refusing line breaks,
 * and rewrites that keep the mode, follow symlinks and lose nothing under concurrent threads or
 * processes. Each test works in a fresh temporary folder and usually checks a write by loading the
 * path into a second store.
 */
#include "qm/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "test_util.h"

namespace qm {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Every file the store writes begins with this header and a blank line; the tests compare whole
// files against it.
constexpr const char* kHeader = "Windows Registry Editor Version 5.00\n\n";
// The root key: an empty subkey, "/" and names such as "/localip/" all resolve under it.
constexpr const char* kRoot = "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network]\n";

// dir_ is declared before path_, and members are built in declaration order, so the folder exists
// when path_ is formed from it.
class SettingsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_ / "quellmark.reg";
};

TEST_F(SettingsTest, WritesRegExportThatReadsBack) {
  SettingsStore store(path_);
  ASSERT_TRUE(store.SetText("", "bill dsn", "C:\\db \"main\""));
  ASSERT_TRUE(store.SetText("", "timer", "60"));
  ASSERT_TRUE(store.SetBinary("localip", "net0", 0xC0A80000));  // 192.168.0.0
  ASSERT_TRUE(store.SetBinary("localip", "mask0", 0xFFFFFF00));
  ASSERT_TRUE(store.SetText("DefProfile", "Mode", "2"));

  // Backslashes double and quotes get a backslash; each section ends in a blank line, and keys
  // keep the order they were first written. A binary is stored low byte first: 0xC0A80000 becomes
  // 00,00,a8,c0.
  EXPECT_EQ(ReadFile(path_), std::string(kHeader) + kRoot +
                                 "\"bill dsn\"=\"C:\\\\db \\\"main\\\"\"\n"
                                 "\"timer\"=\"60\"\n"
                                 "\n"
                                 "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network\\localip]\n"
                                 "\"net0\"=hex:00,00,a8,c0\n"
                                 "\"mask0\"=hex:00,ff,ff,ff\n"
                                 "\n"
                                 "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network\\DefProfile]\n"
                                 "\"Mode\"=\"2\"\n"
                                 "\n");

  SettingsStore reader(path_);
  ASSERT_TRUE(reader.Load());
  EXPECT_TRUE(reader.Errors().empty());
  EXPECT_EQ(reader.GetText("", "bill dsn"), "C:\\db \"main\"");
  EXPECT_EQ(reader.GetBinary("localip", "net0"), 0xC0A80000u);
  EXPECT_EQ(reader.GetBinary("localip", "mask0"), 0xFFFFFF00u);
  // GetNumber on a text value reads its leading digits, so "2" gives 2.
  EXPECT_EQ(reader.GetNumber("DefProfile", "Mode"), 2u);
  EXPECT_EQ(reader.ValueNames("localip"), (std::vector<std::string>{"net0", "mask0"}));
  // Subkeys come in first-write order, not sorted.
  EXPECT_EQ(reader.Subkeys(), (std::vector<std::string>{"localip", "DefProfile"}));
}

TEST_F(SettingsTest, KeyAndValueNamesIgnoreLetterCase) {
  // The root header is in other letter case, yet it is still taken as the root.
  WriteFile(path_, std::string(kHeader) +
                       "[hkey_local_machine\\SOFTWARE\\quellmark\\Network]\n"
                       "\"IdentMode\"=\"2\"\n"
                       "\"ControlMAC\"=\"1\"\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network\\LocalIP]\n"
                       "\"Net0\"=hex:00,00,a8,c0\n");
  SettingsStore store(path_);
  ASSERT_TRUE(store.Load());
  EXPECT_TRUE(store.Errors().empty());
  struct Case {
    const char* subkey;
    const char* name;
    uint32_t expected;
  };
  // "", "/" and "/localip/" with any letter case must reach the same values.
  for (const Case& c :
       {Case{"", "identmode", 2}, Case{"/", "IDENTMODE", 2}, Case{"", "ControlMac", 1},
        Case{"localip", "net0", 0xC0A80000}, Case{"LOCALIP", "NET0", 0xC0A80000},
        Case{"/localip/", "Net0", 0xC0A80000}}) {
    EXPECT_EQ(store.GetNumber(c.subkey, c.name), c.expected) << c.subkey << " " << c.name;
  }
  EXPECT_TRUE(store.KeyExists("LocalIp"));

  // A write under another spelling replaces the value; the name keeps its first spelling.
  ASSERT_TRUE(store.SetText("", "identmode", "0"));
  ASSERT_TRUE(store.SetBinary("LOCALIP", "NET0", 0x0A000000));
  // The rewrite kept the first spellings, though the names were written in lower and upper case.
  EXPECT_EQ(store.ValueNames(""), (std::vector<std::string>{"IdentMode", "ControlMAC"}));
  EXPECT_EQ(store.Subkeys(), std::vector<std::string>{"LocalIP"});
  SettingsStore reader(path_);
  ASSERT_TRUE(reader.Load());
  EXPECT_EQ(reader.GetText("", "IdentMode"), "0");
  EXPECT_EQ(reader.GetBinary("localip", "net0"), 0x0A000000u);
}

TEST_F(SettingsTest, ReadsWhatRegeditWrites) {
  // CRLF lines, a dword, hex data wrapped over two lines, the default value, a comment, and a
  // name given twice (the later one wins).
  WriteFile(path_,
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network]\r\n"
            "; set at installation\r\n"
            "@=\"default\"\r\n"
            "\"rangenum\"=dword:0000000a\r\n"
            "\"path\"=\"/opt/quellmark\"\r\n"
            "\"path\"=\"/srv/quellmark\"\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network\\localip]\r\n"
            "\"net0\"=hex:00,00,\\\r\n"
            "  a8,c0\r\n");
  SettingsStore store(path_);
  ASSERT_TRUE(store.Load());
  EXPECT_TRUE(store.Errors().empty()) << store.Errors().front();
  // The empty value name stands for the default value written as @.
  EXPECT_EQ(store.GetText("", ""), "default");
  // dword:0000000a reads as 10, and GetText gives it in decimal.
  EXPECT_EQ(store.GetBinary("", "rangenum"), 10u);
  EXPECT_EQ(store.GetText("", "rangenum"), "10");
  EXPECT_EQ(store.GetText("", "path"), "/srv/quellmark");
  EXPECT_EQ(store.GetBinary("localip", "net0"), 0xC0A80000u);

  // A rewrite keeps the comment and stores the dword as the same four bytes.
  ASSERT_TRUE(store.SetText("", "timer", "5"));
  std::string text = ReadFile(path_);
  EXPECT_NE(text.find("; set at installation\n"), std::string::npos) << text;
  // The dword 10 is rewritten as four hex bytes, low byte first.
  EXPECT_NE(text.find("\"rangenum\"=hex:0a,00,00,00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos) << text;
}

TEST_F(SettingsTest, ReadsAWindowsExportInUtf16) {
  std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network]\r\n"
      u"\"currencyname\"=\"Café\"\r\n";
  // The byte order mark of UTF-16 little-endian, followed by each code unit low byte first.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  WriteFile(path_, bytes);
  SettingsStore store(path_);
  ASSERT_TRUE(store.Load());
  EXPECT_TRUE(store.Errors().empty());
  // The é must come back as its UTF-8 bytes C3 A9.
  EXPECT_EQ(store.GetText("", "currencyname"), "Caf\xC3\xA9");
}

TEST_F(SettingsTest, MalformedLinesAreNamedAndTheRestLoads) {
  const std::string content =
      "Windows Registry Editor Version 5.00\n"                            // 1
      "\n"                                                                // 2
      "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network]\n"              // 3
      "\"timer\"=\"60\"\n"                                                // 4
      "\"NIC\"=\"eth0\n"                                                  // 5 unterminated
      "timer2=5\n"                                                        // 6 name not quoted
      "\"mask0\"=hex:00,ff,ff\n"                                          // 7 three bytes
      "\"x\"=hex(2):41,00\n"                                              // 8 unsupported type
      "\"y\"=\"a\\qb\"\n"                                                 // 9 unknown escape
      "\"AuthPort\"=\"8080\"\n"                                           // 10
      "[HKEY_CURRENT_USER\\Software\\Other]\n"                            // 11 outside the root
      "\"other\"=\"1\"\n"                                                 // 12
      "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network\\localip\n"      // 13 no ]
      "\"net0\"=hex:00,00,a8,c0\n"                                        // 14
      "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network\\DefProfile]\n"  // 15
      "\"Mode\"=\"2\"\n"                                                  // 16
      "\"Bad\"=dword:123456789\n";                                        // 17 nine digits
  WriteFile(path_, content);
  SettingsStore store(path_);
  ASSERT_TRUE(store.Load());

  std::vector<int> lines;
  for (const std::string& e : store.Errors()) {
    // Each error starts with the path and a colon; stoi then reads the line number up to the next
    // colon.
    ASSERT_EQ(e.rfind(path_ + ":", 0), 0u) << e;
    lines.push_back(std::stoi(e.substr(path_.size() + 1)));
  }
  EXPECT_EQ(lines, (std::vector<int>{5, 6, 7, 8, 9, 11, 13, 17}));
  EXPECT_EQ(store.GetText("", "timer"), "60");
  EXPECT_EQ(store.GetText("", "AuthPort"), "8080");
  EXPECT_EQ(store.GetNumber("DefProfile", "Mode"), 2u);
  EXPECT_FALSE(store.Get("", "NIC"));
  EXPECT_FALSE(store.Get("", "other"));
  EXPECT_FALSE(store.KeyExists("localip"));  // its header is broken, so are its values

  // A writer keeps every line it could not read, so fixing the file by hand loses nothing.
  ASSERT_TRUE(store.SetText("", "identmode", "1"));
  const std::string rewritten = ReadFile(path_);
  for (const char* kept :
       {"\"NIC\"=\"eth0\n", "timer2=5\n", "\"mask0\"=hex:00,ff,ff\n", "\"x\"=hex(2):41,00\n",
        "\"y\"=\"a\\qb\"\n", "[HKEY_CURRENT_USER\\Software\\Other]\n\"other\"=\"1\"\n",
        "Network\\localip\n\"net0\"=hex:00,00,a8,c0\n", "\"Bad\"=dword:123456789\n"}) {
    EXPECT_NE(rewritten.find(kept), std::string::npos) << kept << "\n---\n" << rewritten;
  }
  SettingsStore reader(path_);
  ASSERT_TRUE(reader.Load());
  // The same 8 errors after the rewrite, since every bad line was kept.
  EXPECT_EQ(reader.Errors().size(), 8u);
  EXPECT_EQ(reader.GetText("", "identmode"), "1");
  EXPECT_EQ(reader.GetText("", "timer"), "60");
}

TEST_F(SettingsTest, MissingHeaderIsReportedAndValuesStillRead) {
  // The file starts at the root section with no header line.
  WriteFile(path_, std::string(kRoot) + "\"timer\"=\"30\"\n");
  SettingsStore store(path_);
  ASSERT_TRUE(store.Load());
  ASSERT_EQ(store.Errors().size(), 1u);
  EXPECT_EQ(store.Errors()[0].rfind(path_ + ":1: missing header", 0), 0u) << store.Errors()[0];
  EXPECT_EQ(store.GetNumber("", "timer"), 30u);
}

// Cases show whitespace is skipped (" 60" is 60), reading stops at the first non-digit ("1.5" is
// 1), no digits or a leading minus gives 0, and overflow saturates at 4294967295 instead of
// wrapping.
TEST(LeadingNumber, TakesTheLeadingDigits) {
  struct Case {
    const char* text;
    uint32_t expected;
  };
  for (const Case& c :
       {Case{"12abc", 12}, Case{"abc", 0}, Case{"", 0}, Case{"0", 0}, Case{"3600", 3600},
        Case{" 60", 60}, Case{"-5", 0}, Case{"1.5", 1}, Case{"4294967295", 4294967295u},
        Case{"4294967296", 4294967295u}, Case{"99999999999999999999999", 4294967295u}}) {
    EXPECT_EQ(LeadingNumber(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST_F(SettingsTest, ReadersOfMissingTextAndBinaryValues) {
  SettingsStore store(path_);
  ASSERT_TRUE(store.SetText("", "timer", "12abc"));
  ASSERT_TRUE(store.SetBinary("localip", "exclude0", 0));
  EXPECT_EQ(store.GetNumber("", "timer"), 12u);
  // A text value is not read as a binary, even one starting with digits.
  EXPECT_EQ(store.GetBinary("", "timer"), std::nullopt);  // a text is not a binary
  EXPECT_EQ(store.GetNumber("", "AuthPort"), 0u);
  EXPECT_EQ(store.GetText("", "AuthPort"), std::nullopt);
  EXPECT_EQ(store.GetNumber("nokey", "x"), 0u);
  // The value is present and zero, which GetBinary must tell apart from missing (nullopt).
  EXPECT_EQ(store.GetBinary("localip", "exclude0"), 0u);  // present and zero, not missing
  EXPECT_EQ(store.GetText("localip", "exclude0"), "0");
  EXPECT_FALSE(store.KeyExists("nokey"));
}

TEST_F(SettingsTest, FirstWriteCreatesFolderFileAndParentKeys) {
  // Neither the folders nor the file exist yet.
  const std::string path = dir_ / "etc/quellmark/quellmark.reg";
  SettingsStore store(path);
  // Loading a missing file fails, and LastError names the path.
  EXPECT_FALSE(store.Load());
  EXPECT_NE(store.LastError().find(path), std::string::npos);

  ASSERT_TRUE(store.SetText("UI/Columns", "Width", "80")) << store.LastError();
  SettingsStore reader(path);
  ASSERT_TRUE(reader.Load());
  // "UI/Columns" also creates the parent key UI, and the child is named with a backslash
  // separator.
  EXPECT_EQ(reader.Subkeys(), (std::vector<std::string>{"UI", "UI\\Columns"}));
  EXPECT_TRUE(reader.KeyExists(""));
  EXPECT_TRUE(reader.KeyExists("ui"));
  EXPECT_EQ(reader.GetText("ui\\columns", "width"), "80");
}

TEST_F(SettingsTest, DeleteRemovesAValueOrAKeyTree) {
  SettingsStore store(path_);
  ASSERT_TRUE(store.SetText("", "timer", "60"));
  ASSERT_TRUE(store.SetBinary("localip", "net0", 1));
  ASSERT_TRUE(store.SetBinary("localip\\old", "net0", 2));
  // A snapshot to show that failed deletes leave the file byte for byte unchanged.
  const std::string before = ReadFile(path_);

  // Nothing to remove: false, and the file is not rewritten.
  EXPECT_FALSE(store.Delete("", "nothere"));
  EXPECT_NE(store.LastError().find("nothere"), std::string::npos);
  EXPECT_FALSE(store.DeleteKey("nokey"));
  EXPECT_EQ(ReadFile(path_), before);

  EXPECT_TRUE(store.Delete("", "TIMER"));
  // DeleteKey removes the key together with localip\old beneath it.
  EXPECT_TRUE(store.DeleteKey("LocalIP"));
  SettingsStore reader(path_);
  ASSERT_TRUE(reader.Load());
  EXPECT_FALSE(reader.Get("", "timer"));
  EXPECT_FALSE(reader.KeyExists("localip"));
  EXPECT_FALSE(reader.KeyExists("localip\\old"));
  EXPECT_TRUE(reader.KeyExists(""));
}

TEST_F(SettingsTest, RefusesLineBreaksThatWouldSplitALine) {
  SettingsStore store(path_);
  EXPECT_FALSE(store.SetText("", "NIC", "eth0\n\"timer\"=\"1\""));
  EXPECT_FALSE(store.SetText("", "a\rb", "1"));
  // The length 3 keeps the embedded NUL, which the literal alone would end at.
  EXPECT_FALSE(store.SetText("", "x", std::string("a\0b", 3)));
  EXPECT_FALSE(store.LastError().empty());
  // Refusals come before anything is written, so the file was never created.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// A key name goes on a section line of its own: one with a line break would be written as a
// broken section and its value lost, so every writer refuses it and the file stays as it was.
TEST_F(SettingsTest, RefusesKeyNamesThatCannotBeWrittenBack) {
  SettingsStore store(path_);
  ASSERT_TRUE(store.SetText("localip", "timer", "60"));
  ASSERT_TRUE(store.SetText("", "NIC", "eth0"));
  const std::string before = ReadFile(path_);
  using Writer = std::function<bool(SettingsStore&, const std::string&)>;
  // Every writer is called with each bad key name below; each must fail with an error mentioning
  // "key name".
  const std::vector<std::pair<const char*, Writer>> writers = {
      {"SetText", [](SettingsStore& s, const std::string& k) { return s.SetText(k, "v", "1"); }},
      {"SetBinary", [](SettingsStore& s, const std::string& k) { return s.SetBinary(k, "v", 1); }},
      {"Delete", [](SettingsStore& s, const std::string& k) { return s.Delete(k, "timer"); }},
      {"DeleteKey", [](SettingsStore& s, const std::string& k) { return s.DeleteKey(k); }},
  };
  for (const std::string& key : {std::string("localip\nx"), std::string("localip\r"),
                                 std::string("new\r\nkey"), std::string("localip\0x", 9)}) {
    for (const auto& [what, write] : writers) {
      EXPECT_FALSE(write(store, key)) << what;
      EXPECT_NE(store.LastError().find("key name"), std::string::npos) << what << store.LastError();
    }
  }
  // A value name with a line break is refused as well.
  EXPECT_FALSE(store.Delete("", "N\nIC"));
  EXPECT_EQ(ReadFile(path_), before);
  SettingsStore reader(path_);
  ASSERT_TRUE(reader.Load());
  EXPECT_TRUE(reader.Errors().empty());
  EXPECT_EQ(reader.GetText("localip", "timer"), "60");
}

// Lines the store keeps word for word (comments, lines it cannot read) survive any number of
// writes, carriage returns of their own included; the CR of a CRLF ending is the line's end.
TEST_F(SettingsTest, VerbatimLinesKeepTheirCarriageReturns) {
  WriteFile(path_, std::string(kHeader) + kRoot +
                       "; one\r\r\n"
                       "; crlf\r\n"
                       "junk\r\r\r\n"
                       "\"net0\"=hex:00,zz,\\\r\r\n"
                       "  a8,c0\r\r\n"
                       "; last\r\r");
  // "; crlf\r\n" loses the CR that ends its line, so it comes back as "; crlf\n". "; last\r\r"
  // keeps both CRs and gains a newline.
  const std::string kept[] = {"; one\r\r\n", "; crlf\n", "junk\r\r\r\n",
                              "\"net0\"=hex:00,zz,\\\r\r\n  a8,c0\r\r\n", "; last\r\r\n"};
  SettingsStore store(path_);
  // Three writes through one store show kept lines survive repeated rewrites, not just the first.
  for (int write = 0; write < 3; ++write) {
    ASSERT_TRUE(store.SetText("", "timer", std::to_string(write)));
    const std::string text = ReadFile(path_);
    for (const std::string& line : kept)
      EXPECT_NE(text.find(line), std::string::npos) << "write " << write << ": " << line;
  }
  SettingsStore reader(path_);
  ASSERT_TRUE(reader.Load());
  EXPECT_EQ(reader.GetText("", "timer"), "2");
  // Comments are not errors; only the junk line and the bad net0 hex are.
  EXPECT_EQ(reader.Errors().size(), 2u);  // junk, net0
}

// A kept line that ends the file in a wrap (a trailing backslash after hex data) must not take
// the value a writer puts after it into itself, however many backslashes it ends in.
TEST_F(SettingsTest, WrappedLineAtTheEndKeepsTheValueWrittenAfterIt) {
  // Each text ends the file in a wrap, with one or more trailing backslashes and with or without a
  // line end.
  for (const char* text :
       {"\"a\"=hex:zz,\\", "\"a\"=hex:zz,\\\n", "; x=hex:\\\\\\\r\n", "\"a\"=hex:00,\\\n  zz,\\"}) {
    const std::string last = text;
    SCOPED_TRACE(last);
    WriteFile(path_, std::string(kHeader) + kRoot + last);
    SettingsStore store(path_);
    ASSERT_TRUE(store.SetText("", "timer", "5"));
    ASSERT_TRUE(store.SetText("", "NIC", "eth1"));
    SettingsStore reader(path_);
    ASSERT_TRUE(reader.Load());
    EXPECT_EQ(reader.GetText("", "timer"), "5") << ReadFile(path_);
    EXPECT_EQ(reader.GetText("", "NIC"), "eth1");
    // The kept line is sought without its trailing CR and LF, which a rewrite may end differently.
    EXPECT_NE(ReadFile(path_).find(last.substr(0, last.find_last_not_of("\r\n") + 1)),
              std::string::npos);
  }
}

// A large file: every key named again later and every value name given again (in another letter
// case) still resolves as an import would — one key, the later value, the first spelling.
TEST_F(SettingsTest, LargeFileWithRepeatedKeysAndNamesLoadsLikeAnImport) {
  constexpr int kKeys = 50;
  constexpr int kNames = 1000;  // per key, each given twice: 100,000 value lines
  // The second pass repeats every key and value name in upper case, with its numbers raised by
  // 1000000.
  std::string content = kHeader;
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < kKeys; ++k) {
      content += "[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network\\" +
                 std::string(pass ? "KEY" : "key") + std::to_string(k) + "]\n";
      for (int n = 0; n < kNames; ++n)
        content += "\"" + std::string(pass ? "VALUE" : "value") + std::to_string(n) + "\"=\"" +
                   std::to_string(pass * 1000000 + k * kNames + n) + "\"\n";
    }
  }
  WriteFile(path_, content);
  SettingsStore store(path_);
  ASSERT_TRUE(store.Load());
  EXPECT_TRUE(store.Errors().empty());
  // 50 keys, not 100: a repeated header reopens the same key.
  ASSERT_EQ(store.Subkeys().size(), size_t{kKeys});
  EXPECT_EQ(store.Subkeys().front(), "key0");
  for (int k : {0, 17, kKeys - 1}) {
    const std::string key = "Key" + std::to_string(k);
    const auto names = store.ValueNames(key);
    ASSERT_EQ(names.size(), size_t{kNames});
    // Names keep their first spelling and order, so the last is "value999".
    EXPECT_EQ(names.back(), "value" + std::to_string(kNames - 1));
    for (int n : {0, 500, kNames - 1})
      EXPECT_EQ(store.GetNumber(key, "Value" + std::to_string(n)),
                static_cast<uint32_t>(1000000 + k * kNames + n));
  }
}

TEST_F(SettingsTest, RewriteKeepsTheFileMode) {
  SettingsStore store(path_);
  ASSERT_TRUE(store.SetText("", "timer", "60"));
  // The mode changes after creation, so the second write must carry it over.
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  ASSERT_TRUE(store.SetText("", "timer", "61"));
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SettingsTest, RewriteFollowsASymbolicLink) {
  const std::string real = dir_ / "real.reg";
  WriteFile(real, std::string(kHeader) + kRoot + "\"timer\"=\"60\"\n");
  ASSERT_EQ(symlink(real.c_str(), path_.c_str()), 0);
  SettingsStore store(path_);
  ASSERT_TRUE(store.SetText("", "NIC", "eth1")) << store.LastError();
  // Still a link: the rewrite went to real.reg and did not replace the link with a plain file.
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  SettingsStore reader(real);
  ASSERT_TRUE(reader.Load());
  EXPECT_EQ(reader.GetText("", "NIC"), "eth1");
  EXPECT_EQ(reader.GetText("", "timer"), "60");
}

constexpr int kWriters = 4;
constexpr int kWritesEach = 25;

// Each writer owns key w<n> with values v0 to v24 holding writer*1000+i, so a lost update shows as
// a missing or wrong value.
void WriteMany(const std::string& path, int writer) {
  SettingsStore store(path);
  for (int i = 0; i < kWritesEach; ++i)
    ASSERT_TRUE(store.SetText("w" + std::to_string(writer), "v" + std::to_string(i),
                              std::to_string(writer * 1000 + i)))
        << store.LastError();
}

void ExpectEveryWrite(const std::string& path) {
  SettingsStore store(path);
  ASSERT_TRUE(store.Load());
  EXPECT_TRUE(store.Errors().empty());
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_EQ(store.ValueNames("w" + std::to_string(w)).size(), size_t{kWritesEach}) << w;
    for (int i = 0; i < kWritesEach; ++i)
      EXPECT_EQ(store.GetNumber("w" + std::to_string(w), "v" + std::to_string(i)),
                static_cast<uint32_t>(w * 1000 + i));
  }
}

TEST_F(SettingsTest, ConcurrentWriterThreadsLoseNothing) {
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) threads.emplace_back(WriteMany, path_, w);
  for (auto& t : threads) t.join();
  ExpectEveryWrite(path_);
}

TEST_F(SettingsTest, ConcurrentWriterProcessesLoseNothing) {
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child writes through its own store and exits with 1 on the first failed write.
      SettingsStore store(path_);
      for (int i = 0; i < kWritesEach; ++i)
        if (!store.SetText("w" + std::to_string(w), "v" + std::to_string(i),
                           std::to_string(w * 1000 + i)))
          _exit(1);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ExpectEveryWrite(path_);
}

TEST_F(SettingsTest, ReaderNeverSeesAPartialFile) {
  constexpr int kValues = 200;
  std::string initial = std::string(kHeader) + kRoot;
  for (int i = 0; i < kValues; ++i) initial += "\"v" + std::to_string(i) + "\"=\"xxxxxxxx\"\n";
  WriteFile(path_, initial);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    SettingsStore store(path_);
    for (int i = 0; i < 100; ++i)
      EXPECT_TRUE(store.SetText("", "v100", std::string(static_cast<size_t>(i % 7) * 300, 'y')));
    done = true;
  });
  int loads = 0;
  // The test loads at least once, even if the writer has already finished.
  while (!done || loads == 0) {
    SettingsStore reader(path_);
    ASSERT_TRUE(reader.Load());
    ASSERT_TRUE(reader.Errors().empty()) << reader.Errors().front();
    // A partly written file would show parse errors or fewer than 200 names.
    ASSERT_EQ(reader.ValueNames("").size(), size_t{kValues});
    ++loads;
  }
  writer.join();
  EXPECT_GT(loads, 0);
}

}  // namespace
}  // namespace qm
