// The viewer's start-up picture (the shared splash with the viewer's drawing).
#pragma once

#include "qm/uikit/splash.h"

namespace qm::viewer::ui {

class SiteviewSplash : public uikit::Splash {
  Q_OBJECT

 public:
  SiteviewSplash();
};

}  // namespace qm::viewer::ui
