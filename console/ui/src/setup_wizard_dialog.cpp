/*
 * Builds a seven-page setup wizard in which every page edits one SetupWizardModel held by
 * CSetupWizard. CSetupWizard loads that model before it builds the pages and calls its Finish step
 * when the wizard is accepted. Pages keep no data of their own. A button or toggle handler calls a
 * model method, then the page's Sync rebuilds its list from the model and sets which controls are
 * enabled. initializePage does the same on entry, so a page shows the model as it stands. The
 * protocols page chooses the next page from the model, which lets the ports page be skipped, and
 * F1 emits helpRequested with a topic for the current page.
 */
#include "qm/console/ui/setup_wizard_dialog.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWizardPage>

namespace qm::console::ui {

namespace {

// Creates a push button with a Latin-1 label and an object name. It is parented at once, so the
// parent widget owns it and deletes it.
QPushButton* Button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QString::fromLatin1(text), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

// Returns a word-wrapped label. With heading set, the text is bold and 1.2 times the inherited
// point size, so 9 pt becomes 10.8 pt.
QLabel* Text(std::string_view text, QWidget* parent, bool heading = false) {
  auto* l = new QLabel(Q(text), parent);
  l->setWordWrap(true);
  if (heading) {
    QFont f = l->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    l->setFont(f);
  }
  return l;
}

// Returns the row of the current top-level item only while that item is also selected. A current
// item that has lost its selection yields nullopt, so a delete or add acts on no row unless the
// user has visibly picked one.
std::optional<size_t> CurrentRow(QTreeWidget* w) {
  QTreeWidgetItem* item = w->currentItem();
  if (!item || !item->isSelected()) return std::nullopt;
  return static_cast<size_t>(w->indexOfTopLevelItem(item));
}

// A page with the wizard's picture on its left and its own content on the right.
class WizardPage : public QWizardPage {
 public:
  // The number only names the page object, so 3 gives CSetupWizardDlg3. The picture keeps its
  // natural width, and the content layout gets stretch factor 1, so any extra width goes to the
  // page content.
  WizardPage(SetupWizardModel& model, int number, QWidget* parent)
      : QWizardPage(parent), model_(model) {
    setObjectName(QStringLiteral("CSetupWizardDlg%1").arg(number));
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("wizardPicture"));
    picture->setPixmap(WizardPicture());
    picture->setAlignment(Qt::AlignTop);
    content_ = new QVBoxLayout;
    auto* row = new QHBoxLayout(this);
    row->addWidget(picture);
    row->addSpacing(12);
    row->addLayout(content_, 1);
  }

 protected:
  // Subclasses add their widgets through this layout rather than to the page directly, so the
  // widgets land to the right of the picture.
  QVBoxLayout* Content() { return content_; }
  // A reference to the single model held by CSetupWizard. Every page reads and writes the same
  // object, so a change made on one page is visible on the next.
  SetupWizardModel& model_;

 private:
  QVBoxLayout* content_;
};

// Static text only: it has no handlers and never touches the model.
class WelcomePage : public WizardPage {
 public:
  WelcomePage(SetupWizardModel& m, QWidget* parent) : WizardPage(m, 1, parent) {
    Content()->addWidget(Text("Welcome to Quellmark setup wizard!", this, true));
    Content()->addSpacing(10);
    Content()->addWidget(Text(
        "This wizard is designed to guide you through the process of mandatory initial setup of "
        "the system. Please note that Quellmark will not operate unless you make the initial "
        "setup. ",
        this));
    Content()->addSpacing(10);
    Content()->addWidget(Text(
        "You may run this wizard anytime in the future to set or change the existing parameters. "
        "Also you may use usual options tabs to set up parameters manually. ",
        this));
    Content()->addStretch();
  }
};

// Edits the list of LAN ranges, each a net address paired with a mask, and shows them in two
// columns.
class LocalPage : public WizardPage {
 public:
  LocalPage(SetupWizardModel& m, QWidget* parent) : WizardPage(m, 2, parent) {
    Content()->addWidget(Text("Local IP addresses definition", this, true));
    Content()->addWidget(Text(
        "Now you should enter local IP addresses that define your LAN. Suppose you have LAN with "
        "192.168.1.* addresses. Then Quellmark will track all network traffic between 192.168.1.* "
        "and any other addresses taken as external.",
        this));
    Content()->addWidget(
        Text("In that case LAN will be defined by 192.168.1.0 as a net address "
             "and 255.255.255.0 as subnet mask. ",
             this));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("rangeList"));
    list_->setRootIsDecorated(false);
    list_->setAllColumnsShowFocus(true);
    // Selecting whole rows lets a click anywhere on a line pick that range for Delete.
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setHeaderLabels({QStringLiteral("IP"), QStringLiteral("Mask")});
    list_->header()->resizeSection(0, 140);
    net_ = new AddressEdit(this);
    net_->setObjectName(QStringLiteral("netAddress"));
    mask_ = new AddressEdit(this);
    mask_->setObjectName(QStringLiteral("subnetMask"));
    add_ = Button("Add", "addButton", this);
    auto* del = Button("Delete", "deleteButton", this);
    auto* fields = new QVBoxLayout;
    fields->addWidget(new QLabel(QStringLiteral("Net address"), this));
    fields->addWidget(net_);
    fields->addWidget(new QLabel(QStringLiteral("Subnet mask"), this));
    fields->addWidget(mask_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add_);
    buttons->addWidget(del);
    fields->addLayout(buttons);
    fields->addStretch();
    auto* grid = new QHBoxLayout;
    grid->addWidget(list_, 1);
    grid->addLayout(fields);
    Content()->addLayout(grid, 1);
    // The fields are cleared only when the model accepts the range, so a rejected entry stays in
    // place for correction. Sync runs either way to refresh the list and the Add button.
    connect(add_, &QPushButton::clicked, this, [this] {
      if (model_.AddRange(net_->Field(), mask_->Field())) {
        net_->Clear();
        mask_->Clear();
      }
      Sync();
    });
    connect(del, &QPushButton::clicked, this, [this] {
      // When nothing is selected, CurrentRow gives nullopt, and that value goes to DeleteRange
      // unchanged.
      model_.DeleteRange(CurrentRow(list_));
      Sync();
    });
  }
  // QWizard calls this whenever the page is entered, so the list reflects the model as loaded or
  // as changed since.
  void initializePage() override { Sync(); }

 private:
  // Rebuilds every row from the model instead of patching the tree, so the selection is lost after
  // each add or delete. Add's enabled state comes from RangeAddEnabled and is rechecked only here,
  // after an action or on entry, not while the user types.
  void Sync() {
    list_->clear();
    for (const IpRange& r : model_.Ranges())
      new QTreeWidgetItem(list_, {Q(Dotted(r.net)), Q(Dotted(r.mask))});
    add_->setEnabled(model_.RangeAddEnabled());
  }
  QTreeWidget* list_;
  AddressEdit *net_, *mask_;
  QPushButton* add_;
};

// Holds the use-proxy flag and a list of proxy or gateway addresses. The addresses are 32-bit
// values, shown in dotted form.
class ProxyPage : public WizardPage {
 public:
  ProxyPage(SetupWizardModel& m, QWidget* parent) : WizardPage(m, 3, parent) {
    Content()->addWidget(Text("Proxy or gateway usage", this, true));
    Content()->addWidget(Text(
        "If you use proxy or gateway in your network, you should provide IP-addresses of these "
        "devices. All network traffic (including Internet traffic) would be counted as local "
        "unless you specify the address of your proxy or gateway.",
        this));
    Content()->addWidget(
        Text("You need to do that even if Quellmark is installed on proxy.", this));
    auto* group = new QGroupBox(QStringLiteral("Proxy or gateway addresses"), this);
    box_ = new QCheckBox(QStringLiteral("I use proxy server or gateway"), group);
    box_->setObjectName(QStringLiteral("useProxy"));
    list_ = new QListWidget(group);
    list_->setObjectName(QStringLiteral("proxyList"));
    label_ = new QLabel(QStringLiteral("Enter IP address"), group);
    address_ = new AddressEdit(group);
    address_->setObjectName(QStringLiteral("proxyAddress"));
    add_ = Button("Add", "addButton", group);
    del_ = Button("Delete", "deleteButton", group);
    auto* fields = new QVBoxLayout;
    fields->addWidget(label_);
    fields->addWidget(address_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add_);
    buttons->addWidget(del_);
    fields->addLayout(buttons);
    fields->addStretch();
    auto* row = new QHBoxLayout;
    row->addWidget(list_, 1);
    row->addLayout(fields);
    auto* gl = new QVBoxLayout(group);
    gl->addWidget(box_);
    gl->addLayout(row);
    Content()->addWidget(group, 1);
    // Writes the flag straight into the model field, then Sync enables or disables the list and
    // its editing controls to match.
    connect(box_, &QCheckBox::toggled, this, [this](bool on) {
      model_.use_proxy = on;
      Sync();
    });
    connect(add_, &QPushButton::clicked, this, [this] {
      // The address field is cleared only when the model accepts the address.
      if (model_.AddProxy(address_->Field())) address_->Clear();
      Sync();
    });
    connect(del_, &QPushButton::clicked, this, [this] {
      // Applies the same selection rule as CurrentRow to a list widget: a current item that is not
      // selected counts as no selection.
      QListWidgetItem* item = list_->currentItem();
      model_.DeleteProxy(item && item->isSelected()
                             ? std::optional<size_t>(static_cast<size_t>(list_->row(item)))
                             : std::nullopt);
      Sync();
    });
  }
  void initializePage() override {
    // setChecked emits toggled only when the state actually changes, so Sync is also called
    // directly to cover the case where the state is unchanged.
    box_->setChecked(model_.use_proxy);
    Sync();
  }

 private:
  void Sync() {
    list_->clear();
    for (uint32_t v : model_.Proxies()) list_->addItem(Q(Dotted(v)));
    // The checkbox is left out of this loop and stays enabled, so the user can always switch proxy
    // use back on.
    for (QWidget* w : std::initializer_list<QWidget*>{list_, label_, address_, add_, del_})
      w->setEnabled(model_.use_proxy);
  }
  QCheckBox* box_;
  QListWidget* list_;
  QLabel* label_;
  AddressEdit* address_;
  QPushButton *add_, *del_;
};

// Chooses one of four monitoring modes and, where the model allows it, a list of protocol names.
class ProtocolsPage : public WizardPage {
 public:
  ProtocolsPage(SetupWizardModel& m, QWidget* parent) : WizardPage(m, 4, parent) {
    Content()->addWidget(Text("Monitored protocols", this, true));
    Content()->addWidget(
        Text("Here you may specify which TCP/IP protocols you wish to monitor. If you use proxy "
             "server we suggest you to monitor only Internet protocols, such as HTTP or FTP. ",
             this));
    auto* group = new QGroupBox(QStringLiteral("Monitored protocols"), this);
    modes_ = new QButtonGroup(this);
    const char* texts[] = {"Monitor all protocols", "Monitor basic Internet protocols",
                           "Monitor specified protocols only",
                           "Monitor all protocols but specified"};
    auto* left = new QVBoxLayout;
    // Each button id is its index in texts, from 0 to 3, and is stored as is in monitor_mode.
    // Reordering texts would change what a stored value means.
    for (int i = 0; i < 4; ++i) {
      auto* r = new QRadioButton(QString::fromLatin1(texts[i]), group);
      r->setObjectName(QStringLiteral("mode%1").arg(i));
      modes_->addButton(r, i);
      left->addWidget(r);
    }
    list_ = new QListWidget(group);
    list_->setObjectName(QStringLiteral("protocolList"));
    label_ = new QLabel(QStringLiteral("Enter protocol title, e.g. FTP"), group);
    name_ = new QLineEdit(group);
    name_->setObjectName(QStringLiteral("protocolName"));
    // Caps typed or pasted names at the model's limit, so AddProtocol never receives a longer
    // string from this field.
    name_->setMaxLength(static_cast<int>(SetupWizardModel::kProtocolNameMax));
    add_ = Button("Add", "addButton", group);
    del_ = Button("Delete", "deleteButton", group);
    left->addStretch();
    left->addWidget(label_);
    left->addWidget(name_);
    auto* right = new QVBoxLayout;
    right->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add_);
    buttons->addWidget(del_);
    right->addLayout(buttons);
    auto* row = new QHBoxLayout(group);
    row->addLayout(left, 3);
    row->addLayout(right, 2);
    Content()->addWidget(group, 1);
    // idClicked fires only on user clicks, not on the setChecked call in initializePage, so
    // entering the page does not write the mode back into the model.
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) {
      model_.monitor_mode = id;
      Sync();
    });
    connect(add_, &QPushButton::clicked, this, [this] {
      if (model_.AddProtocol(S(name_->text()))) name_->clear();
      Sync();
    });
    connect(del_, &QPushButton::clicked, this, [this] {
      QListWidgetItem* item = list_->currentItem();
      // Protocols are deleted by their item text, not by row index as on the range and proxy
      // pages.
      model_.DeleteProtocol(item && item->isSelected() ? std::optional<std::string>(S(item->text()))
                                                       : std::nullopt);
      Sync();
    });
  }
  void initializePage() override {
    // A mode that matches no button id leaves the group as it was, which is unchecked on first
    // entry.
    if (auto* b = modes_->button(model_.monitor_mode)) b->setChecked(true);
    Sync();
  }
  // QWizard asks for this on Next. When SkipsPorts holds, the wizard goes straight to the user
  // binds page. The check runs each time, so changing the mode and pressing Next again changes the
  // route.
  int nextId() const override {
    return model_.SkipsPorts() ? CSetupWizard::kBinds : CSetupWizard::kPorts;
  }

 private:
  void Sync() {
    list_->clear();
    for (const std::string& name : model_.MonitoredList()) list_->addItem(Q(name));
    // All five list controls share one enabled state taken from ProtocolControlsEnabled. The mode
    // radio buttons always stay enabled.
    for (QWidget* w : std::initializer_list<QWidget*>{list_, label_, name_, add_, del_})
      w->setEnabled(model_.ProtocolControlsEnabled());
  }
  QButtonGroup* modes_;
  QListWidget* list_;
  QLabel* label_;
  QLineEdit* name_;
  QPushButton *add_, *del_;
};

// Shows one row per protocol with its ports as text. Ports are added to or removed from the
// selected protocol's row.
class PortsPage : public WizardPage {
 public:
  PortsPage(SetupWizardModel& m, QWidget* parent) : WizardPage(m, 5, parent) {
    Content()->addWidget(Text("TCP/IP ports", this, true));
    Content()->addWidget(Text(
        "Each protocol that you have entered on previous step must have at least one TCP/IP port "
        "defined. For example, usual port for HTTP is 80, whereas FTP has port 21 as default. ",
        this));
    Content()->addWidget(
        Text("Select protocol from the list to add or delete associated port", this));
    auto* group = new QGroupBox(QStringLiteral("Monitored TCP/IP ports"), this);
    list_ = new QTreeWidget(group);
    list_->setObjectName(QStringLiteral("portList"));
    list_->setRootIsDecorated(false);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHeaderLabels({QStringLiteral("Protocol"), QStringLiteral("Ports")});
    list_->header()->resizeSection(0, 120);
    port_ = new QLineEdit(group);
    port_->setObjectName(QStringLiteral("portNumber"));
    // Caps the port field at the model's length limit.
    port_->setMaxLength(static_cast<int>(SetupWizardModel::kPortFieldMax));
    auto* add = Button("Add", "addButton", group);
    auto* del = Button("Delete", "deleteButton", group);
    auto* fields = new QVBoxLayout;
    fields->addWidget(new QLabel(QStringLiteral("Enter TCP/IP port"), group));
    fields->addWidget(port_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(del);
    fields->addLayout(buttons);
    fields->addStretch();
    auto* row = new QHBoxLayout(group);
    row->addWidget(list_, 1);
    row->addLayout(fields);
    Content()->addWidget(group, 1);
    connect(add, &QPushButton::clicked, this, [this] {
      // Add and Delete both pass the port text and the selected row to the model. The field is
      // cleared only when the model reports success.
      if (model_.AddPort(S(port_->text()), CurrentRow(list_))) port_->clear();
      Sync();
    });
    connect(del, &QPushButton::clicked, this, [this] {
      if (model_.DeletePort(S(port_->text()), CurrentRow(list_))) port_->clear();
      Sync();
    });
  }
  void initializePage() override { Sync(); }

 private:
  void Sync() {
    // Remembers the selected row before clearing and selects it again if it still exists, so
    // several ports can go to one protocol without reselecting. With three rows and row 2
    // selected, row 2 stays selected; if only two rows come back, nothing is selected. Both
    // current and selected are set because CurrentRow requires both.
    const auto row = CurrentRow(list_);
    list_->clear();
    for (const auto& r : model_.PortRows()) new QTreeWidgetItem(list_, {Q(r.name), Q(r.ports)});
    if (row && static_cast<int>(*row) < list_->topLevelItemCount()) {
      list_->setCurrentItem(list_->topLevelItem(static_cast<int>(*row)));
      list_->topLevelItem(static_cast<int>(*row))->setSelected(true);
    }
  }
  QTreeWidget* list_;
  QLineEdit* port_;
};

// Picks how users are identified. Radio ids 0 to 2, in the order of texts, are stored in
// identmode.
class BindsPage : public WizardPage {
 public:
  BindsPage(SetupWizardModel& m, QWidget* parent) : WizardPage(m, 6, parent) {
    Content()->addWidget(Text("User binds", this, true));
    Content()->addWidget(
        Text("Quellmark may identify users on the base of several different unique parameters. By "
             "default Quellmark will process users according to their IP-address. In DHCP "
             "environment it may be reasonable to apply MAC-address bind. ",
             this));
    auto* group = new QGroupBox(QStringLiteral("User bind"), this);
    auto* gl = new QVBoxLayout(group);
    gl->addWidget(new QLabel(QStringLiteral("Quellmark will identify users with:"), group));
    modes_ = new QButtonGroup(this);
    const char* texts[] = {"IP-address", "MAC-address",
                           "NT/2000 username (requires Duvodavi Vadav installed)"};
    for (int i = 0; i < 3; ++i) {
      auto* r = new QRadioButton(QString::fromLatin1(texts[i]), group);
      r->setObjectName(QStringLiteral("ident%1").arg(i));
      modes_->addButton(r, i);
      gl->addWidget(r);
    }
    Content()->addWidget(group);
    Content()->addStretch();
    // Only the model field changes here. There is no Sync, because nothing else on this page
    // depends on the choice.
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) { model_.identmode = id; });
  }
  void initializePage() override {
    if (auto* b = modes_->button(model_.identmode)) b->setChecked(true);
  }

 private:
  QButtonGroup* modes_;
};

// Static closing text with no handlers.
class FinishPage : public WizardPage {
 public:
  FinishPage(SetupWizardModel& m, QWidget* parent) : WizardPage(m, 7, parent) {
    Content()->addWidget(Text("Finish", this, true));
    Content()->addSpacing(8);
    Content()->addWidget(
        Text("All setup steps have been successfully passed. If you enter correct "
             "information Quellmark will start operate just after you restart "
             "the service.",
             this));
    Content()->addSpacing(8);
    Content()->addWidget(
        Text("Parameters you have set may be altered any time using windows from "
             "User->Options menu. Also you may start this wizard from Help menu.",
             this));
    Content()->addSpacing(8);
    Content()->addWidget(Text(
        "Please note that you should restart the service so that new parameters are enforced. To "
        "restart the service use the icon at the lower right corner of the main window. ",
        this));
    Content()->addStretch();
    // Marks the page as final, so the wizard offers Finish here, and QWizard::accept then leads
    // into CSetupWizard::accept.
    setFinalPage(true);
  }
};

}  // namespace

// Loads the model before any page is built, because each page's initializePage reads it. Every
// page is registered under a fixed id, and ProtocolsPage::nextId relies on kPorts and kBinds being
// among those ids.
CSetupWizard::CSetupWizard(AppContext& ctx, QWidget* parent) : QWizard(parent), model_(ctx) {
  setObjectName(QStringLiteral("setupWizard"));
  setWizardStyle(QWizard::ClassicStyle);
  setOption(QWizard::NoBackButtonOnStartPage, true);
  // Keeps a default button, so Enter presses Next or Finish.
  setOption(QWizard::NoDefaultButton, false);
  model_.Load();
  setPage(kWelcome, new WelcomePage(model_, this));
  setPage(kLocal, new LocalPage(model_, this));
  setPage(kProxy, new ProxyPage(model_, this));
  setPage(kProtocols, new ProtocolsPage(model_, this));
  setPage(kPorts, new PortsPage(model_, this));
  setPage(kBinds, new BindsPage(model_, this));
  setPage(kFinish, new FinishPage(model_, this));
  setStartId(kWelcome);
  // The title follows the current page through the model's Caption. The lambda is called once by
  // hand so the title is set before the wizard is shown.
  auto caption = [this](int id) { setWindowTitle(Q(SetupWizardModel::Caption(id))); };
  connect(this, &QWizard::currentIdChanged, this, caption);
  caption(kWelcome);
  // F1 only reports a help topic for the current page through helpRequested; this dialog does not
  // open help itself.
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(f1, &QShortcut::activated, this,
          [this] { emit helpRequested(SetupWizardModel::HelpTopic(currentId())); });
  resize(660, 440);
}

void CSetupWizard::accept() {
  // Commits the model first; QWizard::accept then closes the dialog with an accepted result.
  model_.Finish();
  QWizard::accept();
}

}  // namespace qm::console::ui
