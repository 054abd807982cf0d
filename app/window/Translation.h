// The window's language: the program's texts and the toolkit's own dialogs, buttons and message boxes
// speak the same one.
#pragma once

#include <QString>

#include "app/Language.h"

class QCoreApplication;
class QTranslator;

namespace zv {

// Installs the toolkit's Japanese translation into Application; the translator is Application's child.
// nullptr when the translation is not installed on the system (Debian: qt6-translations-l10n).
QTranslator* InstallToolkitTranslation(QCoreApplication* Application);

// Makes Language the program's language and the toolkit's: its Japanese translation under Japanese only.
// Forms made afterwards speak it.
void SetWindowLanguage(TLanguage Language);

// A text the window shows, in the program's language (Tr of app/Language.h as a QString).
inline QString TrQ(const char* Japanese) {
    return QString::fromUtf8(Tr(Japanese));
}

}  // namespace zv
