// JHQScreen Capture: the window and its two commands.
#include <QApplication>

#include <memory>

#include "app/window/Form1.h"
#include "app/window/QtClipboardBackend.h"
#include "image/ZvDIB.h"
#include "platform/Clipboard.h"

int main(int argc, char** argv) {
    zv::InitializeZvDIB();
    int status = 0;
    {
        QApplication application(argc, argv);
        QApplication::setApplicationName(QStringLiteral("jhqscreen"));
        // The system clipboard serves only while the application object lives.
        zv::Clipboard().SetBackend(std::make_unique<zv::TQtClipboardBackend>());
        {
            zv::TForm1 Form1;
            Form1.show();
            status = QApplication::exec();
        }
        zv::Clipboard().SetBackend(nullptr);
    }
    zv::FinalizeZvDIB();
    return status;
}
