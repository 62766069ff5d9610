// "Login manager", "Create login" and "Browse for user": thin widgets over the login manager's
// models. The manager writes on its OK; the two dialogs hand their results back to it.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <optional>

#include "qm/console/login_manager.h"
#include "qm/console/ui/config_controls.h"

namespace qm::console::ui {

// A picker over its own BrowseUserModel, built from the context. CCreateLoginDlg opens it modally
// through Browse().
class CBrowseUserDlg : public QDialog {
  Q_OBJECT

 public:
  CBrowseUserDlg(AppContext& ctx, QWidget* parent);
  QTreeWidget* Tree() const { return tree_; }
  // After OK: the user chosen.
  const std::optional<PickedUser>& Picked() const { return picked_; }
  // Overridden so the choice is taken before the dialog closes.
  void accept() override;

 private:
  BrowseUserModel model_;
  QTreeWidget* tree_;
  // Default-constructed and therefore empty. Callers must check it before use, even after exec()
  // returns.
  std::optional<PickedUser> picked_;
};

// Edits a caller-owned LoginDialogModel by reference, so whatever accept keeps lands in the login
// manager's model, not in a copy.
class CCreateLoginDlg : public QDialog {
  Q_OBJECT

 public:
  CCreateLoginDlg(LoginDialogModel& model, AppContext& ctx, QWidget* parent);
  void accept() override;
  // "Browse for user...": the picker, modal.
  void Browse();

  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* PasswordEdit() const { return password_; }
  QLineEdit* RetypeEdit() const { return retype_; }
  QRadioButton* NoLimit() const { return no_limit_; }
  QRadioButton* ByIp() const { return by_ip_; }
  QRadioButton* ByMac() const { return by_mac_; }
  AddressEdit* IpEdit() const { return ip_; }
  QLineEdit* MacEdit() const { return mac_; }
  QCheckBox* BindBox() const { return bind_; }
  QLineEdit* BoundUser() const { return user_; }
  QPushButton* BrowseButton() const { return browse_; }
  QCheckBox* StatsBox() const { return stats_; }
  QCheckBox* GuestBox() const { return guest_; }

 private:
  // Private helpers between the widgets and model_, called only by the dialog itself.
  void ToModel();
  void Sync();

  LoginDialogModel& model_;
  // Kept so that Browse() can build the CBrowseUserDlg, whose constructor needs an AppContext.
  AppContext& ctx_;
  QLineEdit *name_, *password_, *retype_;
  // The three limit choices. ip_ belongs with by_ip_ and mac_ with by_mac_.
  QRadioButton *no_limit_, *by_ip_, *by_mac_;
  AddressEdit* ip_;
  QLineEdit* mac_;
  QCheckBox* bind_;
  QLineEdit* user_;
  QPushButton* browse_;
  QCheckBox *stats_, *guest_;
};

// Owns its LoginManagerModel by value; per the file comment, nothing is written until OK.
class CLoginManagerDlg : public QDialog {
  Q_OBJECT

 public:
  CLoginManagerDlg(AppContext& ctx, QWidget* parent);
  LoginManagerModel& Model() { return model_; }
  QTreeWidget* GroupTree() const { return tree_; }
  QTreeWidget* List() const { return list_; }
  QPushButton* CreateButton() const { return create_; }
  QPushButton* RemoveButton() const { return remove_; }
  QPushButton* PropertiesButton() const { return properties_; }
  void accept() override;

  // Public so the buttons and other callers can drive the same actions.
  void Create();
  void Remove();
  void Properties();

 private:
  void FillList();
  void SyncButtons();

  LoginManagerModel model_;
  // Passed on to the create and browse dialogs that the manager opens.
  AppContext& ctx_;
  QTreeWidget* tree_;
  QTreeWidget* list_;
  QPushButton *create_, *remove_, *properties_;
  bool filling_ = false;
};

}  // namespace qm::console::ui
