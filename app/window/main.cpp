// JHQScreen Capture: the window and its two commands.
#include <QApplication>

#include "app/window/Form1.h"
#include "image/ZvDIB.h"

int main(int argc, char** argv) {
    zv::InitializeZvDIB();
    int status = 0;
    {
        QApplication application(argc, argv);
        QApplication::setApplicationName(QStringLiteral("jhqscreen"));
        zv::TForm1 Form1;
        Form1.show();
        status = QApplication::exec();
    }
    zv::FinalizeZvDIB();
    return status;
}
