/*
 * A proxy style that changes two things about the desktop style. It turns off icons on dialog
 * button box buttons, and it gives read-only line edits the window colour as their base.
 */
#include "qm/uikit/style.h"

#include <QApplication>
#include <QLineEdit>

namespace qm::uikit {

int ProgramStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returned) const {
  if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
  return QProxyStyle::styleHint(hint, option, widget, returned);
}

void ProgramStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  auto* edit = qobject_cast<QLineEdit*>(widget);
  if (!edit || !edit->isReadOnly()) return;
  QPalette p = edit->palette();
  // Only the Active and Inactive groups change, and the Disabled group keeps its own colours.
  for (auto group : {QPalette::Active, QPalette::Inactive})
    p.setColor(group, QPalette::Base, p.color(group, QPalette::Window));
  edit->setPalette(p);
}

void UseProgramStyle() {
  QApplication::setStyle(new ProgramStyle);
}

}  // namespace qm::uikit
