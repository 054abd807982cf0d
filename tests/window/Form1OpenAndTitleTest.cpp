/*
 * Checks how the main window takes a source file that comes from outside its own dialogs, and what
 * it keeps afterwards in its title and its dialog folders. TScriptedForm answers the dialogs from
 * a list filled beforehand and records the dialogs asked and the errors shown. OpenFileLater and a
 * drop merely queue the Load, so those tests run the event loop before they look at the result,
 * while the click handlers do their work at once.
 */
#include "app/window/Form1.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image/ZvDIB.h"
#include "platform/graphics/Clipboard.h"
#include "tests/support/GlobalBlocks.h"
#include "tests/window/ScriptedForm.h"

namespace zv {
namespace {

using test::TempPath;
using test::TScriptedForm;

// Gives the palette index of pixel (x, y). At (5, 2) it is 5 ^ 2 = 7, times 9 = 63, the largest
// index in a 6 x 5 image, so the remainder changes nothing at the sizes used here.
int Checks(int x, int y) {
    return (x ^ y) * 9 % 256;
}

// A new folder in the test directory.
std::string MakeFolder(const std::string& Name) {
    const std::string folder = TempPath(Name);
    QDir().mkpath(QString::fromStdString(folder));
    return folder;
}

// The drag and drop events built from this data keep a plain pointer and don't own it, so the
// caller has to hold the returned object until the last event is sent.
std::unique_ptr<QMimeData> FileDrag(const std::vector<QUrl>& Urls) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(QList<QUrl>(Urls.begin(), Urls.end()));
    return data;
}

// A FIFO as the bitmap, the palette or the output is refused at once with a message: opening it would hold
// the window until some process writes to it or reads it. (A writer comes after two seconds, should the
// window wait.)
TEST(Form1, AFifoAsASourceIsRefusedWithoutWaiting) {
    const std::string source = TempPath("zv_fifo_in.bmp");
    test::WriteFile(source, test::EightBitImage(6, 5, Checks).Build());
    const std::string fifo = TempPath("zv_fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening the FIFO for reading and writing at once releases a window that blocks on either
    // end, so the checks fail instead of hanging. The child leaves through _exit, which skips the
    // cleanup of the test framework and Qt in the copied process.
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::sleep(2);
        ::close(::open(fifo.c_str(), O_RDWR));
        ::_exit(0);
    }
    const std::string palette = test::WritePaletteFile("zv_fifo.pal");
    // The answers run up to and including the FIFO, and asked counts the dialogs shown by then. As
    // the bitmap it is refused before the palette dialog opens, hence 0; as the output it is the
    // second answer, hence 2.
    const struct {
        const char* name;
        std::string source;
        std::deque<std::optional<std::string>> answers;
        std::size_t asked;
    } cases[] = {
        {"bitmap", fifo, {}, 0},
        {"palette", source, {fifo}, 1},
        {"output", source, {palette, fifo}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedForm f;
        f.Answers = c.answers;
        f.Form.OpenFileLater(c.source);
        QApplication::processEvents();
        ASSERT_EQ(f.Errors.size(), 1u);
        EXPECT_EQ(f.Errors[0].Message, "ﾌｧｲﾙ " + fifo + " は通常のﾌｧｲﾙではありません");
        EXPECT_EQ(f.Asked.size(), c.asked);
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::unlink(fifo.c_str());
}

TEST(Form1, AFileGivenOrDroppedStartsLoadWithItAsTheSource) {
    const std::string source = TempPath("zv_open_in.bmp");
    test::WriteFile(source, test::EightBitImage(6, 5, Checks).Build());
    const std::string palette = test::WritePaletteFile("zv_open.pal");
    const std::string output = TempPath("zv_open_out.bmp");

    const struct {
        const char* name;
        std::function<void(TForm1&)> start;
    } ways[] = {
        {"named on the command line", [&](TForm1& form) { form.OpenFileLater(source); }},
        {"dropped",
         [&](TForm1& form) {
             EXPECT_TRUE(form.acceptDrops());
             const auto data = FileDrag({QUrl::fromLocalFile(QString::fromStdString(source))});
             QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, data.get(), Qt::LeftButton,
                                   Qt::NoModifier);
             QApplication::sendEvent(&form, &enter);
             ASSERT_TRUE(enter.isAccepted());
             QDropEvent drop(QPointF(50, 50), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(&form, &drop);
             EXPECT_TRUE(drop.isAccepted());
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ::unlink(output.c_str());
        TScriptedForm f;
        // Two answers are enough, because the source dialog is skipped when the file is already
        // known.
        f.Answers = {palette, output};
        way.start(f.Form);
        EXPECT_TRUE(f.Asked.empty()) << "Load starts once the event loop runs";
        QApplication::processEvents();

        ASSERT_TRUE(f.Errors.empty()) << f.Errors[0].Message;
        EXPECT_EQ(f.Asked,
                  (std::vector<const TFileDialog*>{&f.Form.OpenDialog1, &f.Form.SavePictureDialog1}));
        EXPECT_EQ(f.Form.Image1->size(), QSize(6, 5));
        EXPECT_EQ(f.WrongPixel(6, 5, Checks), "");
        EXPECT_TRUE(test::FileExists(output));
    }
}

TEST(Form1, OnlyADragThatCarriesALocalFileIsAccepted) {
    const std::string source = TempPath("zv_drag_in.bmp");
    test::WriteFile(source, test::EightBitImage(2, 2, Checks).Build());
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString(source));
    // One local file anywhere in the list is enough, so a web address before it does no harm. A
    // folder is a local URL too but is refused, and so is text that merely looks like a file name.
    const struct {
        const char* name;
        std::vector<QUrl> urls;
        bool accepted;
    } drags[] = {
        {"a file", {file}, true},
        {"a web page, then a file", {QUrl("https://example.org/a.bmp"), file}, true},
        {"a folder", {QUrl::fromLocalFile(QString::fromStdString(::testing::TempDir()))}, false},
        {"a web page", {QUrl("https://example.org/a.bmp")}, false},
        {"text", {}, false},
    };
    for (const auto& d : drags) {
        SCOPED_TRACE(d.name);
        TScriptedForm f;
        const auto data = FileDrag(d.urls);
        if (d.urls.empty()) data->setText(QStringLiteral("a.bmp"));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        // Starting from ignored, the event can end up accepted only through a handler.
        enter.ignore();
        QApplication::sendEvent(&f.Form, &enter);
        EXPECT_EQ(enter.isAccepted(), d.accepted);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        drop.ignore();
        QApplication::sendEvent(&f.Form, &drop);
        // An accepted drop has queued the Load, so its first dialog is asked here. With no answers
        // scripted the command is expected to end there, which gives the count of 1.
        QApplication::processEvents();
        EXPECT_EQ(f.Asked.size(), d.accepted ? 1u : 0u);
    }
}

TEST(Form1, TheTitleNamesTheFileTheShownImageWasSavedTo) {
    const std::string source = TempPath("zv_title_in.bmp");
    test::WriteFile(source, test::EightBitImage(3, 3, Checks).Build());
    const std::string palette = test::WritePaletteFile("zv_title.pal");
    const std::string badPalette = test::WritePaletteFile("zv_title_bad.pal", 10);
    Clipboard().SetBackend(std::make_unique<TInProcessClipboardBackend>());
    Clipboard().SetAsHandle(CF_DIB, test::NewBlock(test::WithoutFileHeader(test::ReadFile(source))));

    TScriptedForm f;
    EXPECT_EQ(f.Form.windowTitle(), QStringLiteral("JHQScreen Capture"));
    // The steps run in this order on one form, and a title depends on what the steps before it
    // left. Cancelling, or failing before the image is shown, keeps the title of the pasted
    // picture. An image that is shown but could not be saved belongs to no file, so the bare
    // caption returns.
    const struct {
        const char* name;
        bool paste;
        std::deque<std::optional<std::string>> answers;
        const char* title;
    } steps[] = {
        {"Load saves",
         false,
         {source, palette, TempPath("zv_title_out.bmp")},
         "JHQScreen Capture - zv_title_out.bmp"},
        {"Paste saves",
         true,
         {palette, TempPath("zv_title_paste.bmp")},
         "JHQScreen Capture - zv_title_paste.bmp"},
        {"cancelled", false, {source, std::nullopt}, "JHQScreen Capture - zv_title_paste.bmp"},
        {"fails before showing",
         false,
         {source, badPalette, TempPath("zv_title_no.bmp")},
         "JHQScreen Capture - zv_title_paste.bmp"},
        {"shown but not saved",
         false,
         {source, palette, TempPath("no_such_folder/zv_title.bmp")},
         "JHQScreen Capture"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        f.Answers = s.answers;
        s.paste ? f.Form.N1Click() : f.Form.load1Click();
        f.Grab();  // painting the image changes nothing of it
        EXPECT_EQ(f.Form.windowTitle(), QString::fromUtf8(s.title));
    }
    EXPECT_EQ(f.Errors.size(), 2u);
    Clipboard().SetBackend(nullptr);
}

TEST(Form1, EachDialogOpensInTheFolderOfTheLastFileChosenInIt) {
    const std::string sources = MakeFolder("zv_folders_sources"),
                      palettes = MakeFolder("zv_folders_palettes"),
                      outputs = MakeFolder("zv_folders_outputs"), dropped = MakeFolder("zv_folders_dropped");
    const std::string source = sources + "/in.bmp", drop = dropped + "/in.bmp";
    test::WriteFile(source, test::EightBitImage(2, 2, Checks).Build());
    test::WriteFile(drop, test::EightBitImage(2, 2, Checks).Build());
    const std::string palette = palettes + "/p.pal";
    test::WriteFile(palette, test::ReadFile(test::WritePaletteFile("zv_folders.pal")));

    TScriptedForm f;
    std::vector<std::string> openedIn;  // the remembered folder as each dialog opens
    const TDialogRunner answer = f.Form.RunDialog;
    // Notes the folder first and then passes the dialog on, so the record holds the folder before
    // the answer can change it. The copy in answer is needed because this assignment replaces the
    // runner.
    f.Form.RunDialog = [&](const TFileDialog& Dialog) {
        openedIn.push_back(Dialog.Folder + ": " + f.Form.RecentFolders->Get(Dialog.Folder));
        return answer(Dialog);
    };
    f.Answers = {source, palette, outputs + "/out.bmp"};
    f.Form.load1Click();
    f.Answers = {std::nullopt};
    f.Form.N1Click();
    f.Answers = {std::nullopt};
    // The palette dialog is cancelled here, yet the dropped file's folder counts as the source's
    // from now on: the next Load opens in dropped, not in sources.
    f.Form.OpenFile(drop);
    f.Answers = {std::nullopt};
    f.Form.load1Click();
    f.Answers = {palette, std::nullopt};
    f.Form.N1Click();
    ASSERT_TRUE(f.Errors.empty()) << f.Errors[0].Message;
    // Three dialogs come from the first Load, one from each of the three cancelled commands and
    // two from the last Paste, eight in all.
    EXPECT_EQ(openedIn,
              (std::vector<std::string>{
                  "source: ", "palette: ", "output: " + sources,  // the output: the source's at first
                  "palette: " + palettes, "palette: " + palettes, "source: " + dropped,
                  "palette: " + palettes, "output: " + outputs}));
}

}  // namespace
}  // namespace zv
