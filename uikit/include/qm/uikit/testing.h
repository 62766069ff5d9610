// Offscreen widget tests: one QApplication per test process on the offscreen platform (unless
// QT_QPA_PLATFORM says otherwise), in the programs' style. Linking qm_uikit_testing also brings
// the LeakSanitizer suppression of fontconfig's cache, which Qt never releases.
#pragma once

#include <QApplication>

namespace qm::uikit::testing {

QApplication* App(const char* name = "qm_ui_tests");

}  // namespace qm::uikit::testing
