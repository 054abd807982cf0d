/*
 * Drives the window by menu actions, keys, wheel and help events, and checks the zoom, the palette
 * view and the window's size against what the widgets show and the files hold. TLoadedForm writes
 * a bitmap and a palette file, queues their names as dialog answers and clicks load, so a test
 * starts with an image on display. A screen pixel's expected colour is PaletteColor of an index
 * function such as Stripes, taken at the image pixel behind it. Events are processed after a key
 * or wheel turn so that the layout settles before a check.
 */
#include "app/window/ViewMenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include "app/window/PaletteView.h"
#include "app/window/StatusFields.h"
#include "app/window/ZoomSteps.h"
#include "image/ZvDIB.h"
#include "tests/window/ScriptedForm.h"

namespace zv {
namespace {

using test::TempPath;
using test::TScriptedForm;

// Neighbours differ by 1 across and by 7 down, so an image drawn one pixel off fails the colour
// check. Indices do repeat: (7, 0) and (0, 1) are both 7.
int Stripes(int x, int y) {
    return (x + 7 * y) % 256;
}

// A file name of the running test's own, so that tests may run at once.
std::string TestFile(const std::string& Name) {
    return std::string("zv_view_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           Name;
}

std::string TestPath(const std::string& Name) {
    return TempPath(TestFile(Name));
}

// A form showing a Width x Height image of Stripes recoloured with the test palette, saved as Output.
struct TLoadedForm : TScriptedForm {
    explicit TLoadedForm(int Width, int Height, const std::string& Output = TestPath("out.bmp")) {
        Load(Width, Height, Output);
        Form.show();
        Form.resize(400, 300);  // the form's first size, whatever the image: it sizes the window to itself
        QApplication::processEvents();
    }
    void Load(int Width, int Height, const std::string& Output) {
        const std::string source = TestPath("in.bmp");
        test::WriteFile(source, test::EightBitImage(Width, Height, Stripes).Build());
        // One answer for each dialog, in the order the load asks: image, palette, output.
        // Assigning drops answers left from an earlier load; with too few, the next dialog counts
        // as cancelled.
        Answers = {source, test::WritePaletteFile(TestFile("palette.pal")), Output};
        Form.load1Click();
    }
    void Press(Qt::Key Key) {
        QApplication::setActiveWindow(&Form);
        if (!QTest::qWaitForWindowActive(&Form)) ADD_FAILURE() << "the window does not become active";
        QTest::keyClick(&Form, Key, Qt::ControlModifier);
        QApplication::processEvents();
    }
};

TEST(ZoomSteps, StepInAndOutAndFitTheLimit) {
    // A row is a zoom as In and Out, then its next and previous step. The ends return themselves:
    // 1/8 has no smaller step and 8/1 no larger one.
    const struct {
        TZoom zoom, next, previous;
    } steps[] = {{{1, 8}, {1, 6}, {1, 8}}, {{1, 6}, {1, 4}, {1, 8}}, {{1, 4}, {1, 3}, {1, 6}},
                 {{1, 3}, {1, 2}, {1, 4}}, {{1, 2}, {1, 1}, {1, 3}}, {{1, 1}, {2, 1}, {1, 2}},
                 {{2, 1}, {3, 1}, {1, 1}}, {{3, 1}, {4, 1}, {2, 1}}, {{4, 1}, {6, 1}, {3, 1}},
                 {{6, 1}, {8, 1}, {4, 1}}, {{8, 1}, {8, 1}, {6, 1}}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.zoom.Text().toStdString());
        EXPECT_TRUE(NextZoom(s.zoom) == s.next);
        EXPECT_TRUE(PreviousZoom(s.zoom) == s.previous);
    }
    // The result is the largest step, no larger than the given zoom, at which the scaled image
    // fits. 10 pixels at 8/1 make 80, which fits 80 but not 79, so 6/1 is taken; 1 x 1 at 3/1
    // stays although there is room for more. 1/8 is the floor even when too large: 100 pixels
    // still make 13, over the limit of 10.
    const struct {
        TZoom zoom;
        std::int64_t width, height, limit;
        TZoom fitting;
    } fits[] = {
        {{8, 1}, 10, 10, 80, {8, 1}},       {{8, 1}, 10, 10, 79, {6, 1}},
        {{8, 1}, 10, 20, 100, {4, 1}},      {{6, 1}, 100, 1, 10, {1, 8}},
        {{3, 1}, 1, 1, 100, {3, 1}},        {{1, 1}, 2560, 1440, 700, {1, 4}},
        {{1, 1}, 2560, 1440, 1280, {1, 2}}, {{1, 1}, 2560, 1440, 100, {1, 8}},
    };
    for (const auto& f : fits) {
        SCOPED_TRACE(f.zoom.Text().toStdString() + " " + std::to_string(f.width) + "x" +
                     std::to_string(f.height) + " in " + std::to_string(f.limit));
        EXPECT_EQ(FittingZoom(f.zoom, f.width, f.height, f.limit, f.limit).Text(), f.fitting.Text());
    }
    EXPECT_EQ(TZoom({1, 8}).Text(), QStringLiteral("12.5%"));
    EXPECT_EQ(TZoom({1, 3}).Text(), QStringLiteral("33.3%"));
    EXPECT_EQ(TZoom({6, 1}).Text(), QStringLiteral("600%"));
    EXPECT_EQ(TZoom({1, 2}).Scale(5), 3) << "rounded up";
}

TEST(ViewMenu, TheZoomKeysStepThroughTheZoomsWithSquarePixels) {
    const int width = 9, height = 5;
    TLoadedForm f(width, height);
    ASSERT_TRUE(f.Errors.empty());
    // Equal counts as a step in, like Plus. The second Plus at 8/1 must leave it there, and 0 goes
    // from 6/1 to 1/1 in one press.
    const struct {
        Qt::Key key;
        TZoom zoom;
    } presses[] = {
        {Qt::Key_Plus, {2, 1}}, {Qt::Key_Equal, {3, 1}}, {Qt::Key_Plus, {4, 1}},  {Qt::Key_Plus, {6, 1}},
        {Qt::Key_Plus, {8, 1}}, {Qt::Key_Plus, {8, 1}},  {Qt::Key_Minus, {6, 1}}, {Qt::Key_0, {1, 1}},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(QKeySequence(p.key).toString().toStdString() + " to " + p.zoom.Text().toStdString());
        f.Press(p.key);
        // The zooms in this table have Out = 1, so In alone is the factor: at 3/1 screen pixel (7,
        // 4) must show image pixel (2, 1), index 9.
        const int z = p.zoom.In;
        EXPECT_EQ(f.Form.Image1->GetZoom().Text(), p.zoom.Text());
        EXPECT_EQ(f.Form.Status->ZoomField->text(), p.zoom.Text());
        EXPECT_EQ(f.Form.Image1->size(), QSize(width * z, height * z));
        EXPECT_EQ(f.WrongPixel(width * z, height * z, [z](int x, int y) { return Stripes(x / z, y / z); }),
                  "");
        EXPECT_EQ(f.Form.View->ZoomIn1->isEnabled(), z < 8);
        EXPECT_EQ(f.Form.View->ActualSize1->isEnabled(), z > 1);
    }
    const std::vector<QAction*> menu = {f.Form.View->ZoomIn1, f.Form.View->ZoomOut1, f.Form.View->ActualSize1,
                                        f.Form.View->FitToWindow1};
    for (QAction* action : menu)
        EXPECT_TRUE(f.Form.View->View1->actions().contains(action));
}

// Blocks of 12 x 12 pixels of one index: at 1/2, 1/3, 1/4 and 1/6 each screen pixel shows one pixel of
// the block it lies in, drawn by the canvas as the steps in are.
int Blocks(int x, int y) {
    // The 4 x 3 blocks of a 48 x 36 image get twelve different indices, from 0 to 13 * 17 = 221,
    // so a pixel taken from the wrong block shows.
    return (x / 12 + 5 * (y / 12)) * 17 % 256;
}

TEST(ViewMenu, ZoomingOutShowsEachScreenPixelAsOneOfItsBlockOfImagePixels) {
    const int width = 48, height = 36;
    TLoadedForm f(width, height);
    const std::string source = TestPath("blocks.bmp");
    test::WriteFile(source, test::EightBitImage(width, height, Blocks).Build());
    f.Answers = {source, test::WritePaletteFile(TestFile("palette.pal")), TestPath("out.bmp")};
    f.Form.load1Click();
    ASSERT_TRUE(f.Errors.empty());
    const TZoom steps[] = {{1, 2}, {1, 3}, {1, 4}, {1, 6}, {1, 8}};
    for (const TZoom zoom : steps) {
        SCOPED_TRACE(zoom.Text().toStdString());
        f.Press(Qt::Key_Minus);
        EXPECT_EQ(f.Form.Image1->GetZoom().Text(), zoom.Text());
        const int n = zoom.Out;
        // Rounded up, so that a part block at the edge still gets a screen pixel: at 1/8 the
        // height of 36 gives 43 / 8 = 5, not 4.
        EXPECT_EQ(f.Form.Image1->size(), QSize((width + n - 1) / n, (height + n - 1) / n));
        // Where n divides 12, an n x n group never crosses a block's edge, so it does not matter
        // which of its pixels was drawn. 8 does not divide 12, and there only the size is checked.
        if (12 % n == 0) {
            EXPECT_EQ(f.WrongPixel(width / n, height / n, [n](int x, int y) { return Blocks(x * n, y * n); }),
                      "");
        }
        EXPECT_EQ(f.Form.View->ZoomOut1->isEnabled(), n < 8);
    }
}

TEST(ViewMenu, ZoomKeepsTheMiddleOfTheViewAndTheScrollBarsFollow) {
    // Larger than the view at 1/1 already, so both scroll bars stay and the view's size, read
    // once, holds for each zoom.
    const int width = 600, height = 500;
    TLoadedForm f(width, height);
    QScrollBar* h = f.Form.ScrollBox->horizontalScrollBar();
    QScrollBar* v = f.Form.ScrollBox->verticalScrollBar();
    const QSize view = f.Form.ScrollBox->viewport()->size();
    h->setValue(150);
    v->setValue(100);
    // The image pixel at the middle of the view.
    const auto middle = [&] {
        // Scroll position plus half the view is a place in the zoomed image; dividing by z gives
        // the image pixel. Were the view 300 wide, 150 + 150 would give 300 at 1/1, and at 2/1 the
        // bar would have to stand at 450 or 451 to give 300 again.
        const int z = f.Form.Image1->GetZoom().In;
        return QPoint((h->value() + view.width() / 2) / z, (v->value() + view.height() / 2) / z);
    };
    const QPoint before = middle();
    // The middle is compared with the first one, not with the step before, so rounding errors
    // cannot add up unseen.
    for (const int zoom : {2, 3, 1}) {
        SCOPED_TRACE(zoom);
        f.Form.View->SetZoom({zoom, 1});
        EXPECT_EQ(h->maximum(), width * zoom - view.width());
        EXPECT_EQ(v->maximum(), height * zoom - view.height());
        EXPECT_EQ(middle(), before);
        const QImage shown = f.Grab();
        const QPoint at =
            f.Form.ScrollBox->viewport()->mapTo(&f.Form, QPoint(view.width() / 2, view.height() / 2));
        EXPECT_EQ(shown.pixelColor(at), test::PaletteColor(Stripes(before.x(), before.y())));
    }
}

TEST(ViewMenu, CtrlWheelZoomsAboutThePointer) {
    TLoadedForm f(300, 200);
    QWidget* viewport = f.Form.ScrollBox->viewport();
    const QPoint pointer(37, 51);
    const auto underPointer = [&] {
        return f.Form.Image1->ImagePointAt(f.Form.Image1->mapFrom(viewport, pointer));
    };
    const auto wheel = [&](int Delta, Qt::KeyboardModifiers Modifiers) {
        QWheelEvent event(QPointF(pointer), QPointF(viewport->mapToGlobal(pointer)), QPoint(),
                          QPoint(0, Delta), Qt::NoButton, Modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
        QApplication::processEvents();
    };
    const std::optional<QPoint> before = underPointer();
    ASSERT_TRUE(before.has_value());
    const struct {
        int delta;
        TZoom zoom;
        bool held;  // the image point stays under the pointer; not where the whole image fits in the view
    } turns[] = {{120, {2, 1}, true},  {120, {3, 1}, true},   {-120, {2, 1}, true},
                 {-120, {1, 1}, true}, {-120, {1, 2}, false}, {120, {1, 1}, false}};
    for (const auto& t : turns) {
        SCOPED_TRACE(t.zoom.Text().toStdString());
        wheel(t.delta, Qt::ControlModifier);
        EXPECT_EQ(f.Form.Image1->GetZoom().Text(), t.zoom.Text());
        const std::optional<QPoint> now = underPointer();
        ASSERT_TRUE(now.has_value());
        if (t.held) {
            // The scroll bars hold whole numbers, so the point may come out one pixel off; x and y
            // together may miss by 1.
            EXPECT_LE((*now - *before).manhattanLength(), 1) << now->x() << ", " << now->y();
        }
    }
    wheel(120, Qt::NoModifier);
    EXPECT_EQ(f.Form.Image1->GetZoom().Text(), TZoom{}.Text()) << "the wheel alone scrolls";
}

// A touchpad turns the wheel in small parts: the zoom steps once for each whole notch (120) of their sum,
// several steps for an event of several notches, and a gesture starts its count afresh.
TEST(ViewMenu, CtrlWheelStepsOncePerWholeNotch) {
    TLoadedForm f(300, 200);
    QWidget* viewport = f.Form.ScrollBox->viewport();
    const auto wheel = [&](int Delta, Qt::KeyboardModifiers Modifiers, Qt::ScrollPhase Phase) {
        const QPoint pointer(20, 20);
        QWheelEvent event(QPointF(pointer), QPointF(viewport->mapToGlobal(pointer)), QPoint(),
                          QPoint(0, Delta), Qt::NoButton, Modifiers, Phase, false);
        QApplication::sendEvent(viewport, &event);
        QApplication::processEvents();
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, none = Qt::NoModifier;
    // The sums run 40, 80, 120 for the first step in, then -60, -120 for the step out. 100 is left
    // over when the next gesture begins; it is dropped, so 100 more makes no step and 20 completes
    // the notch. The two turns of 60 with a plain turn between them must not join to 120. 360 is
    // three steps, 2 to 3 to 4 to 6, and -300 is two, 6 to 4 to 3.
    const struct {
        int delta;
        Qt::KeyboardModifiers modifiers;
        Qt::ScrollPhase phase;
        TZoom zoom;
    } turns[] = {
        {40, ctrl, Qt::ScrollBegin, {1, 1}},     {40, ctrl, Qt::ScrollUpdate, {1, 1}},
        {40, ctrl, Qt::ScrollUpdate, {2, 1}},    {-60, ctrl, Qt::ScrollUpdate, {2, 1}},
        {-60, ctrl, Qt::ScrollUpdate, {1, 1}},   {100, ctrl, Qt::ScrollUpdate, {1, 1}},
        {100, ctrl, Qt::ScrollBegin, {1, 1}},    {20, ctrl, Qt::ScrollUpdate, {2, 1}},
        {60, ctrl, Qt::NoScrollPhase, {2, 1}},   {60, none, Qt::NoScrollPhase, {2, 1}},
        {60, ctrl, Qt::NoScrollPhase, {2, 1}},   {360, ctrl, Qt::NoScrollPhase, {6, 1}},
        {-300, ctrl, Qt::NoScrollPhase, {3, 1}},
    };
    for (std::size_t i = 0; i < std::size(turns); ++i) {
        SCOPED_TRACE("turn " + std::to_string(i));
        wheel(turns[i].delta, turns[i].modifiers, turns[i].phase);
        EXPECT_EQ(f.Form.Image1->GetZoom().Text(), turns[i].zoom.Text());
    }
}

TEST(ViewMenu, EachNewImageSizesTheWindowToItWithinTheScreen) {
    TScriptedForm f;
    f.Form.show();
    const auto load = [&](int Width, int Height) {
        const std::string source = TestPath("in.bmp");
        test::WriteFile(source, test::EightBitImage(Width, Height, Stripes).Build());
        f.Answers = {source, test::WritePaletteFile(TestFile("palette.pal")), TestPath("out.bmp")};
        f.Form.load1Click();
        QApplication::processEvents();
        ASSERT_TRUE(f.Errors.empty());
    };
    load(50, 40);
    const QSize available = f.Form.screen()->availableGeometry().size();
    EXPECT_EQ(f.Form.Image1->GetZoom().Text(), TZoom{}.Text());
    EXPECT_EQ(f.Form.ScrollBox->viewport()->size().expandedTo(QSize(50, 40)),
              f.Form.ScrollBox->viewport()->size())
        << "the whole image is in view";
    EXPECT_FALSE(f.Form.ScrollBox->horizontalScrollBar()->isVisible());

    // A screenshot larger than the screen: the largest step out at which it fits.
    const int width = available.width() * 3 / 2, height = available.height() * 3 / 2;
    load(width, height);
    const TZoom zoom = f.Form.Image1->GetZoom();
    EXPECT_EQ(zoom.In, 1);
    EXPECT_LE(f.Form.frameGeometry().width(), available.width());
    EXPECT_LE(f.Form.frameGeometry().height(), available.height());
    const QSize view = f.Form.ScrollBox->maximumViewportSize();
    EXPECT_LE(f.Form.Image1->width(), view.width());
    EXPECT_LE(f.Form.Image1->height(), view.height());
    // The space for the view in the largest window allowed: the screen's free area less what
    // surrounds the view in the form. The next larger step must be too large for it in at least
    // one direction.
    const QSize room = available - (f.Form.size() - view);
    const TZoom larger = NextZoom(zoom);
    EXPECT_TRUE(larger.Scale(width) > room.width() || larger.Scale(height) > room.height())
        << zoom.Text().toStdString() << " is not the largest step that fits";

    // Fit to the window as it is, after the user made it smaller.
    f.Form.resize(400, 300);
    QApplication::processEvents();
    f.Form.View->FitToWindow1->trigger();
    const QSize inWindow = f.Form.ScrollBox->maximumViewportSize();
    // A fit stops at 1/8 even if the image is still too large, so these checks need a screen small
    // enough for 1/8 of the image to fit a 400 x 300 window.
    const TZoom fitted = f.Form.Image1->GetZoom();
    EXPECT_LE(fitted.Scale(width), inWindow.width());
    EXPECT_LE(fitted.Scale(height), inWindow.height());
    EXPECT_TRUE(NextZoom(fitted).Scale(width) > inWindow.width() ||
                NextZoom(fitted).Scale(height) > inWindow.height());
}

TEST(ViewMenu, AMaximizedWindowKeepsItsSizeAndTheImageFitsInIt) {
    TScriptedForm f;
    f.Form.showMaximized();
    QApplication::processEvents();
    // If the platform did not maximize the window, the size check below would say nothing about a
    // maximized one, so the test ends here.
    ASSERT_TRUE(f.Form.isMaximized());
    const QSize maximized = f.Form.size();
    const QSize available = f.Form.screen()->availableGeometry().size();
    const int width = available.width() * 3 / 2, height = available.height() * 3 / 2;
    const std::string source = TestPath("in.bmp");
    test::WriteFile(source, test::EightBitImage(width, height, Stripes).Build());
    f.Answers = {source, test::WritePaletteFile(TestFile("palette.pal")), TestPath("out.bmp")};
    f.Form.load1Click();
    QApplication::processEvents();
    ASSERT_TRUE(f.Errors.empty());
    EXPECT_EQ(f.Form.size(), maximized);
    EXPECT_LE(f.Form.Image1->width(), f.Form.ScrollBox->maximumViewportSize().width());
    EXPECT_LE(f.Form.Image1->height(), f.Form.ScrollBox->maximumViewportSize().height());
}

TEST(ViewMenu, ZoomNeverChangesTheSavedFile) {
    const std::string natural = TestPath("natural.bmp"), zoomed = TestPath("zoomed.bmp");
    TLoadedForm f(13, 7, natural);
    f.Form.View->SetZoom({4, 1});
    f.Load(13, 7, zoomed);
    ASSERT_TRUE(f.Errors.empty());
    // The second load of the same pixels keeps the 4/1, so 13 x 7 shows as 52 x 28. Without this
    // check both files might have been saved at 1/1, and their equal bytes would prove nothing.
    EXPECT_EQ(f.Form.Image1->size(), QSize(52, 28));
    EXPECT_EQ(test::ReadFile(zoomed), test::ReadFile(natural));
}

TEST(ViewMenu, ThePaletteViewShowsTheColourTableWithEachCellsIndexAndColour) {
    TScriptedForm empty;
    empty.Form.show();
    EXPECT_TRUE(empty.Form.View->PaletteDock->isVisible()) << "the palette view is open at start";
    EXPECT_TRUE(empty.Form.View->Palette1->Colors().empty());

    TLoadedForm f(4, 4);
    TPaletteView* view = f.Form.View->Palette1;
    ASSERT_EQ(view->Colors().size(), 256u);
    const QImage grid = view->grab().toImage();
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(view->Colors()[std::size_t(i)], test::PaletteColor(i)) << i;
        ASSERT_EQ(grid.pixelColor(view->CellRect(i).center()), test::PaletteColor(i)) << i;
    }
    EXPECT_EQ(view->CellRect(17), QRect(11, 11, 9, 9)) << "entry 17 is in row 1, column 1";

    // Entry 255 has green 2 * 255 = 510, of which 254 is kept. The widget's last pixel, bottom
    // right, still belongs to entry 255; one pixel past the right edge gives -1.
    const struct {
        QPoint at;
        const char* tip;  // nullptr: none
    } tips[] = {
        {view->CellRect(0).center(), "0番: R 0, G 0, B 255"},
        {view->CellRect(5).center(), "5番: R 5, G 10, B 250"},
        {view->CellRect(255).center(), "255番: R 255, G 254, B 0"},
        {QPoint(view->width() - 1, view->height() - 1), "255番: R 255, G 254, B 0"},
    };
    for (const auto& t : tips) {
        SCOPED_TRACE(t.tip);
        QHelpEvent help(QEvent::ToolTip, t.at, view->mapToGlobal(t.at));
        QApplication::sendEvent(view, &help);
        EXPECT_EQ(QToolTip::text(), QString::fromUtf8(t.tip));
        QToolTip::hideText();
    }
    EXPECT_EQ(view->IndexAt(QPoint(view->width(), 0)), -1);

    // A table shorter than 256 entries: the cells past its end are empty.
    TZvDIB twoEntries;
    // A new TZvDIB has a table of two colours. Entry 1 is the last, black; entry 2 lies past the
    // end and its tip says there is none.
    view->ShowColorTable(&twoEntries);
    EXPECT_EQ(view->Colors().size(), 2u);
    EXPECT_EQ(view->ToolTipOf(1), QStringLiteral("1番: R 0, G 0, B 0"));
    EXPECT_EQ(view->ToolTipOf(2), QStringLiteral("2番: なし"));
}

TEST(ViewMenu, ThePaletteDockClosesAndReopensFromTheViewMenu) {
    TLoadedForm f(4, 4);
    QDockWidget* dock = f.Form.View->PaletteDock;
    QAction* toggle = f.Form.View->PaletteView1;
    EXPECT_EQ(toggle->text(), QStringLiteral("パレット（&P）"));
    EXPECT_TRUE(f.Form.View->View1->actions().contains(toggle));
    EXPECT_TRUE(toggle->isChecked());
    dock->close();
    EXPECT_FALSE(dock->isVisible());
    EXPECT_FALSE(toggle->isChecked());
    toggle->trigger();
    EXPECT_TRUE(dock->isVisible());
    // Looked up through the dock, so the view must still be part of its content, and closing must
    // not have lost the colours.
    EXPECT_EQ(dock->widget()->findChild<TPaletteView*>()->Colors().size(), 256u);
}

// The screenshot goes to the build directory for a person to look at: the image at 2x beside its palette.
// Under an X server (-platform xcb) it is what the server shows.
TEST(ViewMenu, SavesAScreenshotAtTwiceTheSizeWithThePaletteView) {
    TLoadedForm f(96, 64);
    f.Form.resize(560, 360);
    f.Form.View->SetZoom({2, 1});
    // The window must be on the screen before it is grabbed; the wait after this gives it time to
    // paint.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.Form));
    QTest::qWait(100);
    const QPixmap shot = f.Form.screen()->grabWindow(f.Form.winId());
    // Where the platform gives no picture of the screen, the form draws itself instead. save()
    // returns false when the file cannot be written, which fails the test; the pixels are not
    // compared.
    EXPECT_TRUE(
        (shot.isNull() ? f.Form.grab() : shot).save(QStringLiteral(ZV_SCREENSHOT_DIR "/window-zoom.png")));
}

}  // namespace
}  // namespace zv
