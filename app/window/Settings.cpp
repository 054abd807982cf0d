/*
 * Keeps the window's folders, menu options, zoom and palette visibility in an INI file and puts
 * them back. Both directions build the same keys, the options' from the actions' object names, so
 * renaming an action loses its saved choice. Each value is restored on its own: one that is absent
 * or not in the form written is skipped and leaves the present state.
 */
#include "app/window/Settings.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QDockWidget>
#include <QMenu>
#include <QSettings>

#include <functional>
#include <optional>

#include "app/window/Dialogs.h"
#include "app/window/ViewMenu.h"

namespace zv {

namespace {

// Every checkable item of Menu and its submenus that has an object name.
void ForEachOption(QMenu* Menu, const std::function<void(QAction*)>& Visit) {
    // An item with a submenu is only descended into, never visited itself.
    for (QAction* action : Menu->actions()) {
        if (action->menu() != nullptr)
            ForEachOption(action->menu(), Visit);
        else if (action->isCheckable() && !action->objectName().isEmpty())
            Visit(action);
    }
}

// A flag as written: "true" or "false", nothing else.
std::optional<bool> Flag(const QSettings& Settings, const QString& Key) {
    // An absent key reads as empty text and ends as nullopt, which lets callers tell "not saved"
    // from "false".
    const QString text = Settings.value(Key).toString();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
    return std::nullopt;
}

QString ZoomText(TZoom Zoom) {
    return QStringLiteral("%1/%2").arg(Zoom.In).arg(Zoom.Out);
}

std::optional<TZoom> ZoomOf(const QString& Text) {
    // Matching against ZoomText's own output needs no parsing and can only yield a member of
    // ZoomSteps.
    for (const TZoom step : ZoomSteps)
        if (ZoomText(step) == Text) return step;
    return std::nullopt;
}

// The folders read back; one kept under another name is written but not restored.
const char* const FolderNames[] = {"source", "palette", "output"};

}  // namespace

QString DefaultSettingsFile() {
    // This temporary object serves only to ask Qt for the path.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("jhqscreen"),
                     QStringLiteral("jhqscreen"))
        .fileName();
}

void RestoreWindowSettings(const QString& File, TRecentFolders& Folders, QMenu* Options, TViewMenu& View) {
    const QSettings settings(File, QSettings::IniFormat);
    // A file that does not exist yet is no error to QSettings; its values simply read as empty.
    if (settings.status() != QSettings::NoError) return;
    for (const char* name : FolderNames) {
        const QString folder = settings.value(QStringLiteral("folders/") + QLatin1String(name)).toString();
        // A relative path would depend on the current directory, so it is skipped.
        if (!folder.isEmpty() && QDir::isAbsolutePath(folder)) Folders.Set(name, folder.toStdString());
    }
    // A choice of an exclusive group is only ever checked, which unchecks the others: a file that unchecks
    // the group's choice without checking another must not leave the group without one.
    ForEachOption(Options, [&](QAction* action) {
        const auto checked = Flag(settings, QStringLiteral("options/") + action->objectName());
        const QActionGroup* group = action->actionGroup();
        if (checked && (*checked || group == nullptr || !group->isExclusive())) action->setChecked(*checked);
    });
    if (const auto zoom = ZoomOf(settings.value(QStringLiteral("view/zoom")).toString())) View.SetZoom(*zoom);
    // True only for a stored "false": an empty optional does not equal false, so a missing key
    // leaves the dock alone.
    if (Flag(settings, QStringLiteral("view/palette")) == false) View.PaletteDock->hide();
}

void KeepWindowSettings(const QString& File, const TRecentFolders& Folders, QMenu* Options,
                        const TViewMenu& View) {
    // Values already in the file stay unless overwritten below. What is still unsaved is written
    // when this object is destroyed.
    QSettings settings(File, QSettings::IniFormat);
    for (const auto& [name, folder] : Folders.All())
        settings.setValue(QStringLiteral("folders/") + QString::fromStdString(name),
                          QString::fromStdString(folder));
    ForEachOption(Options, [&](QAction* action) {
        settings.setValue(QStringLiteral("options/") + action->objectName(),
                          action->isChecked() ? QStringLiteral("true") : QStringLiteral("false"));
    });
    settings.setValue(QStringLiteral("view/zoom"), ZoomText(View.ChosenZoom()));
    // isHidden tells whether the dock itself was hidden; isVisible would also be false while the
    // main window is not on screen.
    settings.setValue(QStringLiteral("view/palette"),
                      View.PaletteDock->isHidden() ? QStringLiteral("false") : QStringLiteral("true"));
}

}  // namespace zv
