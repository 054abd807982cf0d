// The window with PNG and JPEG: Load of a PNG saved as PNG, a dropped JPEG.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include "app/window/Form1.h"
#include "image/ZvDIB.h"
#include "platform/system/Streams.h"
#include "tests/window/ScriptedForm.h"

namespace zv {
namespace {

using test::TempPath;
using test::TScriptedForm;

// A step right adds 3 and a step down adds 5, so shifted or flipped rows show up. In a 9 by 7
// image the highest value is 8 * 3 + 6 * 5 = 54, and the remainder changes nothing.
int Checks(int x, int y) {
    return (x * 3 + y * 5) % 256;
}

// The indices of an 8-bit image, row by row from the top.
std::vector<int> Indices(const TZvDIB& Dib) {
    const TZvDIBRecord& r = Dib.InternalDIB()->FDIB;
    const std::int64_t line = LineSize(r.Header.biWidth, 8);
    std::vector<int> out;
    for (int y = 0; y < Dib.GetHeight(); ++y) {
        // A positive height means the bottom row is stored first: with 7 rows, the top row y = 0
        // is memory row 6.
        const std::int64_t row = r.Header.biHeight > 0 ? Dib.GetHeight() - 1 - y : y;
        for (int x = 0; x < Dib.GetWidth(); ++x)
            out.push_back(r.Bits[row * line + x]);
    }
    return out;
}

TEST(Form1ImageFiles, LoadTakesAnIndexedPngAndSavesItAsPngWithItsIndices) {
    const std::string bitmap = TempPath("zv_png_src.bmp");
    test::WriteFile(bitmap, test::EightBitImage(9, 7, Checks).Build());
    TZvDIB source;
    source.LoadFromFile(bitmap);
    const std::string png = TempPath("zv_png_in.png");
    source.SaveToFile(png);
    // A file left by an earlier run is removed, so that the one read below must come from this
    // load.
    const std::string output = TempPath("zv_png_out.png");
    ::unlink(output.c_str());

    TScriptedForm f;
    // In the order the dialogs ask: image, palette, output.
    f.Answers = {png, test::WritePaletteFile("zv_png.pal"), output};
    f.Form.load1Click();

    ASSERT_TRUE(f.Errors.empty()) << f.Errors[0].Message;
    EXPECT_EQ(f.Form.Image1->size(), QSize(9, 7));
    EXPECT_EQ(f.WrongPixel(9, 7, Checks), "");
    TZvDIB saved;
    saved.LoadFromFile(output);
    EXPECT_EQ(saved.GetFileFormat(), TZvImageFormat::Png);
    EXPECT_EQ(saved.GetBitCount(), 8);
    EXPECT_EQ(Indices(saved), Indices(source));
    // No pixel uses an index above 54, so entry 200 shows that the palette's unused colours are
    // saved too.
    EXPECT_EQ(saved.InternalDIB()->FDIB.Colors[200].rgbRed, test::PaletteColor(200).red());
}

TEST(Form1ImageFiles, ADroppedJpegIsLoaded) {
    QImage photo(12, 8, QImage::Format_RGB32);
    photo.fill(qRgb(128, 128, 128));
    const std::string jpeg = TempPath("zv_drop.jpg");
    ASSERT_TRUE(photo.save(QString::fromStdString(jpeg), "JPEG"));
    const std::string output = TempPath("zv_drop_out.bmp");
    ::unlink(output.c_str());

    TScriptedForm f;
    // Only palette and output are asked for; the image's path comes with the drop.
    f.Answers = {test::WritePaletteFile("zv_drop.pal"), output};
    // Both events keep a bare pointer to the data, so it has to outlive them.
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(jpeg))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.Form, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.Form, &drop);
    // Runs whatever the drop left in the event queue before the results are read.
    QApplication::processEvents();

    ASSERT_TRUE(f.Errors.empty()) << f.Errors[0].Message;
    EXPECT_EQ(f.Form.Image1->size(), QSize(12, 8));
    TZvDIB saved;
    saved.LoadFromFile(output);
    EXPECT_EQ(saved.GetBitCount(), 24);
    // The first stored byte is the blue of a corner pixel. The picture is one even grey, so the
    // row order does not matter, and the tolerance of 2 allows for JPEG's lossy coding.
    const std::uint8_t* pixel = saved.InternalDIB()->FDIB.Bits;
    EXPECT_NEAR(pixel[0], 128, 2);
}

}  // namespace
}  // namespace zv
