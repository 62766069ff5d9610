// The look both window programs share, on top of the desktop's own style: dialog buttons without
// pictures, so that a button row made by hand and one of standard buttons look alike; read-only
// fields drawn on the window's colour, so that they do not invite typing.
#pragma once

#include <QProxyStyle>

namespace qm::uikit {

class ProgramStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* returned = nullptr) const override;
  void polish(QWidget* widget) override;
  using QProxyStyle::polish;
};

// Sets the style on the application (owned by it).
void UseProgramStyle();

}  // namespace qm::uikit
