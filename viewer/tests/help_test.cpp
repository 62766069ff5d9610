// Siteview's help: the contents opens from both help commands and links every page; links and
// pictures resolve; no source opens a topic by a number the table lacks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "qm/clock.h"
#include "qm/db/testdb.h"
#include "qm/uikit/help_check.h"
#include "qm/uikit/testing.h"
#include "qm/viewer/commands.h"
#include "qm/viewer/help_topics.h"
#include "qm/viewer/ui/icons.h"
#include "qm/viewer/ui/splitter_frame.h"

namespace qm::viewer::ui {
namespace {

// Prefix of the help pages inside the Qt resources; pages and links are checked here rather than
// on disk.
const QString kFolder = QStringLiteral(":/siteview/help");

// Gives empty text when the resource is missing, which fails the heading comparison instead of
// stopping the test.
QString ReadResource(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The settings file goes into a fresh temporary folder. The inner block destroys the frame, model,
// session and database before that folder is removed.
TEST(ViewerHelp, BothHelpCommandsOpenTheContentsUnderItsHeading) {
  uikit::testing::App("viewer_help_tests");
  char tmpl[] = "/tmp/qm-viewer-help-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  {
    db::testing::TestDatabase database;
    db::DbSession session(db::SessionRole::Viewer);
    // A fixed clock keeps the model's dates independent of when the test runs.
    ManualClock clock(1700000000);
    SettingsStore settings(dir + "/quellmark.reg");
    SiteviewModel model(session, clock, &settings);
    CSplitterFrame frame(model, ConnectionParams{database.ConnectionString(), "", ""});
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // The menu and toolbar help ids must each open the help window on the contents page. The
    // window is closed after each one, so the second id has to show it again.
    for (int id : {kCmdOnlineHelp, kCmdOnlineHelpBar}) {
      SCOPED_TRACE(id);
      frame.CommandAction(id)->trigger();
      auto* help = qobject_cast<uikit::HelpWindow*>(frame.HelpWindow());
      ASSERT_NE(help, nullptr);
      EXPECT_TRUE(help->isVisible());
      EXPECT_EQ(help->Topic(), help::kContents);
      EXPECT_EQ(help->source().fileName(), QStringLiteral("index.html"));
      help->close();
    }
    // Each topic's page must start with the title the topic table gives it. The contents page is
    // index.html, and every other topic is its number plus .html, so topic 12 reads 12.html.
    for (const help::Topic& t : help::kTopics) {
      const QString page = t.number == help::kContents ? QStringLiteral("index.html")
                                                       : QStringLiteral("%1.html").arg(t.number);
      EXPECT_EQ(uikit::testing::PageHeading(ReadResource(kFolder + QLatin1Char('/') + page)),
                QString::fromUtf8(t.title.data(), static_cast<int>(t.title.size())));
    }
    frame.close();
  }
  std::filesystem::remove_all(dir);
}

TEST(ViewerHelp, TheFolderIsWholeAndEveryFileIsInTheResources) {
  uikit::testing::App("viewer_help_tests");
  EnsureResources();
  const QStringList problems = uikit::testing::HelpFolderProblems(kFolder);
  // The problems are joined one per line, so every broken link or picture is reported in a single
  // failure.
  EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
  // QM_HELP_FOLDER names the help folder in the source tree. Every file in it and in its img
  // subfolder must also exist in the resources, so a page added on disk but not to the resources
  // fails here.
  QDir source(QStringLiteral(QM_HELP_FOLDER));
  ASSERT_TRUE(source.exists());
  for (const QString& name : source.entryList(QDir::Files))
    EXPECT_TRUE(QFile::exists(kFolder + QLatin1Char('/') + name)) << name.toStdString();
  for (const QString& name : QDir(source.filePath(QStringLiteral("img"))).entryList(QDir::Files))
    EXPECT_TRUE(QFile::exists(kFolder + QStringLiteral("/img/") + name)) << name.toStdString();
}

TEST(ViewerHelp, SourcesOpenOnlyTopicsOfTheTable) {
  std::set<int> table;
  for (const help::Topic& t : help::kTopics) table.insert(t.number);
  // QM_HELP_SOURCES names a list of source files with one path per line; blank lines in it are
  // skipped.
  std::ifstream list(QM_HELP_SOURCES);
  ASSERT_TRUE(list) << QM_HELP_SOURCES;
  int files = 0;
  for (std::string path; std::getline(list, path);) {
    if (path.empty()) continue;
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    ++files;
    // Every help topic number found in a source must appear in the topic table, and the message
    // names the file and line.
    for (const auto& literal : uikit::testing::HelpTopicLiterals(text.str()))
      EXPECT_TRUE(table.count(literal.topic))
          << path << ":" << literal.line << " opens help topic " << literal.topic
          << ", which qm/viewer/help_topics.h does not list";
  }
  // Stops an empty list from letting the test pass without checking anything.
  EXPECT_GT(files, 0) << "no source was read";
}

}  // namespace
}  // namespace qm::viewer::ui
