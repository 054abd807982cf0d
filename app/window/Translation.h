// The toolkit's own Japanese translation, so that its dialogs, buttons and message boxes speak the
// window's language whatever the user's locale.
#pragma once

class QCoreApplication;
class QTranslator;

namespace zv {

// Installs the toolkit's Japanese translation into Application; the translator is Application's child.
// nullptr when the translation is not installed on the system (Debian: qt6-translations-l10n).
QTranslator* InstallToolkitTranslation(QCoreApplication* Application);

}  // namespace zv
