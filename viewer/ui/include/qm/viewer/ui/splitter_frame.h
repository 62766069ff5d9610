// The viewer's main window "Quellmark Siteview": the user tree and the site list side by side,
// the menu, two toolbars, the search and date bar and the status bar.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTextBrowser>

#include <functional>
#include <map>
#include "qm/uikit/help.h"

#include "qm/viewer/siteview_model.h"

class QAction;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;

namespace qm::viewer::ui {

class CSiteviewView;
class CSiteviewViewSites;

class CSplitterFrame : public QMainWindow {
  Q_OBJECT

 public:
  CSplitterFrame(SiteviewModel& model, ConnectionParams params, QWidget* parent = nullptr);
  ~CSplitterFrame() override;

  // Connects and builds the tree; runs once, when the window is first shown (or when called).
  void Start();

  // Messages go to a modal warning box unless a sink is set (tests collect them).
  using MessageSink = std::function<void(const Message&)>;
  void SetMessageSink(MessageSink sink) { message_sink_ = std::move(sink); }

  CSiteviewViewSites* Tree() const { return tree_; }
  CSiteviewView* List() const { return list_; }
  QAction* CommandAction(int id) const;
  QLineEdit* FindEdit() const { return find_edit_; }
  QPushButton* SearchButton() const { return search_button_; }
  QDateEdit* SinceEdit() const { return since_edit_; }
  QDateEdit* UntilEdit() const { return until_edit_; }
  QPushButton* GoButton() const { return go_button_; }
  QLabel* StatusLabel() const { return status_label_; }
  QTextBrowser* HelpWindow() const { return help_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void BuildActions();
  void BuildMenus();
  void BuildToolbars();
  void OnCommand(int id);
  void OnSearch();
  void OnGo();
  void OnDatesChanged();
  void ShowHelp();
  void ShowAbout();
  void ShowMessage(const Message& m);
  // Brings every widget in line with the model.
  void Sync();

  SiteviewModel& model_;
  ConnectionParams params_;
  bool started_ = false;
  bool closed_ = false;
  uint64_t shown_tree_rev_ = ~0ull, shown_list_rev_ = ~0ull;
  MessageSink message_sink_;

  std::map<int, QAction*> actions_;
  QSplitter* splitter_ = nullptr;
  CSiteviewViewSites* tree_ = nullptr;
  CSiteviewView* list_ = nullptr;
  QLineEdit* find_edit_ = nullptr;
  QPushButton* search_button_ = nullptr;
  QDateEdit* since_edit_ = nullptr;
  QDateEdit* until_edit_ = nullptr;
  QPushButton* go_button_ = nullptr;
  QLabel* status_label_ = nullptr;
  QPointer<uikit::HelpWindow> help_;
};

}  // namespace qm::viewer::ui
