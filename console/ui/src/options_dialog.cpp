/*
 * Builds the administrator options dialog: a list of page entries on the left and one page at a
 * time beside it, with every page editing the same OptionsModel. CAdministratorOptions registers
 * panel ids of page plus one with its CPanelHost base, and MakePanel turns an id back into a page
 * by subtracting one. Pages write edits into the model from signal handlers as they happen, and
 * read the model back in SetUp and Sync. Add actions use FieldsDialog, whose ok callback calls a
 * model method and keeps the dialog open while it fails. On OK, model_.Ok() either names a page to
 * show, which keeps the dialog open, or lets it close.
 */
#include "qm/console/ui/options_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QResizeEvent>
#include <QShortcut>
#include <QVBoxLayout>

namespace qm::console::ui {

namespace {

// Creates a push button owned by parent, with its text and object name read as Latin-1.
QPushButton* Button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QString::fromLatin1(text), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

// A max_length of 0 or less leaves Qt's default length limit in place.
QLineEdit* Edit(const char* name, QWidget* parent, int max_length = 0) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  if (max_length > 0) e->setMaxLength(max_length);
  return e;
}

// Page heading: the label's own font, made bold and 15% larger.
QLabel* Title(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 1.15);
  l->setFont(f);
  return l;
}

// A current item that is not selected counts as no row, so buttons act only on a row the user sees
// selected. The top-level index suits the flat tables made by Table.
std::optional<size_t> CurrentRow(QTreeWidget* w) {
  QTreeWidgetItem* item = w->currentItem();
  if (!item || !item->isSelected()) return std::nullopt;
  return static_cast<size_t>(w->indexOfTopLevelItem(item));
}

// Same rule for list widgets: the current row counts only while it is selected.
std::optional<size_t> CurrentRow(QListWidget* w) {
  QListWidgetItem* item = w->currentItem();
  if (!item || !item->isSelected()) return std::nullopt;
  return static_cast<size_t>(w->row(item));
}

// Makes a flat, table-like tree: no root decoration, uniform row heights, and focus drawn across
// all columns.
QTreeWidget* Table(const char* name, const QStringList& headers, QWidget* parent) {
  auto* t = new QTreeWidget(parent);
  t->setObjectName(QString::fromLatin1(name));
  t->setRootIsDecorated(false);
  t->setUniformRowHeights(true);
  t->setAllColumnsShowFocus(true);
  t->setHeaderLabels(headers);
  return t;
}

// A small dialog of labelled fields with OK and Cancel; `ok` decides whether it closes.
class FieldsDialog : public QDialog {
 public:
  // Fields go into form_, which sits above the buttons in layout_; callers may insert further
  // widgets into layout_.
  FieldsDialog(const QString& title, const char* name, QWidget* parent) : QDialog(parent) {
    setObjectName(QString::fromLatin1(name));
    setWindowTitle(title);
    form_ = new QFormLayout;
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &FieldsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout_ = new QVBoxLayout(this);
    layout_->addLayout(form_);
    layout_->addWidget(buttons);
  }
  QFormLayout* Form() { return form_; }
  QVBoxLayout* Layout() { return layout_; }
  // Callers capture their local widgets by reference here. That works because exec() runs inside
  // the caller's scope.
  std::function<bool()> ok;
  // An empty ok accepts at once; a false result keeps the dialog open for another try.
  void accept() override {
    if (!ok || ok()) QDialog::accept();
  }

 private:
  QFormLayout* form_;
  QVBoxLayout* layout_;
};

// ---- General ----

class GeneralPage : public COptionsPage {
 public:
  GeneralPage(OptionsModel& m, QWidget* parent) : COptionsPage(m, parent) {
    setObjectName(QStringLiteral("pageGeneral"));
    timer_ = Edit("timerEdit", this, 10);
    timer_->setMaximumWidth(90);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Database update period, sec"), timer_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Title(QStringLiteral("General"), this));
    layout->addLayout(form);
    layout->addStretch();
    // textEdited fires only for user typing, not for SetUp's setText, so filling the page does not
    // write back to the model. The other pages' line edits use the same signal for the same
    // reason.
    connect(timer_, &QLineEdit::textEdited, this,
            [this](const QString& t) { model_.timer = S(t); });
  }
  // Reloads the field from the model each time the page is set up.
  void SetUp() override { timer_->setText(Q(model_.timer)); }

 private:
  QLineEdit* timer_;
};

// ---- Network ----

class NetworkPage : public COptionsPage {
 public:
  NetworkPage(OptionsModel& m, QWidget* parent) : COptionsPage(m, parent) {
    setObjectName(QStringLiteral("pageNetwork"));
    ranges_ = Table(
        "rangeList",
        {QStringLiteral("N"), QStringLiteral("IP Address"), QStringLiteral("Subnet mask")}, this);
    ranges_->header()->resizeSection(0, 36);
    ranges_->header()->resizeSection(1, 130);
    add_range_ = Button("Add...", "addRange", this);
    remove_range_ = Button("Remove", "removeRange", this);
    auto* local = new QGroupBox(QStringLiteral("Local IP addresses"), this);
    auto* lg = new QGridLayout(local);
    lg->addWidget(ranges_, 0, 0, 3, 1);
    lg->addWidget(add_range_, 0, 1);
    lg->addWidget(remove_range_, 1, 1);

    excluded_ = new QListWidget(this);
    excluded_->setObjectName(QStringLiteral("excludedList"));
    address_ = new AddressEdit(this);
    address_->setObjectName(QStringLiteral("excludedAddress"));
    add_excluded_ = Button("Add...", "addExcluded", this);
    remove_excluded_ = Button("Remove", "removeExcluded", this);
    auto* ex = new QGroupBox(QStringLiteral("Excluded IP addresses"), this);
    auto* eg = new QGridLayout(ex);
    eg->addWidget(excluded_, 0, 0, 3, 1);
    eg->addWidget(address_, 0, 1);
    eg->addWidget(add_excluded_, 1, 1);
    eg->addWidget(remove_excluded_, 2, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Title(QStringLiteral("Network"), this));
    // The range group gets three parts of the spare height to the excluded group's two.
    layout->addWidget(local, 3);
    layout->addWidget(ex, 2);

    connect(add_range_, &QPushButton::clicked, this, [this] { AddRange(); });
    connect(remove_range_, &QPushButton::clicked, this, [this] {
      // RemoveRange receives an empty index when no row is selected.
      model_.RemoveRange(CurrentRow(ranges_));
      Sync();
    });
    connect(add_excluded_, &QPushButton::clicked, this, [this] {
      // The address is cleared only when the model accepts it, so rejected input stays for
      // correction.
      if (model_.AddExcluded(address_->Field())) address_->Clear();
      Sync();
    });
    connect(remove_excluded_, &QPushButton::clicked, this, [this] {
      model_.RemoveExcluded(CurrentRow(excluded_));
      Sync();
    });
  }
  void SetUp() override { Sync(); }
  // Rebuilds both lists from the model and sets the enabled states; it is called after every
  // change because the lists are never edited in place. The address edit shares the add button's
  // enabled state.
  void Sync() override {
    ranges_->clear();
    for (const auto& r : model_.RangeRows())
      new QTreeWidgetItem(ranges_, {Q(r.number), Q(r.net), Q(r.mask)});
    excluded_->clear();
    // Excluded addresses are kept as uint32_t values and turned to text by Dotted.
    for (uint32_t v : model_.Excluded()) excluded_->addItem(Q(Dotted(v)));
    remove_range_->setEnabled(model_.RangeRemoveEnabled());
    add_excluded_->setEnabled(model_.ExcludedAddEnabled());
    address_->setEnabled(model_.ExcludedAddEnabled());
    remove_excluded_->setEnabled(model_.ExcludedRemoveEnabled());
  }
  // The add dialog stays open until the model accepts the net and mask or the user cancels; the
  // lists are rebuilt either way.
  void AddRange() {
    FieldsDialog d(QStringLiteral("Add IP addresses range"), "addRangeDialog", this);
    // The editors are owned by d and are destroyed with it when AddRange returns.
    auto* net = new AddressEdit(&d);
    net->setObjectName(QStringLiteral("rangeNet"));
    auto* mask = new AddressEdit(&d);
    mask->setObjectName(QStringLiteral("rangeMask"));
    d.Form()->addRow(QStringLiteral("IP address:"), net);
    d.Form()->addRow(QStringLiteral("Subnet mask:"), mask);
    d.ok = [&] { return model_.AddRange(net->Field(), mask->Field()); };
    d.exec();
    Sync();
  }

 private:
  QTreeWidget* ranges_;
  QListWidget* excluded_;
  AddressEdit* address_;
  QPushButton *add_range_, *remove_range_, *add_excluded_, *remove_excluded_;
};

// ---- Adapter selection ----

class AdapterPage : public COptionsPage {
 public:
  AdapterPage(OptionsModel& m, QWidget* parent) : COptionsPage(m, parent) {
    setObjectName(QStringLiteral("pageAdapter"));
    current_ = new QLabel(this);
    current_->setObjectName(QStringLiteral("currentAdapter"));
    current_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    address_ = new QLabel(this);
    address_->setObjectName(QStringLiteral("bindAddress"));
    list_ =
        Table("adapterList", {QStringLiteral("Network card"), QStringLiteral("IP address")}, this);
    list_->header()->resizeSection(0, 180);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Current adapter:"), current_);
    form->addRow(QStringLiteral("Bind to IP address:"), address_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Title(QStringLiteral("Select network adapter"), this));
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Select new adapter from the list:"), this));
    layout->addWidget(list_);
    // Every selection change records the chosen row, including one that clears the selection,
    // which stores an empty value.
    connect(list_, &QTreeWidget::itemSelectionChanged, this,
            [this] { model_.chosen_adapter = CurrentRow(list_); });
  }
  // Rebuilds the adapter list from the model, and the labels show the current adapter and the bind
  // address.
  void SetUp() override {
    current_->setText(Q(model_.CurrentAdapterText()));
    address_->setText(Q(model_.BindAddress()));
    list_->clear();
    for (const Adapter& a : model_.Adapters()) new QTreeWidgetItem(list_, {Q(a.name), Q(a.ipv4)});
  }

 private:
  QLabel *current_, *address_;
  QTreeWidget* list_;
};

// ---- Tariff ----

class TariffPage : public COptionsPage {
 public:
  TariffPage(OptionsModel& m, QWidget* parent) : COptionsPage(m, parent) {
    setObjectName(QStringLiteral("pageTariff"));
    price_ = Edit("priceEdit", this, 20);
    price_->setMaximumWidth(110);
    auto* tariff = new QGroupBox(QStringLiteral("Traffic tariff"), this);
    auto* tf = new QFormLayout(tariff);
    tf->addRow(QStringLiteral("Current tariff"), price_);

    list_ =
        Table("currencyList",
              {QStringLiteral("Currency"), QStringLiteral("Symbol"), QStringLiteral("Rate")}, this);
    add_ = Button("Add...", "addCurrency", this);
    remove_ = Button("Remove", "removeCurrency", this);
    properties_ = Button("Properties...", "editCurrency", this);
    set_ = Button("Set", "setCurrency", this);
    in_use_ = Edit("currencyInUse", this);
    in_use_->setReadOnly(true);
    in_use_->setMaximumWidth(70);
    auto* currency = new QGroupBox(QStringLiteral("Currency"), this);
    auto* cg = new QGridLayout(currency);
    cg->addWidget(list_, 0, 0, 4, 1);
    cg->addWidget(add_, 0, 1);
    cg->addWidget(remove_, 1, 1);
    cg->addWidget(properties_, 2, 1);
    cg->addWidget(set_, 3, 1);
    auto* use = new QFormLayout;
    use->addRow(QStringLiteral("Currency"), in_use_);
    cg->addLayout(use, 4, 0, 1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Title(QStringLiteral("Tariff"), this));
    layout->addWidget(tariff);
    layout->addWidget(currency);
    layout->addStretch();

    connect(price_, &QLineEdit::textEdited, this,
            [this](const QString& t) { model_.price = S(t); });
    // A selection change alone only changes which buttons are enabled.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { SyncButtons(); });
    connect(add_, &QPushButton::clicked, this, [this] {
      // A default CurrencyDialog supplies the starting fields. result_ is filled by the dialog's
      // ok callback and is read only after an accepted run.
      CurrencyDialog d;
      if (RunCurrencyDialog(d)) model_.AddCurrency(result_);
      Sync();
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
      model_.RemoveCurrency(CurrentRow(list_));
      Sync();
    });
    connect(properties_, &QPushButton::clicked, this, [this] {
      // EditCurrency yields starting values for the selected row, or nothing, in which case no
      // dialog opens. An accepted edit replaces that currency with result_.
      if (auto d = model_.EditCurrency(CurrentRow(list_)); d && RunCurrencyDialog(*d))
        model_.ReplaceCurrency(result_);
      Sync();
    });
    connect(set_, &QPushButton::clicked, this, [this] {
      // Makes the selected currency the one in use; Sync then shows it in in_use_.
      model_.SetCurrency(CurrentRow(list_));
      Sync();
    });
  }
  void SetUp() override {
    price_->setText(Q(model_.price));
    Sync();
  }
  // Rebuilding the list drops the selection, so SyncButtons then disables the row buttons.
  void Sync() override {
    list_->clear();
    for (const auto& r : model_.CurrencyRows())
      new QTreeWidgetItem(list_, {Q(r.name), Q(r.symbol), Q(r.rate)});
    in_use_->setText(Q(model_.CurrencyInUse()));
    SyncButtons();
  }
  void SyncButtons() {
    // Remove, Properties and Set need a selected row; whether Add is enabled is up to the model.
    const bool selected = CurrentRow(list_).has_value();
    remove_->setEnabled(selected);
    properties_->setEnabled(selected);
    set_->setEnabled(selected);
    add_->setEnabled(model_.CurrencyAddEnabled());
  }

 private:
  // Returns true only when the dialog is accepted. The accepted currency comes back through
  // result_, because the ok callback is what checks it.
  bool RunCurrencyDialog(const CurrencyDialog& start) {
    FieldsDialog d(Q(CurrencyDialog::kTitle), "currencyDialog", this);
    // The prompt line goes above the form, at the top of the dialog's layout.
    d.Layout()->insertWidget(0, new QLabel(QStringLiteral("Add currency and exchange rate:"), &d));
    auto* symbol = Edit("currencySymbol", &d, static_cast<int>(CurrencyDialog::kSymbolMax));
    auto* title = Edit("currencyTitle", &d, static_cast<int>(CurrencyDialog::kTitleMax));
    auto* rate = Edit("currencyRate", &d, 20);
    symbol->setText(Q(start.symbol));
    title->setText(Q(start.title));
    rate->setText(Q(start.rate));
    d.Form()->addRow(QStringLiteral("Symbol (e.g. USD) :"), symbol);
    d.Form()->addRow(QStringLiteral("Title"), title);
    d.Form()->addRow(QStringLiteral("Rate (currency/units)"), rate);
    d.ok = [&] {
      CurrencyDialog typed{S(symbol->text()), S(title->text()), S(rate->text())};
      // Ok checks the typed text and may report through the context's prompts; only a valid
      // currency is stored.
      auto c = typed.Ok(model_.Context().Prompts());
      if (c) result_ = *c;
      return c.has_value();
    };
    return d.exec() == QDialog::Accepted;
  }

  QLineEdit* price_;
  QTreeWidget* list_;
  QPushButton *add_, *remove_, *properties_, *set_;
  QLineEdit* in_use_;
  // The last currency accepted by RunCurrencyDialog.
  Currency result_;
};

// ---- Protocols ----

class ProtocolsPage : public COptionsPage {
 public:
  ProtocolsPage(OptionsModel& m, QWidget* parent) : COptionsPage(m, parent) {
    setObjectName(QStringLiteral("pageProtocols"));
    protocols_ = new QListWidget(this);
    protocols_->setObjectName(QStringLiteral("protocolList"));
    ports_ = new QListWidget(this);
    ports_->setObjectName(QStringLiteral("portList"));
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("portsLabel"));
    add_protocol_ = Button("Add protocol...", "addProtocol", this);
    remove_protocol_ = Button("Remove protocol", "removeProtocol", this);
    add_port_ = Button("Add port...", "addPort", this);
    remove_port_ = Button("Remove port", "removePort", this);
    monitored_ = Button("Setup monitored protocols", "monitoredButton", this);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Available protocols"), this), 0, 0);
    grid->addWidget(label_, 0, 1);
    grid->addWidget(protocols_, 1, 0);
    grid->addWidget(ports_, 1, 1);
    grid->addWidget(add_protocol_, 2, 0);
    grid->addWidget(add_port_, 2, 1);
    grid->addWidget(remove_protocol_, 3, 0);
    grid->addWidget(remove_port_, 3, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Title(QStringLiteral("Protocols"), this));
    layout->addLayout(grid);
    layout->addWidget(monitored_, 0, Qt::AlignLeft);

    connect(protocols_, &QListWidget::currentRowChanged, this, [this](int row) {
      // Sync clears and refills the list, which emits row changes; the guard keeps those from
      // overwriting selected_protocol.
      if (filling_) return;
      // A row of -1 comes with no current row and clears the selection.
      model_.selected_protocol =
          row >= 0 ? std::optional<size_t>(static_cast<size_t>(row)) : std::nullopt;
      SyncPorts();
    });
    connect(add_protocol_, &QPushButton::clicked, this, [this] {
      FieldsDialog d(QStringLiteral("Add protocol"), "addProtocolDialog", this);
      auto* name = Edit("protocolName", &d, 255);
      d.Form()->addRow(QStringLiteral("Enter the protocol please"), name);
      // The dialog stays open until AddProtocol accepts the name or the user cancels.
      d.ok = [&] { return model_.AddProtocol(S(name->text())); };
      d.exec();
      Sync();
    });
    connect(remove_protocol_, &QPushButton::clicked, this, [this] {
      model_.RemoveProtocol();
      Sync();
    });
    connect(add_port_, &QPushButton::clicked, this, [this] {
      FieldsDialog d(QStringLiteral("Add port"), "addPortDialog", this);
      auto* port = Edit("portNumber", &d, 10);
      d.Form()->addRow(QStringLiteral("Enter the port please"), port);
      // Only the port list changes, so only it is rebuilt.
      d.ok = [&] { return model_.AddPort(S(port->text())); };
      d.exec();
      SyncPorts();
    });
    connect(remove_port_, &QPushButton::clicked, this, [this] {
      // RemovePort receives an empty index when no port is selected.
      model_.RemovePort(CurrentRow(ports_));
      SyncPorts();
    });
    connect(monitored_, &QPushButton::clicked, this, [this] { Monitored(); });
  }
  void SetUp() override { Sync(); }
  // Restores the model's selected protocol after refilling, so the ports shown stay with it.
  void Sync() override {
    filling_ = true;
    protocols_->clear();
    for (const auto& p : model_.Protocols()) protocols_->addItem(Q(p.name));
    if (model_.selected_protocol)
      protocols_->setCurrentRow(static_cast<int>(*model_.selected_protocol));
    filling_ = false;
    remove_protocol_->setEnabled(model_.selected_protocol.has_value());
    SyncPorts();
  }
  void SyncPorts() {
    label_->setText(Q(model_.PortsLabel()));
    ports_->clear();
    // The bounds check covers a stored index past the end of the list, e.g. index 3 with three
    // protocols left; in that case no ports are shown.
    if (model_.selected_protocol && *model_.selected_protocol < model_.Protocols().size())
      for (const auto& port : model_.Protocols()[*model_.selected_protocol].ports)
        ports_->addItem(QString::number(port.number));
    const bool selected = model_.selected_protocol.has_value();
    remove_protocol_->setEnabled(selected);
    add_port_->setEnabled(selected);
    // The port buttons follow protocol selection, not port selection.
    remove_port_->setEnabled(selected);
  }
  void Monitored() {
    // The dialog edits dm, a dialog model built from the options model, and only the OK path calls
    // dm.Ok().
    OptionsModel::MonitoredDialog dm(model_);
    QDialog d(this);
    d.setObjectName(QStringLiteral("monitoredDialog"));
    d.setWindowTitle(Q(OptionsModel::MonitoredDialog::kTitle));
    auto* options = new QGroupBox(QStringLiteral("Monitor options"), &d);
    auto* ol = new QVBoxLayout(options);
    auto* modes = new QButtonGroup(&d);
    const char* texts[] = {"Monitor all protocols", "Monitor basic Internet protocols",
                           "Monitor specified protocols", "Monitor all but specified protocols"};
    // Radio ids 0 to 3 are the mode values; a mode with no matching button leaves no radio
    // checked.
    for (int i = 0; i < 4; ++i) {
      auto* r = new QRadioButton(QString::fromLatin1(texts[i]), &d);
      r->setObjectName(QStringLiteral("mode%1").arg(i));
      modes->addButton(r, i);
      ol->addWidget(r);
    }
    if (auto* b = modes->button(dm.mode)) b->setChecked(true);
    auto* specify = new QGroupBox(QStringLiteral("Specify protocols using checkboxes"), &d);
    auto* list = Table("monitoredList",
                       {QString(), QStringLiteral("Protocol"), QStringLiteral("Ports")}, &d);
    list->header()->resizeSection(0, 28);
    // List rows are added in dm.rows order and never sorted, so row i maps back to dm.rows[i] on
    // OK.
    for (const auto& row : dm.rows) {
      auto* item = new QTreeWidgetItem(list, {QString(), Q(row.protocol), Q(row.ports)});
      item->setCheckState(0, row.ticked ? Qt::Checked : Qt::Unchecked);
    }
    auto* sl = new QVBoxLayout(specify);
    sl->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    auto* layout = new QVBoxLayout(&d);
    layout->addWidget(options);
    layout->addWidget(specify, 1);
    layout->addWidget(buttons);
    // The protocol list is usable only in modes where dm allows it; this runs on each mode click
    // and once before exec.
    auto sync = [&] { list->setEnabled(dm.ListEnabled()); };
    // idClicked fires only for user clicks, so the initial setChecked above does not reach dm.
    connect(modes, &QButtonGroup::idClicked, &d, [&](int id) {
      dm.mode = id;
      sync();
    });
    connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    // Tick states are copied into dm only on OK, and then dm.Ok() decides whether the dialog
    // closes.
    connect(buttons, &QDialogButtonBox::accepted, &d, [&] {
      for (int i = 0; i < list->topLevelItemCount(); ++i)
        dm.rows[static_cast<size_t>(i)].ticked =
            list->topLevelItem(i)->checkState(0) == Qt::Checked;
      if (dm.Ok()) d.accept();
    });
    sync();
    d.resize(420, 400);
    d.exec();
  }

 private:
  QListWidget *protocols_, *ports_;
  QLabel* label_;
  QPushButton *add_protocol_, *remove_protocol_, *add_port_, *remove_port_, *monitored_;
  bool filling_ = false;
};

// ---- Bind ----

class BindPage : public COptionsPage {
 public:
  BindPage(OptionsModel& m, QWidget* parent) : COptionsPage(m, parent) {
    setObjectName(QStringLiteral("pageBind"));
    modes_ = new QButtonGroup(this);
    const char* texts[] = {"IP-address", "MAC-address",
                           "Windows username (requires Duvodavi Vadav installed)"};
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Title(QStringLiteral("Bind"), this));
    layout->addWidget(new QLabel(QStringLiteral("Identify users with:"), this));
    // Button ids 0 to 2 are the identmode values that SetUp and the click handler exchange.
    for (int i = 0; i < 3; ++i) {
      auto* r = new QRadioButton(QString::fromLatin1(texts[i]), this);
      r->setObjectName(QStringLiteral("ident%1").arg(i));
      modes_->addButton(r, i);
      layout->addWidget(r);
    }
    control_mac_ = new QCheckBox(QStringLiteral("Prevent users from changing IP address"), this);
    control_mac_->setObjectName(QStringLiteral("controlMac"));
    layout->addSpacing(8);
    layout->addWidget(control_mac_);
    layout->addStretch();
    // idClicked fires only for clicks, so SetUp's setChecked does not write back. A new mode can
    // change whether the control box is enabled.
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) {
      model_.identmode = id;
      Sync();
    });
    // toggled also fires for SetUp's setChecked, which then writes back the value just read.
    connect(control_mac_, &QCheckBox::toggled, this, [this](bool on) { model_.control_mac = on; });
  }
  void SetUp() override {
    if (auto* b = modes_->button(model_.identmode)) b->setChecked(true);
    control_mac_->setChecked(model_.control_mac);
    Sync();
  }
  void Sync() override { control_mac_->setEnabled(model_.ControlMacEnabled()); }

 private:
  QButtonGroup* modes_;
  QCheckBox* control_mac_;
};

// ---- Authentication ----

class AuthPage : public COptionsPage {
 public:
  AuthPage(OptionsModel& m, QWidget* parent) : COptionsPage(m, parent) {
    setObjectName(QStringLiteral("pageAuth"));
    port_ = Edit("authPort", this, 10);
    port_->setMaximumWidth(90);
    req_new_ = new QCheckBox(QStringLiteral("Require authentication from all new users"), this);
    req_new_->setObjectName(QStringLiteral("authReqNew"));
    not_logged_ =
        new QCheckBox(QStringLiteral("Allow authentication for users not logged to domain"), this);
    not_logged_->setObjectName(QStringLiteral("allowNotLogged"));
    non_host_ = new QCheckBox(QStringLiteral("Allow authentication from non-host computers"), this);
    non_host_->setObjectName(QStringLiteral("allowNonHost"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Authentication server port"), port_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Title(QStringLiteral("Authentication"), this));
    layout->addLayout(form);
    layout->addWidget(req_new_);
    layout->addWidget(not_logged_);
    layout->addWidget(non_host_);
    layout->addStretch();
    connect(port_, &QLineEdit::textEdited, this,
            [this](const QString& t) { model_.auth_port = S(t); });
    connect(req_new_, &QCheckBox::toggled, this, [this](bool on) { model_.auth_req_new = on; });
    connect(not_logged_, &QCheckBox::toggled, this,
            [this](bool on) { model_.allow_not_logged = on; });
    connect(non_host_, &QCheckBox::toggled, this, [this](bool on) { model_.allow_non_host = on; });
  }
  // Fills the controls from the model; the checkbox handlers write the same values back as they
  // fire.
  void SetUp() override {
    port_->setText(Q(model_.auth_port));
    req_new_->setChecked(model_.auth_req_new);
    not_logged_->setChecked(model_.allow_not_logged);
    non_host_->setChecked(model_.allow_non_host);
  }

 private:
  QLineEdit* port_;
  QCheckBox *req_new_, *not_logged_, *non_host_;
};

// ---- Default user profile ----

class ProfilePage : public COptionsPage {
 public:
  ProfilePage(OptionsModel& m, QWidget* parent) : COptionsPage(m, parent) {
    setObjectName(QStringLiteral("pageProfile"));
    kinds_ = new QButtonGroup(this);
    auto* type = new QGroupBox(QStringLiteral("Access control type"), this);
    auto* tl = new QGridLayout(type);
    const char* texts[] = {"No control", "Corporate", "Provider"};
    // Button ids 0 to 2 are the profile_kind values.
    for (int i = 0; i < 3; ++i) {
      auto* r = new QRadioButton(QString::fromLatin1(texts[i]), this);
      r->setObjectName(QStringLiteral("kind%1").arg(i));
      kinds_->addButton(r, i);
      tl->addWidget(r, i, 0);
    }
    traffic_ = new QCheckBox(QStringLiteral("Traffic control"), this);
    traffic_->setObjectName(QStringLiteral("trafficControl"));
    time_ = new QCheckBox(QStringLiteral("Time control"), this);
    time_->setObjectName(QStringLiteral("timeControl"));
    tl->addWidget(traffic_, 0, 1);
    tl->addWidget(time_, 1, 1);

    periods_ = new QButtonGroup(this);
    day_ = new QRadioButton(QStringLiteral("Day"), this);
    day_->setObjectName(QStringLiteral("periodDay"));
    month_ = new QRadioButton(QStringLiteral("Month"), this);
    month_->setObjectName(QStringLiteral("periodMonth"));
    // Period ids are 1 for Day and 2 for Month, matching the acc_period values.
    periods_->addButton(day_, 1);
    periods_->addButton(month_, 2);
    traffic_limit_ = Edit("trafficLimit", this, 99);
    time_limit_ = Edit("timeLimit", this, 99);
    traffic_limit_->setMaximumWidth(110);
    time_limit_->setMaximumWidth(110);
    auto* limits = new QGroupBox(QStringLiteral("Limits"), this);
    auto* lf = new QGridLayout(limits);
    lf->addWidget(new QLabel(QStringLiteral("Accounting period"), this), 0, 0);
    lf->addWidget(day_, 0, 1);
    lf->addWidget(month_, 0, 2);
    lf->addWidget(new QLabel(QStringLiteral("Traffic limit. Mb"), this), 1, 0);
    lf->addWidget(traffic_limit_, 1, 1, 1, 2);
    lf->addWidget(new QLabel(QStringLiteral("Time limit, hr"), this), 2, 0);
    lf->addWidget(time_limit_, 2, 1, 1, 2);

    blocked_ = new QCheckBox(QStringLiteral("Block imminently"), this);
    blocked_->setObjectName(QStringLiteral("blockedBox"));
    auto* misc = new QGroupBox(QStringLiteral("Miscellaneous"), this);
    auto* ml = new QVBoxLayout(misc);
    ml->addWidget(blocked_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Title(QStringLiteral("Default user profile"), this));
    layout->addWidget(type);
    layout->addWidget(limits);
    layout->addWidget(misc);
    layout->addStretch();

    connect(kinds_, &QButtonGroup::idClicked, this, [this](int id) {
      model_.profile_kind = id;
      Sync();
    });
    connect(periods_, &QButtonGroup::idClicked, this, [this](int id) { model_.acc_period = id; });
    connect(traffic_, &QCheckBox::toggled, this, [this](bool on) { model_.traffic_control = on; });
    connect(time_, &QCheckBox::toggled, this, [this](bool on) { model_.time_control = on; });
    connect(traffic_limit_, &QLineEdit::textEdited, this,
            [this](const QString& t) { model_.traffic_limit = S(t); });
    connect(time_limit_, &QLineEdit::textEdited, this,
            [this](const QString& t) { model_.time_limit = S(t); });
    connect(blocked_, &QCheckBox::toggled, this, [this](bool on) { model_.blocked = on; });
  }
  void SetUp() override {
    if (auto* b = kinds_->button(model_.profile_kind)) b->setChecked(true);
    traffic_->setChecked(model_.traffic_control);
    time_->setChecked(model_.time_control);
    (model_.acc_period == 2 ? month_ : day_)->setChecked(true);
    traffic_limit_->setText(Q(model_.traffic_limit));
    time_limit_->setText(Q(model_.time_limit));
    blocked_->setChecked(model_.blocked);
    Sync();
  }
  // The period, both limits and the Block box depend on ProfileLimitsEnabled, and the two control
  // boxes on ProfileBoxesEnabled. This runs after setup and after each kind click.
  void Sync() override {
    const bool limits = model_.ProfileLimitsEnabled();
    for (QWidget* w :
         std::initializer_list<QWidget*>{day_, month_, traffic_limit_, time_limit_, blocked_})
      w->setEnabled(limits);
    traffic_->setEnabled(model_.ProfileBoxesEnabled());
    time_->setEnabled(model_.ProfileBoxesEnabled());
  }

 private:
  QButtonGroup *kinds_, *periods_;
  QCheckBox *traffic_, *time_, *blocked_;
  QRadioButton *day_, *month_;
  QLineEdit *traffic_limit_, *time_limit_;
};

}  // namespace

CAdministratorOptions::CAdministratorOptions(AppContext& ctx, std::vector<Adapter> adapters,
                                             QWidget* parent)
    : CPanelHost(parent), model_(ctx, std::move(adapters)) {
  setObjectName(QStringLiteral("optionsDialog"));
  setWindowTitle(Q(OptionsModel::kTitle));
  // Loaded before any page is added.
  model_.Load();

  pages_ = new QListWidget(this);
  pages_->setObjectName(QStringLiteral("pageList"));
  pages_->setIconSize(QSize(24, 24));
  pages_->setSpacing(2);
  pages_->setFixedWidth(170);
  // One entry per page, in page order, so list row p is page p.
  for (int p = 0; p < kOptionsPages; ++p)
    pages_->addItem(new QListWidgetItem(OptionsPageIcon(p),
                                        Q(OptionsPagesInfo()[static_cast<size_t>(p)].entry)));
  // The placeholder only reserves room in the layout. Pages are not in any layout, and Place lays
  // each one over it.
  placeholder_ = new QFrame(this);
  placeholder_->setObjectName(QStringLiteral("placeholder"));
  placeholder_->setMinimumSize(440, 380);
  SetPlaceholder(placeholder_);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  help_ = new QPushButton(QStringLiteral("Help"), this);
  help_->setObjectName(QStringLiteral("helpButton"));
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  row->addWidget(help_);
  auto* panes = new QHBoxLayout;
  panes->addWidget(pages_);
  panes->addWidget(placeholder_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(panes, 1);
  layout->addLayout(row);

  // Panel ids are page numbers plus one; MakePanel and Page undo the offset.
  for (int p = 0; p < kOptionsPages; ++p) AddPanel(p + 1);
  // The pages are made after the buttons; Tab goes from the list through the page shown, then to
  // the buttons.
  QWidget* last = previousInFocusChain();
  while (last != this && last->focusPolicy() == Qt::NoFocus) last = last->previousInFocusChain();
  QWidget::setTabOrder(last, ok);
  QWidget::setTabOrder(ok, cancel);
  QWidget::setTabOrder(cancel, help_);
  // -1 comes with no current row and shows nothing.
  connect(pages_, &QListWidget::currentRowChanged, this, [this](int current) {
    if (current >= 0) ShowPanel(current + 1);
  });
  connect(ok, &QPushButton::clicked, this, &CAdministratorOptions::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(help_, &QPushButton::clicked, this, [this] {
    // A ShownPage() below 0 means no page is shown, so no help is requested.
    const int page = ShownPage();
    if (page >= 0) emit helpRequested(OptionsPagesInfo()[static_cast<size_t>(page)].help_topic);
  });
  // F1 as in every other window with help.
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  // F1 clicks the Help button, so both go through the same handler.
  connect(f1, &QShortcut::activated, help_, &QPushButton::click);
  // Set after the connection, so this goes through currentRowChanged and shows the General page.
  pages_->setCurrentRow(kPageGeneral);
  resize(680, 470);
}

// Maps a panel id back to a page by subtracting one; ids outside the pages give no panel.
CPanel* CAdministratorOptions::MakePanel(int id) {
  switch (id - 1) {
    case kPageGeneral:
      return new GeneralPage(model_, this);
    case kPageNetwork:
      return new NetworkPage(model_, this);
    case kPageAdapter:
      return new AdapterPage(model_, this);
    case kPageTariff:
      return new TariffPage(model_, this);
    case kPageProtocols:
      return new ProtocolsPage(model_, this);
    case kPageBind:
      return new BindPage(model_, this);
    case kPageAuth:
      return new AuthPage(model_, this);
    case kPageProfile:
      return new ProfilePage(model_, this);
    default:
      return nullptr;
  }
}

COptionsPage* CAdministratorOptions::Page(int page) const {
  // The cast holds for panels made by MakePanel, all of which are options pages.
  return static_cast<COptionsPage*>(PanelOf(page + 1));
}

void CAdministratorOptions::ShowPage(int page) {
  // Goes through the list, so its highlight and the shown page stay together.
  pages_->setCurrentRow(page);
}

void CAdministratorOptions::Place() {
  // Gives the shown panel the placeholder's geometry; with no shown panel, nothing happens.
  if (CPanel* p = PanelOf(ShownPanel())) p->setGeometry(placeholder_->geometry());
}

void CAdministratorOptions::PanelShown(int, bool shown) {
  // Only a panel becoming visible needs placing; hiding one needs nothing.
  if (shown) Place();
}

void CAdministratorOptions::resizeEvent(QResizeEvent* e) {
  // The layout has already moved the placeholder when this runs, so Place copies its new geometry.
  CPanelHost::resizeEvent(e);
  Place();
}

void CAdministratorOptions::accept() {
  // A page index from Ok keeps the dialog open on that page; e.g. kPageTariff switches to the
  // tariff page. No index lets the dialog close.
  if (auto page = model_.Ok()) {
    ShowPage(*page);
    return;
  }
  QDialog::accept();
}

}  // namespace qm::console::ui
