// The window's tests run under the toolkit's offscreen platform, inside one application object.
#include <gtest/gtest.h>

#include <QApplication>

#include "image/ZvDIB.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    zv::InitializeZvDIB();
    const int status = RUN_ALL_TESTS();
    zv::FinalizeZvDIB();
    return status;
}
