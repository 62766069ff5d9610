// The console's help: every topic a window opens has its own page under the heading the topic
// table gives, linked from the contents; F1 and the Help buttons of every window with help reach
// their topic through the main window; no source opens a topic by a number the table lacks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWizard>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "console_fixture.h"
#include "qm/console/help_topics.h"
#include "qm/console/ui/config_windows.h"
#include "qm/console/ui/frame.h"
#include "qm/console/ui/group_windows.h"
#include "qm/console/ui/options_dialog.h"
#include "qm/console/ui/report_dlgs.h"
#include "qm/console/ui/user_windows.h"
#include "qm/uikit/help_check.h"
#include "qm/uikit/testing.h"

namespace qm::console::ui {
namespace {

using testing::ConsoleFixture;

const QString kFolder = QStringLiteral(":/console/help");

QString ReadResource(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString PageOf(int topic) {
  return topic == help::kContents ? QStringLiteral("index.html")
                                  : QStringLiteral("%1.html").arg(topic);
}

std::set<int> TableTopics() {
  std::set<int> out;
  for (const help::Topic& t : help::kTopics) out.insert(t.number);
  return out;
}

class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::testing::App("console_help_tests");
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    // A user and a group whose modes enable every page of their sheets.
    ASSERT_TRUE(f_.database.Run(
        "INSERT INTO users (user_id, username, ip_addr, group_id, monitored, mode) VALUES "
        "(1, 'anna', '10.0.0.1', 80, 1, 5);"
        "UPDATE groups SET mode = 1 WHERE group_id = 80"));
    f_.settings->SetText("", "monitorprotmode", "2");  // the wizard shows its ports page
    f_.Start();
    model_ = std::make_unique<MainFrameModel>(*f_.ctx);
    frame_ = std::make_unique<CSplitterFrame>(*model_);
    RegisterUserWindows(*frame_, *f_.ctx);
    RegisterReportWindows(*frame_, *f_.ctx);
    RegisterGroupWindows(*frame_, *f_.ctx);
    RegisterConfigWindows(*frame_, *f_.ctx);
    frame_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  }
  void TearDown() override {
    if (frame_) frame_->close();
  }

  ConsoleFixture f_;
  std::unique_ptr<MainFrameModel> model_;
  std::unique_ptr<CSplitterFrame> frame_;
};

TEST_F(HelpTest, EveryTopicOpensItsOwnPageUnderItsHeading) {
  for (const help::Topic& t : help::kTopics) {
    SCOPED_TRACE(t.number);
    frame_->ShowHelp(t.number);
    uikit::HelpWindow* help = frame_->Help();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->Topic(), t.number) << "fell back to the contents";
    EXPECT_EQ(help->source().fileName(), PageOf(t.number));
    const QString html = ReadResource(kFolder + QLatin1Char('/') + PageOf(t.number));
    const QString title = QString::fromUtf8(t.title.data(), static_cast<int>(t.title.size()));
    EXPECT_EQ(uikit::testing::PageHeading(html), title);
    EXPECT_EQ(help->documentTitle(), title);
    if (t.number != help::kContents) {
      EXPECT_TRUE(uikit::testing::PageLinks(ReadResource(kFolder + QStringLiteral("/index.html")))
                      .contains(PageOf(t.number)))
          << "the contents does not link " << PageOf(t.number).toStdString();
    }
  }
  // A number without a page opens the contents.
  frame_->ShowHelp(1);
  EXPECT_EQ(frame_->Help()->Topic(), help::kContents);
  EXPECT_EQ(frame_->Help()->source().fileName(), QStringLiteral("index.html"));
}

TEST_F(HelpTest, TheMainWindowOpensTheContents) {
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"F1", [&] { QTest::keyClick(frame_.get(), Qt::Key_F1); }},
      {"Help > Online help", [&] { frame_->CommandAction(kCmdOnlineHelp)->trigger(); }},
      {"the toolbar's help", [&] { frame_->CommandAction(kCmdBarHelp)->trigger(); }},
  };
  for (const auto& [name, open] : ways) {
    SCOPED_TRACE(name);
    frame_->ShowHelp(help::kService);
    open();
    EXPECT_EQ(frame_->Help()->Topic(), help::kContents);
    EXPECT_EQ(frame_->Help()->source().fileName(), QStringLiteral("index.html"));
  }
}

// Opens a window of the main window, and in it asks for help on every page it has; the topics
// that the help window then shows, in page order.
class WindowTopics {
 public:
  WindowTopics(CSplitterFrame& frame, std::function<void()> open)
      : frame_(frame), open_(std::move(open)) {}

  std::vector<int> Run() {
    QTimer::singleShot(0, [this] {
      QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      EachPage(dialog);
      dialog->reject();
    });
    open_();
    return topics_;
  }
  // Whether the help window could be used while the dialog was open.
  bool HelpBlocked() const { return blocked_; }

 private:
  void Ask(QDialog* dialog, const std::function<void()>& ask) {
    frame_.ShowHelp(help::kContents);
    frame_.Help()->ShowTopic(-1);           // no topic at all: a press that opens nothing shows
    QApplication::setActiveWindow(dialog);  // as the administrator clicks back into the dialog
    ask();
    topics_.push_back(frame_.Help()->Topic());
    // A modal dialog blocks every window that is not its own.
    bool owned = false;
    for (QWidget* w = frame_.Help(); w && !owned; w = w->parentWidget()) owned = w == dialog;
    blocked_ = blocked_ || !owned;
  }
  void F1(QDialog* dialog) {
    Ask(dialog, [dialog] { QTest::keyClick(dialog, Qt::Key_F1); });
  }
  void EachPage(QDialog* dialog) {
    if (auto* wizard = qobject_cast<QWizard*>(dialog)) {
      for (F1(dialog); wizard->nextId() != -1; F1(dialog)) wizard->next();
    } else if (auto* options = qobject_cast<CAdministratorOptions*>(dialog)) {
      for (int p = 0; p < kOptionsPages; ++p) {
        options->ShowPage(p);
        Ask(dialog, [options] { QTest::mouseClick(options->HelpButton(), Qt::LeftButton); });
        F1(dialog);
      }
    } else if (auto* tabs = dialog->findChild<QTabWidget*>()) {
      for (int p = 0; p < tabs->count(); ++p) {
        tabs->setCurrentIndex(p);
        F1(dialog);
      }
    } else {
      F1(dialog);
    }
  }

  CSplitterFrame& frame_;
  std::function<void()> open_;
  std::vector<int> topics_;
  bool blocked_ = false;
};

TEST_F(HelpTest, F1AndHelpButtonsOpenTheTopicOfTheWindowShown) {
  CSplitterFrame& frame = *frame_;
  auto command = [&](int id, Pane pane) {
    return [&frame, id, pane] {
      frame.Model().Users().Select({0});
      frame.Model().Groups().Select(0);
      frame.Model().SetActivePane(pane);
      frame.RunCommand(id);
    };
  };
  struct Case {
    const char* window;
    std::function<void()> open;
    std::vector<int> topics;
  };
  const std::vector<Case> cases = {
      {"Try to reconnect?", [&] { frame.PaneDoubleClicked(CSplitterFrame::kConnectionPane); }, {9}},
      {"Service control", [&] { frame.PaneDoubleClicked(CSplitterFrame::kServicePane); }, {10}},
      {"Purge database", command(kCmdPurge, Pane::Users), {9}},
      {"Reports", command(kCmdReports, Pane::Users), {21}},
      // Help, then F1, on each page.
      {"Options",
       command(kCmdOptions, Pane::Users),
       {40, 40, 13, 13, 50, 50, 12, 12, 23, 23, 28, 28, 60, 60, 70, 70}},
      {"User properties", command(kCmdProperties, Pane::Users), {20, 18, 25, 27, 26}},
      {"Group's properties", command(kCmdGrpProperties, Pane::Groups), {17, 14, 24}},
      {"Setup wizard", command(kCmdSetupWizard, Pane::Users), {29, 30, 31, 32, 33, 34, 35}},
      // Windows without a topic of their own open the contents.
      {"Login manager", command(kCmdLoginManager, Pane::Users), {0}},
      {"Change group", command(kCmdChangeGroup, Pane::Users), {0}},
      {"Account", command(kCmdAccount, Pane::Users), {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    WindowTopics run(frame, c.open);
    EXPECT_EQ(run.Run(), c.topics);
    EXPECT_FALSE(run.HelpBlocked()) << "the dialog kept the help window from taking input";
    // Back with the main window once the dialog has closed.
    ASSERT_NE(frame.Help(), nullptr);
    EXPECT_EQ(frame.Help()->parentWidget(), &frame);
    EXPECT_TRUE(frame.Help()->isVisible());
  }
}

TEST(HelpPages, TheFolderIsWholeAndEveryFileIsInTheResources) {
  uikit::testing::App("console_help_tests");
  // The main window registers the resources of its library.
  ConsoleFixture f;
  MainFrameModel model(*f.ctx);
  CSplitterFrame frame(model);
  const QStringList problems = uikit::testing::HelpFolderProblems(kFolder);
  EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
  // A file of the source folder that console.qrc does not list would be missing in the program.
  QDir source(QStringLiteral(QM_HELP_FOLDER));
  ASSERT_TRUE(source.exists());
  for (const QString& name : source.entryList(QDir::Files))
    EXPECT_TRUE(QFile::exists(kFolder + QLatin1Char('/') + name)) << name.toStdString();
  for (const QString& name : QDir(source.filePath(QStringLiteral("img"))).entryList(QDir::Files))
    EXPECT_TRUE(QFile::exists(kFolder + QStringLiteral("/img/") + name)) << name.toStdString();
}

TEST(HelpSources, OpenOnlyTopicsOfTheTable) {
  std::ifstream list(QM_HELP_SOURCES);
  ASSERT_TRUE(list) << QM_HELP_SOURCES;
  const std::set<int> table = TableTopics();
  int files = 0;
  for (std::string path; std::getline(list, path);) {
    if (path.empty()) continue;
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    ++files;
    for (const auto& literal : uikit::testing::HelpTopicLiterals(text.str()))
      EXPECT_TRUE(table.count(literal.topic))
          << path << ":" << literal.line << " opens help topic " << literal.topic
          << ", which qm/console/help_topics.h does not list";
  }
  EXPECT_GT(files, 0) << "no source was read";
}

TEST(HelpTopicLiterals, FindTheNumberOfEveryWayOfAskingForATopic) {
  struct Case {
    const char* source;
    std::vector<int> topics;
  };
  const Case cases[] = {
      {"  frame.ShowHelp(31);", {31}},
      {"help_->ShowTopic( 7 );", {7}},
      {"emit helpRequested(44);", {44}},
      {"static constexpr int kHelpTopic = 9;", {9}},
      {"{.caption = \"General\", .help_topic = 17}", {17}},
      {"int help_topic{24};", {24}},
      {"static int HelpTopic(int page) { return 28 + page; }", {28}},
      {"ShowHelp(help::kContents);\nemit helpRequested(SheetPages()[current_].help_topic);", {}},
      {"QTest::keyClick(w, Qt::Key_F1);  // int64_t x = 5;", {}},
      {"// the help topics 29 to 35", {}},
      {"a();\nb();\nShowHelp(12);", {12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<int> found;
    for (const auto& l : uikit::testing::HelpTopicLiterals(c.source)) found.push_back(l.topic);
    EXPECT_EQ(found, c.topics);
  }
  const auto lines = uikit::testing::HelpTopicLiterals("a();\nb();\nShowHelp(12);");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line, 3);
}

}  // namespace
}  // namespace qm::console::ui
