// The window's tests run under the toolkit's offscreen platform, inside one application object.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/window/Translation.h"
#include "image/ZvDIB.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    zv::InitializeZvDIB();
    // The tests compare the Japanese texts; those of both languages switch for themselves.
    zv::SetWindowLanguage(zv::TLanguage::Japanese);
    const int status = RUN_ALL_TESTS();
    zv::FinalizeZvDIB();
    return status;
}
