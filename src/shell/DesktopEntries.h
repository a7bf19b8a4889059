#pragma once

#include <QString>

#include "common/Result.h"

namespace kavelo {

// Desktop entry files of the current user: the handler of kavelo:// links (an entry in the
// applications folder plus the default in mimeapps.list) and the start-with-the-session
// entry in the autostart folder. Folders follow XDG_DATA_HOME and XDG_CONFIG_HOME.
Status registerSchemeHandler(const QString& executable);
Status enableAutostart(const QString& executable);
Status disableAutostart();
bool isAutostartEnabled();

// The Exec= value that runs `executable` with the extra field codes in `arguments`.
QString desktopExecLine(const QString& executable, const QString& arguments);
// mimeapps.list text with `desktopId` as the default handler of `mimeType`; other lines stay.
QString withDefaultApplication(const QString& mimeApps, const QString& mimeType,
                               const QString& desktopId);

}  // namespace kavelo
