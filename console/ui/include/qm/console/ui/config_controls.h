// Small controls of the configuration windows: the four-part IP address field and the picture on
// the left of the wizard's pages.
#pragma once

#include <QFrame>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <array>
#include <string>
#include <string_view>

#include "qm/console/netconfig.h"

namespace qm::console::ui {

inline QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string S(const QString& s) {
  return s.toStdString();
}

// Four parts of 0..255 separated by dots; a part may be left blank. Typing a dot or a third digit
// moves on to the next part, Backspace in an empty part back to the previous one.
class AddressEdit : public QFrame {
  Q_OBJECT

 public:
  explicit AddressEdit(QWidget* parent = nullptr);
  AddressField Field() const;
  void SetField(const AddressField& field);
  void SetAddress(uint32_t value) { SetField(AddressField::Of(value)); }
  void Clear() { SetField(AddressField{}); }
  QLineEdit* Part(int k) const { return parts_[static_cast<size_t>(k)]; }

 signals:
  void edited();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* e) override;

 private:
  std::array<QLineEdit*, 4> parts_{};
};

// The picture on the left of the wizard's pages.
QPixmap WizardPicture();
// The pictures of the Options list, by page (0 General ... 7 Default user profile).
QIcon OptionsPageIcon(int page);

}  // namespace qm::console::ui
