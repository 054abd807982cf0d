// The window's choices kept across runs in a settings file (INI, in the user's configuration folder):
// each dialog's folder, the checked state of every option, the zoom and whether the palette view is
// shown. A value that is missing, damaged or out of its range is passed over, and so is a whole file
// that cannot be read: the window then starts as it does the first time.
#pragma once

#include <QString>

class QMenu;

namespace zv {

class TRecentFolders;
class TViewMenu;

// $XDG_CONFIG_HOME/jhqscreen/jhqscreen.ini, or ~/.config/jhqscreen/jhqscreen.ini.
QString DefaultSettingsFile();

// Takes the kept choices: the folders, the checked items of Options and its submenus (by their object
// names), the chosen zoom and the palette view.
void RestoreWindowSettings(const QString& File, TRecentFolders& Folders, QMenu* Options, TViewMenu& View);
// Writes them.
void KeepWindowSettings(const QString& File, const TRecentFolders& Folders, QMenu* Options,
                        const TViewMenu& View);

}  // namespace zv
