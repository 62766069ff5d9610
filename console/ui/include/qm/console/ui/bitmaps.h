// The console's pictures, drawn here rather than shipped as files: the status-bar indicators
// (named by the panes' texts), the list images, the toolbar icons and the dialogs' pictures.
// Pictures meant for CTransparentPicture have magenta backgrounds.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace qm::console::ui {

// "SERVICEON", "SERVICEOFF", "CONN", "NOCONN", and the numbered pictures ("207" splash, "208" and
// "209" About box, "241" service control, "1201"/"1202" connect dialog, "1203"/"1204" service
// state, "151" and "179" General pages). Null for an unknown name.
QPixmap NamedBitmap(const QString& name);
// The list images: 0 user, 1 group, 2 allowed, 3 blocked, 4 blocked by the schedule.
QIcon ListImage(int index);
// Toolbar and menu icons by the command table's icon names.
QIcon CommandIcon(const QString& name);
QIcon ProgramIcon();

}  // namespace qm::console::ui
