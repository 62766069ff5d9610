// The login manager, Options and the setup wizard on the offscreen platform: what an
// administrator clicks and what the windows then show and write. With $QM_SHOT_DIR set (see
// console/scripts/config-windows-shots.sh) one more case saves every window and page as a PNG.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWizard>
#include <cstdlib>
#include <filesystem>

#include "console_fixture.h"
#include "qm/console/ui/config_windows.h"
#include "qm/console/ui/frame.h"
#include "qm/console/ui/login_dialogs.h"
#include "qm/console/ui/options_dialog.h"
#include "qm/console/ui/setup_wizard_dialog.h"
#include "qm/db/rows.h"
#include "qm/uikit/help.h"
#include "qm/uikit/testing.h"

namespace qm::console::ui {
namespace {

using testing::ConsoleFixture;
using Strings = std::vector<std::string>;

// Runs `fn` on the next modal dialog once it is open.
void OnModal(std::function<void(QDialog*)> fn) {
  // A zero-delay timer fires once the caller's next call has entered the modal dialog's own event
  // loop. That is why OnModal is always set up before the click that opens the dialog, which
  // blocks until it closes. QTRY_VERIFY polls until a modal widget is up, and a modal that is not
  // a QDialog reaches fn as null.
  QTimer::singleShot(0, [fn] {
    QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
    fn(qobject_cast<QDialog*>(QApplication::activeModalWidget()));
  });
}

template <class W>
W* Find(QWidget* parent, const char* name) {
  // Widgets are found by object name; a missing one records a failure naming it and yields null,
  // which every caller checks.
  W* w = parent->findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

void Click(QWidget* parent, const char* name) {
  auto* b = Find<QAbstractButton>(parent, name);
  // A missing button has already been reported by Find, so it is skipped here.
  if (b) b->click();
}

void TypeAddress(QWidget* parent, const char* name, const char* dotted) {
  // Sets the address field directly instead of typing it, so the test does not depend on how the
  // edit takes keystrokes.
  if (auto* e = Find<AddressEdit>(parent, name)) e->SetField(AddressField::Parse(dotted));
}

QStringList Texts(QTreeWidget* w, int column = 0) {
  QStringList out;
  // Only top-level items are read; children of a tree are left out.
  for (int i = 0; i < w->topLevelItemCount(); ++i) out << w->topLevelItem(i)->text(column);
  return out;
}

QStringList Texts(QListWidget* w) {
  QStringList out;
  for (int i = 0; i < w->count(); ++i) out << w->item(i)->text();
  return out;
}

class ConfigUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sets up the Qt application the widgets need, named for this suite.
    uikit::testing::App("console_config_ui_tests");
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    // Office (81) holds alice and bob is in group 80. 'al' is bound to alice and 'visitor' is a
    // virtual login with no user. HTTP is monitored, and the INSERT over all protocols gives it
    // port 80, as HTTP is the only protocol.
    ASSERT_TRUE(
        f_.database.Run("INSERT INTO groups (group_id, name) VALUES (81, 'Office');"
                        "INSERT INTO users (user_id, username, ip_addr, group_id) VALUES "
                        "(1, 'alice', '10.0.0.1', 81), (2, 'bob', '10.0.0.2', 80);"
                        "INSERT INTO logins (login, userid, virtual, pwd) VALUES ('al', 1, 0, ''), "
                        "('visitor', 0, 1, '');"
                        "INSERT INTO protocols (proto_name, mon) VALUES ('HTTP', 1);"
                        "INSERT INTO ports (proto_id, port_number) SELECT id, 80 FROM protocols"));
    // The service is marked running before Start, so the console starts in that state.
    f_.service.state = ServiceState::Running;
    f_.Start();
  }

  ConsoleFixture f_;
};

TEST_F(ConfigUiTest, LoginManagerFiltersCreatesAndWritesOnOk) {
  CLoginManagerDlg dlg(*f_.ctx, nullptr);
  dlg.show();
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Login manager"));
  EXPECT_EQ(Texts(dlg.List()), (QStringList{QStringLiteral("al"), QStringLiteral("visitor")}));
  // Column 3 shows "Yes" for the virtual login 'visitor'.
  EXPECT_EQ(dlg.List()->topLevelItem(1)->text(3), QStringLiteral("Yes"));
  // With nothing selected, neither Remove nor Properties can act.
  EXPECT_FALSE(dlg.RemoveButton()->isEnabled());
  EXPECT_FALSE(dlg.PropertiesButton()->isEnabled());

  // "With no bind", then "Office".
  QTreeWidgetItem* root = dlg.GroupTree()->topLevelItem(0);
  EXPECT_EQ(root->text(0), QStringLiteral("All groups"));
  ASSERT_EQ(root->childCount(), 3);
  EXPECT_EQ(root->child(0)->text(0), QStringLiteral("With no bind"));
  // "With no bind" lists only the virtual login, and "Office" lists only the login bound to alice.
  dlg.GroupTree()->setCurrentItem(root->child(0));
  EXPECT_EQ(Texts(dlg.List()), QStringList{QStringLiteral("visitor")});
  dlg.GroupTree()->setCurrentItem(root->child(2));
  EXPECT_EQ(root->child(2)->text(0), QStringLiteral("Office"));
  EXPECT_EQ(Texts(dlg.List()), QStringList{QStringLiteral("al")});
  // Back to the root so the list shows every login again before the new one is added.
  dlg.GroupTree()->setCurrentItem(root);

  // Create: a failing OK keeps the dialog; then bob is bound through the picker.
  OnModal([&](QDialog* d) {
    auto* c = qobject_cast<CCreateLoginDlg*>(d);
    ASSERT_NE(c, nullptr);
    // A new login starts with the IP limit and the picker off and statistics on.
    EXPECT_FALSE(c->IpEdit()->isEnabled());
    EXPECT_FALSE(c->BrowseButton()->isEnabled());
    EXPECT_TRUE(c->StatsBox()->isChecked());
    c->NameEdit()->setText(QStringLiteral("bobby"));
    c->PasswordEdit()->setText(QStringLiteral("pässwort"));
    c->RetypeEdit()->setText(QStringLiteral("passwort"));
    // The retyped password differs in one letter, so OK is refused with kMsgPasswordsDiffer and
    // the dialog stays open.
    c->accept();
    EXPECT_TRUE(c->isVisible());
    c->RetypeEdit()->setText(QStringLiteral("pässwort"));
    // Choosing the IP limit enables the address; binding enables Browse and disables the guest
    // box.
    c->ByIp()->setChecked(true);
    EXPECT_TRUE(c->IpEdit()->isEnabled());
    c->IpEdit()->SetField(AddressField::Parse("10.0.0.2"));
    c->BindBox()->setChecked(true);
    EXPECT_TRUE(c->BrowseButton()->isEnabled());
    EXPECT_FALSE(c->GuestBox()->isEnabled());
    OnModal([&](QDialog* picker) {
      auto* b = qobject_cast<CBrowseUserDlg*>(picker);
      ASSERT_NE(b, nullptr);
      // Everybody: bob; Office: alice.
      QTreeWidgetItem* everybody = b->Tree()->topLevelItem(0);
      ASSERT_EQ(everybody->text(0), QStringLiteral("Everybody"));
      b->Tree()->setCurrentItem(everybody);
      // A group cannot be bound: accepting with "Everybody" selected shows kMsgPickUserNotGroup
      // and keeps the picker open. Its first child, bob, is then taken.
      b->accept();
      EXPECT_TRUE(b->isVisible());
      b->Tree()->setCurrentItem(everybody->child(0));
      b->accept();
    });
    // Bound by hand, the picker fills in the bound user's name.
    QTest::mouseClick(c->BrowseButton(), Qt::LeftButton);
    EXPECT_EQ(c->BoundUser()->text(), QStringLiteral("bob"));
    c->accept();
  });
  QTest::mouseClick(dlg.CreateButton(), Qt::LeftButton);
  // The two refusals arrive in the order they were caused.
  EXPECT_EQ(f_.prompter.Texts(),
            (Strings{std::string(kMsgPasswordsDiffer), std::string(kMsgPickUserNotGroup)}));
  EXPECT_EQ(Texts(dlg.List()), (QStringList{QStringLiteral("al"), QStringLiteral("visitor"),
                                            QStringLiteral("bobby")}));
  // The new row shows the bound user and the IP limit before anything is written.
  EXPECT_EQ(dlg.List()->topLevelItem(2)->text(1), QStringLiteral("bob"));
  EXPECT_EQ(dlg.List()->topLevelItem(2)->text(2), QStringLiteral("10.0.0.2"));

  // Remove "visitor"; Properties of "al" shows four spaces and its name disabled.
  dlg.List()->topLevelItem(1)->setSelected(true);
  EXPECT_TRUE(dlg.RemoveButton()->isEnabled());
  EXPECT_TRUE(dlg.PropertiesButton()->isEnabled());
  // The Yes answers the removal question for 'visitor'.
  f_.prompter.Script({PromptAnswer::Yes});
  QTest::mouseClick(dlg.RemoveButton(), Qt::LeftButton);
  EXPECT_EQ(Texts(dlg.List()), (QStringList{QStringLiteral("al"), QStringLiteral("bobby")}));
  dlg.List()->topLevelItem(0)->setSelected(true);
  OnModal([&](QDialog* d) {
    auto* c = qobject_cast<CCreateLoginDlg*>(d);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->NameEdit()->isEnabled());
    EXPECT_EQ(c->PasswordEdit()->text(), QStringLiteral("    "));
    EXPECT_TRUE(c->BindBox()->isChecked());
    EXPECT_EQ(c->BoundUser()->text(), QStringLiteral("alice"));
    // Rejected, so Properties changes nothing.
    d->reject();
  });
  QTest::mouseClick(dlg.PropertiesButton(), Qt::LeftButton);

  // Cleared so that only what OK sends is compared: two UpdateLogin calls.
  f_.calls.clear();
  dlg.accept();
  EXPECT_EQ(f_.calls, (Strings{"UpdateLogin ", "UpdateLogin "}));
  // Read straight from the database: 'visitor' is gone and 'bobby' is bound to user 2 with its IP
  // limit.
  EXPECT_EQ(db::ReadRows(f_.session, "SELECT login, userid, limitip FROM logins ORDER BY login", 3),
            (std::vector<Strings>{{"al", "1", ""}, {"bobby", "2", "10.0.0.2"}}));
}

TEST_F(ConfigUiTest, OptionsShowsItsEightPagesAndStaysOpenOnARefusal) {
  CAdministratorOptions dlg(*f_.ctx, {{"lan0", "192.168.0.1", true, false}}, nullptr);
  std::vector<int> topics;
  // Each Help click emits the shown page's topic, collected here in page order.
  QObject::connect(&dlg, &CAdministratorOptions::helpRequested,
                   [&](int t) { topics.push_back(t); });
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Options"));
  EXPECT_EQ(Texts(dlg.PageList()),
            (QStringList{"General", "Network", "Adapter selection", "Tariff", "Protocols", "Bind",
                         "Authentication", "Default user profile"}));
  EXPECT_EQ(dlg.ShownPage(), kPageGeneral);
  for (int p = 0; p < kOptionsPages; ++p) {
    dlg.PageList()->setCurrentRow(p);
    EXPECT_EQ(dlg.ShownPage(), p);
    EXPECT_TRUE(dlg.Page(p)->isVisible());
    // The page fills the space beside the list.
    EXPECT_GT(dlg.Page(p)->width(), 300);
    QTest::mouseClick(dlg.HelpButton(), Qt::LeftButton);
  }
  // One topic per page, in the order of the page list.
  EXPECT_EQ(topics, (std::vector<int>{40, 13, 50, 12, 23, 28, 60, 70}));

  // A period out of range: the message, General shown again, the dialog open.
  auto* timer = Find<QLineEdit>(dlg.Page(kPageGeneral), "timerEdit");
  timer->clear();
  // "2" is outside the timer's range, so OK is refused.
  QTest::keyClicks(timer, QStringLiteral("2"));
  dlg.accept();
  EXPECT_EQ(f_.prompter.Texts(), Strings{std::string(kMsgTimerRange)});
  EXPECT_EQ(dlg.ShownPage(), kPageGeneral);
  EXPECT_TRUE(dlg.isVisible());
  // A refused OK writes nothing: "timer" is still absent from the settings.
  EXPECT_FALSE(f_.settings->GetText("", "timer"));
}

TEST_F(ConfigUiTest, OptionsPagesEditTheModel) {
  CAdministratorOptions dlg(*f_.ctx, {{"lan0", "192.168.0.1", true, false}}, nullptr);
  dlg.show();
  // Network: a range through "Add IP addresses range", which stays open on a bad mask.
  QWidget* net = dlg.Page(kPageNetwork);
  dlg.ShowPage(kPageNetwork);
  EXPECT_FALSE(Find<QPushButton>(net, "removeRange")->isEnabled());
  OnModal([&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Add IP addresses range"));
    TypeAddress(d, "rangeNet", "192.168.0.0");
    // A mask whose last byte is 7 is refused and the dialog stays open until a valid mask is
    // entered.
    TypeAddress(d, "rangeMask", "255.255.255.7");
    d->accept();
    EXPECT_TRUE(d->isVisible());
    TypeAddress(d, "rangeMask", "255.255.255.0");
    d->accept();
  });
  Click(net, "addRange");
  auto* ranges = Find<QTreeWidget>(net, "rangeList");
  ASSERT_EQ(ranges->topLevelItemCount(), 1);
  EXPECT_EQ(ranges->topLevelItem(0)->text(1), QStringLiteral("192.168.0.0"));
  // Remove is enabled once the list has a row.
  EXPECT_TRUE(Find<QPushButton>(net, "removeRange")->isEnabled());
  TypeAddress(net, "excludedAddress", "192.168.0.1");
  Click(net, "addExcluded");
  EXPECT_EQ(Texts(Find<QListWidget>(net, "excludedList")), QStringList{"192.168.0.1"});
  // An added exclusion empties the address field for the next one.
  EXPECT_TRUE(Find<AddressEdit>(net, "excludedAddress")->Field().Blank());

  // Bind: "Prevent users from changing IP address" only with "IP-address".
  QWidget* bind = dlg.Page(kPageBind);
  dlg.ShowPage(kPageBind);
  EXPECT_TRUE(Find<QCheckBox>(bind, "controlMac")->isEnabled());
  Click(bind, "ident1");
  EXPECT_FALSE(Find<QCheckBox>(bind, "controlMac")->isEnabled());

  // Default user profile: "No control" disables the rest, "Provider" the two boxes only.
  QWidget* profile = dlg.Page(kPageProfile);
  dlg.ShowPage(kPageProfile);
  EXPECT_FALSE(Find<QLineEdit>(profile, "trafficLimit")->isEnabled());
  Click(profile, "kind2");
  EXPECT_TRUE(Find<QLineEdit>(profile, "trafficLimit")->isEnabled());
  EXPECT_FALSE(Find<QCheckBox>(profile, "trafficControl")->isEnabled());

  // Protocols: a port of HTTP, and the monitored protocols' question.
  QWidget* protocols = dlg.Page(kPageProtocols);
  dlg.ShowPage(kPageProtocols);
  auto* list = Find<QListWidget>(protocols, "protocolList");
  ASSERT_EQ(Texts(list), QStringList{"HTTP"});
  EXPECT_FALSE(Find<QPushButton>(protocols, "addPort")->isEnabled());
  list->setCurrentRow(0);
  EXPECT_EQ(Find<QLabel>(protocols, "portsLabel")->text(), QStringLiteral("Ports for HTTP"));
  // 65536 is above the largest TCP port, so the port dialog stays open until 443 is entered.
  OnModal([&](QDialog* d) {
    auto* port = Find<QLineEdit>(d, "portNumber");
    port->setText(QStringLiteral("65536"));
    d->accept();
    EXPECT_TRUE(d->isVisible());
    port->setText(QStringLiteral("443"));
    d->accept();
  });
  Click(protocols, "addPort");
  EXPECT_EQ(Texts(Find<QListWidget>(protocols, "portList")), (QStringList{"80", "443"}));
  OnModal([&](QDialog* d) {
    auto* monitored = Find<QTreeWidget>(d, "monitoredList");
    // The list of protocols is disabled until a mode that uses it is chosen.
    EXPECT_FALSE(monitored->isEnabled());
    Click(d, "mode2");
    EXPECT_TRUE(monitored->isEnabled());
    // Column 2 joins the protocol's ports with ", ": 80 from SetUp and 443 just added.
    EXPECT_EQ(monitored->topLevelItem(0)->text(2), QStringLiteral("80, 443"));
    monitored->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    // Unticking HTTP makes OK ask a question; the scripted No keeps the dialog open, and with HTTP
    // ticked again the second OK closes it.
    f_.prompter.Script({PromptAnswer::No});
    auto* box = d->findChild<QDialogButtonBox*>();
    QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_TRUE(d->isVisible());
    monitored->topLevelItem(0)->setCheckState(0, Qt::Checked);
    QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
  });
  Click(protocols, "monitoredButton");

  // Adapter selection: choosing the card asks, Yes binds to it.
  QWidget* adapter = dlg.Page(kPageAdapter);
  dlg.ShowPage(kPageAdapter);
  auto* cards = Find<QTreeWidget>(adapter, "adapterList");
  ASSERT_EQ(cards->topLevelItemCount(), 1);
  EXPECT_EQ(cards->topLevelItem(0)->text(1), QStringLiteral("192.168.0.1"));
  cards->setCurrentItem(cards->topLevelItem(0));
  auto* timer = Find<QLineEdit>(dlg.Page(kPageGeneral), "timerEdit");
  timer->setText(QStringLiteral("60"));
  // The timer is set both in its edit and in the model, so the value the model checks on OK is in
  // range.
  dlg.Model().timer = "60";
  // Earlier prompts are cleared, so only kMsgOtherCard is expected from this OK.
  f_.prompter.shown.clear();
  f_.prompter.Script({PromptAnswer::Yes});
  dlg.accept();
  EXPECT_FALSE(dlg.isVisible());
  // Choosing the card asks kMsgOtherCard; the Yes lets OK close the dialog and write.
  EXPECT_EQ(f_.prompter.Texts(), Strings{std::string(kMsgOtherCard)});
  // AuthPort is read from the in-memory store, which still holds "8080".
  EXPECT_EQ(f_.settings->GetText("", "AuthPort"), "8080");
  // The rest is checked after reloading the file, so these values were really saved.
  f_.settings->Load();
  EXPECT_EQ(f_.settings->GetText("", "NIC"), "lan0");
  // IdentMode 1 comes from "ident1" on the Bind page, and profile Mode 2 from "kind2" on the
  // profile page.
  EXPECT_EQ(f_.settings->GetText("", "IdentMode"), "1");
  EXPECT_EQ(f_.settings->GetText("DefProfile", "Mode"), "2");
  EXPECT_EQ(f_.settings->GetText("", "monitorprotmode"), "2");
  // The excluded address is stored as its 32-bit value under exclude0.
  EXPECT_EQ(f_.settings->GetBinary("localip", "exclude0"),
            AddressField::Parse("192.168.0.1").Value());
}

TEST_F(ConfigUiTest, TheWizardSkipsThePortsPageInModesZeroAndOneAndWritesOnFinish) {
  CSetupWizard w(*f_.ctx, nullptr);
  std::vector<int> topics;
  QObject::connect(&w, &CSetupWizard::helpRequested, [&](int t) { topics.push_back(t); });
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // Page ids are recorded at the start and after every move, back included. Titles are recorded
  // only at the start and in next(), so there are nine ids but eight titles.
  std::vector<int> ids{w.currentId()};
  QStringList titles{w.windowTitle()};
  // The first page has no Back.
  EXPECT_FALSE(w.button(QWizard::BackButton)->isVisible());
  // F1 on the welcome page asks for help; the topics are collected through helpRequested.
  QTest::keyClick(&w, Qt::Key_F1);
  auto next = [&] {
    w.next();
    ids.push_back(w.currentId());
    titles << w.windowTitle();
  };
  // The wizard writes nothing until Finish; the checks after w.accept below read back what it
  // saved.
  next();  // Local IP Addresses
  QWidget* local = w.currentPage();
  TypeAddress(local, "netAddress", "192.168.9.0");
  TypeAddress(local, "subnetMask", "255.255.255.0");
  Click(local, "addButton");
  EXPECT_EQ(Texts(Find<QTreeWidget>(local, "rangeList")), QStringList{"192.168.9.0"});
  EXPECT_TRUE(Find<AddressEdit>(local, "netAddress")->Field().Blank());
  // The proxy page starts unchecked, its address disabled until useProxy is ticked.
  next();  // Proxy and gateway: no addresses, the group disabled
  QWidget* proxy = w.currentPage();
  EXPECT_FALSE(Find<QCheckBox>(proxy, "useProxy")->isChecked());
  EXPECT_FALSE(Find<AddressEdit>(proxy, "proxyAddress")->isEnabled());
  Find<QCheckBox>(proxy, "useProxy")->setChecked(true);
  TypeAddress(proxy, "proxyAddress", "192.168.9.1");
  Click(proxy, "addButton");
  // In mode 0 the list of protocols is disabled, and Next then skips the ports page: id 4 goes
  // straight to 6.
  next();  // Monitored protocols, mode 0: the list disabled
  QWidget* protocols = w.currentPage();
  EXPECT_FALSE(Find<QListWidget>(protocols, "protocolList")->isEnabled());
  QTest::keyClick(&w, Qt::Key_F1);
  next();  // User binds
  Click(w.currentPage(), "ident1");
  // Back returns to page 4; the mode chosen there decides whether the ports page comes next.
  w.back();
  ids.push_back(w.currentId());
  // Mode 2 shows the ports page.
  Click(protocols, "mode2");
  auto* name = Find<QLineEdit>(protocols, "protocolName");
  name->setText(QStringLiteral("SMTP"));
  Click(protocols, "addButton");
  EXPECT_EQ(Texts(Find<QListWidget>(protocols, "protocolList")), (QStringList{"HTTP", "SMTP"}));
  next();  // TCP/IP ports
  QWidget* ports = w.currentPage();
  auto* rows = Find<QTreeWidget>(ports, "portList");
  // The ports page lists the protocols in the order of the protocol page.
  ASSERT_EQ(Texts(rows), (QStringList{"HTTP", "SMTP"}));
  rows->topLevelItem(1)->setSelected(true);
  rows->setCurrentItem(rows->topLevelItem(1));
  Find<QLineEdit>(ports, "portNumber")->setText(QStringLiteral("25"));
  Click(ports, "addButton");
  // The port shows on the selected SMTP row, which needs both the selection and the current item
  // set.
  EXPECT_EQ(rows->topLevelItem(1)->text(1), QStringLiteral("25"));
  next();  // User binds
  next();  // Finish
  EXPECT_TRUE(w.button(QWizard::FinishButton)->isVisible());
  // 1 to 4, skip 5 to 6, back to 4, then 5, 6 and Finish at 7.
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 6, 4, 5, 6, 7}));
  EXPECT_EQ(titles,
            (QStringList{"Setup Wizard - Welcome", "Setup Wizard - Local IP Addresses",
                         "Setup Wizard - Proxy and gateway", "Setup Wizard - Monitored protocols",
                         "Setup Wizard - User binds", "Setup Wizard - TCP/IP ports",
                         "Setup Wizard - User binds", "Setup Wizard - Finish"}));
  // F1 was pressed on the welcome and protocol pages, one topic each.
  EXPECT_EQ(topics, (std::vector<int>{29, 32}));
  EXPECT_TRUE(f_.prompter.shown.empty());
  w.accept();

  f_.settings->Load();
  EXPECT_EQ(f_.settings->GetBinary("localip", "net0"), AddressField::Parse("192.168.9.0").Value());
  // The range is stored as net0 with rangenum 1.
  EXPECT_EQ(f_.settings->GetText("localip", "rangenum"), "1");
  // The proxy address is saved as an exclusion, exclude0.
  EXPECT_EQ(f_.settings->GetBinary("localip", "exclude0"),
            AddressField::Parse("192.168.9.1").Value());
  EXPECT_EQ(f_.settings->GetText("", "monitorprotmode"), "2");
  EXPECT_EQ(f_.settings->GetText("", "identmode"), "1");
  // HTTP keeps port 80 and SMTP is stored monitored with port 25 from the ports page.
  EXPECT_EQ(db::ReadRows(f_.session,
                         "SELECT p.proto_name, p.mon, q.port_number FROM protocols p JOIN ports q "
                         "ON q.proto_id = p.id ORDER BY p.proto_name",
                         3),
            (std::vector<Strings>{{"HTTP", "1", "80"}, {"SMTP", "1", "25"}}));
}

TEST_F(ConfigUiTest, CancellingTheWizardWritesNothing) {
  CSetupWizard w(*f_.ctx, nullptr);
  w.show();
  w.next();
  TypeAddress(w.currentPage(), "netAddress", "10.1.0.0");
  TypeAddress(w.currentPage(), "subnetMask", "255.255.0.0");
  Click(w.currentPage(), "addButton");
  // Rejecting the wizard after a range was added writes nothing.
  w.reject();
  // Reloading from the file shows neither the range nor the identity mode was saved.
  f_.settings->Load();
  EXPECT_FALSE(f_.settings->GetBinary("localip", "net0"));
  EXPECT_FALSE(f_.settings->GetText("", "identmode"));
}

TEST_F(ConfigUiTest, TheMainWindowOpensTheRegisteredWindows) {
  MainFrameModel model(*f_.ctx);
  CSplitterFrame frame(model);
  frame.show();
  // The command stays disabled until the configuration windows are registered.
  EXPECT_FALSE(frame.CommandAction(kCmdLoginManager)->isEnabled());
  RegisterConfigWindows(frame, *f_.ctx);
  for (int id : {kCmdLoginManager, kCmdOptions, kCmdSetupWizard}) {
    EXPECT_TRUE(frame.CommandAction(id)->isEnabled()) << id;
    QString title;
    OnModal([&](QDialog* d) {
      title = d->windowTitle();
      d->reject();
    });
    // Each command opens a modal dialog with a title; rejecting it lets trigger return.
    frame.CommandAction(id)->trigger();
    EXPECT_FALSE(title.isEmpty()) << id;
  }
  // Every page and wizard step has its help page.
  for (const auto& page : OptionsPagesInfo()) {
    frame.ShowHelp(page.help_topic);
    EXPECT_EQ(frame.Help()->documentTitle(), QStringLiteral("Options: ") + Q(page.entry))
        << page.help_topic;
  }
  for (int step = 1; step <= SetupWizardModel::kPages; ++step) {
    frame.ShowHelp(SetupWizardModel::HelpTopic(step));
    EXPECT_TRUE(frame.Help()->documentTitle().startsWith(QStringLiteral("Setup wizard"))) << step;
  }

  // The first start opens the wizard.
  f_.settings->SetText("", "FirstStart", "1");
  QString title;
  OnModal([&](QDialog* d) {
    title = d->windowTitle();
    d->reject();
  });
  frame.OnStartup();
  EXPECT_EQ(title, QStringLiteral("Setup Wizard - Welcome"));
  EXPECT_EQ(f_.settings->GetText("", "FirstStart"), "0");
}

// Not a check: saves each window and page for looking at them (console/scripts).
TEST(ConfigShots, EveryWindowAndPage) {
  const char* out = std::getenv("QM_SHOT_DIR");
  // Skipped without the directory, so a normal test run saves no pictures.
  if (!out) GTEST_SKIP() << "set QM_SHOT_DIR to save the pictures";
  uikit::testing::App("console_config_ui_tests");
  ConsoleFixture f;
  // QM_SHOT_DB points at an SQLite file to show instead of the fixture's database.
  if (const char* db = std::getenv("QM_SHOT_DB"))
    f.settings->SetText("", "bill dsn", std::string("Driver=SQLite3;Database=") + db);
  else
    f.settings->SetText("", "bill dsn", f.database.ConnectionString());
  f.ctx->LoadConsoleSettings(DbAccount{"", ""});
  // A settings file from QM_SHOT_SETTINGS replaces the fixture's own and is loaded.
  if (const char* reg = std::getenv("QM_SHOT_SETTINGS")) {
    std::filesystem::copy_file(reg, f.settings->Path(),
                               std::filesystem::copy_options::overwrite_existing);
    f.settings->Load();
  }
  auto save = [&](QWidget* w, const QString& name) {
    // The window is activated, raised and given 150 ms to draw before it is grabbed into the PNG.
    w->activateWindow();
    w->raise();
    QTest::qWait(150);
    w->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/") + name +
                   QStringLiteral(".png"));
  };

  {
    CLoginManagerDlg dlg(*f.ctx, nullptr);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    save(&dlg, QStringLiteral("login-manager"));
    OnModal([&](QDialog* d) {
      auto* c = qobject_cast<CCreateLoginDlg*>(d);
      c->NameEdit()->setText(QStringLiteral("jürgen"));
      c->PasswordEdit()->setText(QStringLiteral("secret"));
      c->RetypeEdit()->setText(QStringLiteral("secret"));
      c->ByIp()->setChecked(true);
      c->IpEdit()->SetField(AddressField::Parse("192.168.10.57"));
      c->BindBox()->setChecked(true);
      save(d, QStringLiteral("create-login"));
      OnModal([&](QDialog* picker) {
        auto* b = qobject_cast<CBrowseUserDlg*>(picker);
        b->Tree()->expandAll();
        save(picker, QStringLiteral("browse-user"));
        picker->reject();
      });
      QTest::mouseClick(c->BrowseButton(), Qt::LeftButton);
      d->reject();
    });
    QTest::mouseClick(dlg.CreateButton(), Qt::LeftButton);
  }
  {
    CAdministratorOptions dlg(*f.ctx, ListAdapters(), nullptr);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const char* names[] = {"general",   "network", "adapter",        "tariff",
                           "protocols", "bind",    "authentication", "profile"};
    for (int p = 0; p < kOptionsPages; ++p) {
      dlg.ShowPage(p);
      if (p == kPageProtocols) Find<QListWidget>(dlg.Page(p), "protocolList")->setCurrentRow(0);
      // Files are named "options-N-page" with N counted from 1 in page-list order.
      save(&dlg, QStringLiteral("options-%1-%2").arg(p + 1).arg(QString::fromLatin1(names[p])));
    }
    dlg.ShowPage(kPageNetwork);
    OnModal([&](QDialog* d) {
      save(d, QStringLiteral("options-add-range"));
      d->reject();
    });
    Click(dlg.Page(kPageNetwork), "addRange");
    // The currency dialog as Properties... opens it for the second currency.
    dlg.ShowPage(kPageTariff);
    auto* currencies = Find<QTreeWidget>(dlg.Page(kPageTariff), "currencyList");
    // The currency dialog is saved only when exactly two currencies are listed; Properties opens
    // it for the second.
    if (currencies->topLevelItemCount() == 2) {
      currencies->setCurrentItem(currencies->topLevelItem(1));
      OnModal([&](QDialog* d) {
        save(d, QStringLiteral("options-currency"));
        d->reject();
      });
      Click(dlg.Page(kPageTariff), "editCurrency");
    }
    dlg.ShowPage(kPageProtocols);
    OnModal([&](QDialog* d) {
      Click(d, "mode2");
      save(d, QStringLiteral("options-monitored-protocols"));
      d->reject();
    });
    Click(dlg.Page(kPageProtocols), "monitoredButton");
  }
  {
    CSetupWizard w(*f.ctx, nullptr);
    // Mode 2 puts the ports page on the path, so Next goes through all seven pages.
    w.Model().monitor_mode = 2;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (int page = 1; page <= 7; ++page) {
      save(&w, QStringLiteral("wizard-%1").arg(page));
      w.next();
    }
  }
}

}  // namespace
}  // namespace qm::console::ui
