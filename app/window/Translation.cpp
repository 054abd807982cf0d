/*
 * Switches the toolkit's own texts together with the program's language. SetWindowLanguage removes
 * and deletes its previous translator before loading another, so repeated calls do not pile them
 * up.
 */
#include "app/window/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zv {

QTranslator* InstallToolkitTranslation(QCoreApplication* Application) {
    auto* translator = new QTranslator(Application);
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // As a child of Application it would otherwise stay until the application ends.
        delete translator;
        return nullptr;
    }
    return translator;
}

void SetWindowLanguage(TLanguage Language) {
    static QTranslator* toolkit = nullptr;
    UseLanguage(Language);
    if (toolkit != nullptr) {
        QCoreApplication::removeTranslator(toolkit);
        delete toolkit;
        toolkit = nullptr;
    }
    if (Language == TLanguage::Japanese) toolkit = InstallToolkitTranslation(QCoreApplication::instance());
}

}  // namespace zv
