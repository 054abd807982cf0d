// JHQScreen Capture: the window and its two commands. A file named on the command line starts Load with it.
#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/window/Form1.h"
#include "app/window/QtClipboardBackend.h"
#include "app/window/Settings.h"
#include "app/window/Translation.h"
#include "image/ZvDIB.h"
#include "platform/graphics/Clipboard.h"

namespace {

const char* const Usage =
    "usage: jhqscreen [FILE]\n"
    "\n"
    "Opens the window JHQScreen Capture. With FILE, starts Load with FILE as the source bitmap: the palette\n"
    "and output dialogs follow.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before the toolkit starts, so that they need no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("jhqscreen " ZV_VERSION);
            return 0;
        }
    }

    zv::InitializeZvDIB();
    int status = 0;
    {
        QApplication application(argc, argv);
        QApplication::setApplicationName(QStringLiteral("jhqscreen"));
        QApplication::setApplicationVersion(QStringLiteral(ZV_VERSION));
        QApplication::setDesktopFileName(QStringLiteral("org.jhqscreen.capture"));
        QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("jhqscreen")));
        zv::SetWindowLanguage(zv::LanguageOfEnvironment());

        // What the toolkit left of the arguments: at most one file.
        const QStringList files = QApplication::arguments().mid(1);
        QString fault;
        if (files.size() > 1)
            fault = QStringLiteral("one file at most");
        else if (!files.isEmpty() && files[0].startsWith('-'))
            fault = QStringLiteral("unknown option ") + files[0];
        if (!fault.isEmpty()) {
            std::fprintf(stderr, "jhqscreen: %s\n%s", qPrintable(fault), Usage);
            status = 2;
        } else {
            // The system clipboard serves only while the application object lives.
            zv::Clipboard().SetBackend(std::make_unique<zv::TQtClipboardBackend>());
            {
                zv::TForm1 Form1(nullptr, zv::DefaultSettingsFile());
                Form1.show();
                if (!files.isEmpty()) Form1.OpenFileLater(files[0].toStdString());
                status = QApplication::exec();
            }
            zv::Clipboard().SetBackend(nullptr);
        }
    }
    zv::FinalizeZvDIB();
    return status;
}
