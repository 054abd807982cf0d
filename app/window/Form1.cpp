/*
 * Builds the main window and runs the two commands that turn a source image and a palette into an
 * output file. A command runs inside RunCommand, which shows exceptions in an error box and then
 * stores the settings. Choose supplies the file names, the options menu decides between
 * recolouring and mapping, and the show step hands the result to Image1, whose change callback
 * refreshes the view, the status bar and the title. The constructor's order matters: View, Status
 * and the restored settings use parts made before them.
 */
#include "app/window/Form1.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFont>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollArea>

#include <sys/stat.h>
#include <filesystem>

#include "app/Commands.h"
#include "app/window/Image.h"
#include "app/window/Settings.h"
#include "app/window/StatusFields.h"
#include "app/window/ViewMenu.h"
#include "image/convert/ColorMetrics.h"
#include "image/convert/DitherModes.h"
#include "platform/system/Exceptions.h"

namespace zv {

namespace {

// The form's font, asked for by its name, with the Japanese Gothic faces that Linux desktops ship.
QFont FormFont() {
    const QString name = QStringLiteral("ＭＳ Ｐゴシック");
    QFont::insertSubstitutions(
        name, {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP"),
               QStringLiteral("VL PGothic"), QStringLiteral("TakaoPGothic")});
    QFont font(name);
    font.setPixelSize(12);
    return font;
}

const QString Caption = QStringLiteral("JHQScreen Capture");

// The first local file that a drag carries, or an empty string.
QString DroppedFile(const QMimeData* Data) {
    // Folders and URLs that are not local are passed over, so a drag of a folder, a.bmp and b.bmp
    // gives a.bmp.
    if (Data == nullptr) return {};
    for (const QUrl& url : Data->urls())
        if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isDir()) return url.toLocalFile();
    return {};
}

}  // namespace

TForm1::TForm1(QWidget* Parent, const QString& SettingsFile)
    : QMainWindow(Parent), SettingsFile(SettingsFile) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Caption);
    // The form's Japanese face for Japanese captions; English ones take the desktop's font.
    if (CurrentLanguage() == TLanguage::Japanese) setFont(FormFont());
    resize(400, 300);  // the window system chooses the position

    load1 = menuBar()->addAction(TrQ("ロード（&L）"));
    load1->setObjectName(QStringLiteral("load1"));
    load1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    N1 = menuBar()->addAction(TrQ("ペースト（&P）"));
    N1->setObjectName(QStringLiteral("N1"));
    N1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    Quit1 = new QAction(TrQ("終了（&Q）"), this);
    Quit1->setObjectName(QStringLiteral("Quit1"));
    Quit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    addActions({load1, N1, Quit1});  // the shortcuts work wherever the focus is in the window
    connect(load1, &QAction::triggered, this, [this] { load1Click(); });
    connect(N1, &QAction::triggered, this, [this] { N1Click(); });
    connect(Quit1, &QAction::triggered, this, &QWidget::close);
    // Must come before Status is built, which takes options1's menu and MapColors1.
    AddOptionsMenu();

    ScrollBox = new QScrollArea(this);
    ScrollBox->setWidgetResizable(false);
    ScrollBox->setFrameShape(QFrame::NoFrame);
    ScrollBox->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1 = new TImage;
    Image1->setObjectName(QStringLiteral("Image1"));
    ScrollBox->setWidget(Image1);
    setCentralWidget(ScrollBox);
    View = new TViewMenu(this, ScrollBox, Image1);
    AddHelpMenu();
    Status = new TStatusFields(this, Image1, options1->menu(), MapColors1);
    // Set only once View and Status exist, since the callback uses both. It runs during a
    // command's show step, before ShowSavedFile adds the file name, so a command that fails after
    // showing leaves the plain caption.
    Image1->OnPictureChange = [this] {
        View->ShowNewImage();
        Status->ShowImage();
        setWindowTitle(Caption);  // not saved yet
    };
    Image1->OnPointerMove = [this](std::optional<QPoint> Pixel) { Status->ShowPointer(Pixel); };
    View->OnZoomChange = [this] { Status->ShowZoom(); };
    setAcceptDrops(true);

    RunDialog = QtDialogRunner(this, RecentFolders);
    ShowError = QtMessageBoxRunner(this);
    AskQuestion = QtQuestionRunner(this);
    ShowAbout = [this](const std::string& Title, const std::string& Text) {
        QMessageBox::about(this, QString::fromStdString(Title), QString::fromStdString(Text));
    };
    RestoreSettings();
}

// Saves also when the form is destroyed without a close event. The child widgets still exist here,
// as the base class destructor deletes them later.
TForm1::~TForm1() {
    KeepSettings();
}

void TForm1::RestoreSettings() {
    if (SettingsFile.isEmpty()) return;
    RestoreWindowSettings(SettingsFile, *RecentFolders, options1->menu(), *View);
    Status->ShowMode();
    Status->ShowZoom();
}

void TForm1::KeepSettings() const {
    if (!SettingsFile.isEmpty()) KeepWindowSettings(SettingsFile, *RecentFolders, options1->menu(), *View);
}

void TForm1::closeEvent(QCloseEvent* Event) {
    KeepSettings();
    QMainWindow::closeEvent(Event);
}

void TForm1::AddHelpMenu() {
    QMenu* menu = menuBar()->addMenu(TrQ("ヘルプ（&H）"));
    Help1 = menu->menuAction();
    Help1->setObjectName(QStringLiteral("Help1"));
    About1 = menu->addAction(TrQ("バージョン情報（&A）"));
    About1->setObjectName(QStringLiteral("About1"));
    connect(About1, &QAction::triggered, this, [this] { About1Click(); });
}

void TForm1::About1Click() {
    ShowAbout(Tr("バージョン情報"), TrQ("%1 バージョン %2\n\nMIT ライセンス")
                                        .arg(Caption, QApplication::applicationVersion())
                                        .toStdString());
}

void TForm1::AddOptionsMenu() {
    QMenu* menu = menuBar()->addMenu(TrQ("オプション（&O）"));
    options1 = menu->menuAction();
    options1->setObjectName(QStringLiteral("options1"));
    MapColors1 = menu->addAction(TrQ("パレットの色に合わせる（&M）"));
    MapColors1->setObjectName(QStringLiteral("MapColors1"));
    MapColors1->setCheckable(true);
    // A submenu of the rows of a table, one checked at a time (the first to begin with), enabled only while
    // mapping is on; each item holds its row's value.
    auto addChoices = [&](const QString& Caption, const char* Name, const auto& Rows, QActionGroup*& Group) {
        QMenu* submenu = menu->addMenu(Caption);
        QAction* item = submenu->menuAction();
        item->setObjectName(QString::fromLatin1(Name));
        // The toggled signal reports changes only, so the starting state, with mapping off, is set
        // by hand.
        item->setEnabled(false);
        connect(MapColors1, &QAction::toggled, item, &QAction::setEnabled);
        // The group is exclusive by default, so with the first item checked below, checkedAction()
        // has an item for ApplyPalette to read.
        Group = new QActionGroup(this);
        for (const auto& row : Rows) {
            QAction* choice = submenu->addAction(TrQ(row.Caption));
            choice->setObjectName(QString::fromLatin1(Name) + QLatin1Char('_') +
                                  QString::fromLatin1(row.Word));
            choice->setCheckable(true);
            choice->setChecked(&row == &Rows[0]);
            // The distance from the first row is the row's index: the third item holds 2, and
            // ApplyPalette uses it to index the same table. This needs rows stored side by side
            // and visited by reference, as a copy would have an unrelated address.
            choice->setData(int(&row - &Rows[0]));
            Group->addAction(choice);
        }
        return item;
    };
    Dither1 = addChoices(TrQ("ディザ（&D）"), "Dither1", DitherModes(), DitherModes1);
    ColorMetric1 = addChoices(TrQ("色の距離（&C）"), "ColorMetric1", ColorMetrics(), ColorMetrics1);
    SixBitPalette1 = menu->addAction(TrQ("6ビットのパレット（&6）"));
    SixBitPalette1->setObjectName(QStringLiteral("SixBitPalette1"));
    SixBitPalette1->setCheckable(true);
}

// Unchecked, raw values are taken as they are; checked, they are scaled, so that 63 becomes 255
// and 32 becomes 130.
TPaletteReadOptions TForm1::PaletteOptions() const {
    TPaletteReadOptions options;
    options.RawBits = SixBitPalette1->isChecked() ? 6 : 8;
    return options;
}

// Runs exactly one of the two callables, and before returning, so they may hold references to the
// caller's locals. The data of the checked items are row indexes into the tables the menus were
// built from.
void TForm1::ApplyPalette(const std::function<void()>& Recolor,
                          const std::function<void(const TZvMapOptions&)>& Map) const {
    if (!MapColors1->isChecked()) return Recolor();
    TZvMapOptions options;
    options.Dither = DitherModes()[std::size_t(DitherModes1->checkedAction()->data().toInt())].Mode;
    options.Metric = ColorMetrics()[std::size_t(ColorMetrics1->checkedAction()->data().toInt())].Metric;
    Map(options);
}

// The bad_alloc handler must stand before the one for std::exception, its base, to be reached.
// Settings are kept after a failure or a cancelled dialog too, so folders chosen before it are not
// lost.
void TForm1::RunCommand(const std::function<void()>& Command) {
    try {
        Command();
    } catch (const Exception& e) {
        ShowError(QApplication::applicationName().toStdString(), TranslateMessage(e.Message()));
    } catch (const std::bad_alloc&) {
        ShowError(QApplication::applicationName().toStdString(), "Out of memory");
    } catch (const std::exception& e) {
        ShowError(QApplication::applicationName().toStdString(), TranslateMessage(e.what()));
    }
    KeepSettings();
}

namespace {

// Looks at the link itself, so a link whose target is missing counts as existing and the user is
// asked. With the error code, a failed lookup does not throw.
bool Exists(const std::string& FileName) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(FileName, error));
}

}  // namespace

// The folder is remembered before the question, so after a no the dialog opens again in the folder
// just chosen. Cancelling in a later round still returns nothing.
std::optional<std::string> TForm1::Choose(const TFileDialog& Dialog) {
    for (;;) {
        std::optional<std::string> name = RunDialog(Dialog);
        if (!name) return name;
        RecentFolders->Remember(Dialog.Folder, *name);
        if (Dialog.Kind != TFileDialog::Save || !Exists(*name)) return name;
        const QString question =
            TrQ("ﾌｧｲﾙ %1 は既にあります。置き換えますか?").arg(QString::fromStdString(*name));
        if (AskQuestion(QApplication::applicationName().toStdString(), question.toStdString())) return name;
    }
}

void TForm1::ShowSavedFile(const std::string& FileName) {
    setWindowTitle(Caption + QStringLiteral(" - ") + QFileInfo(QString::fromStdString(FileName)).fileName());
}

void TForm1::load1Click() {
    RunCommand([this] {
        const auto bitmap = Choose(OpenPictureDialog1);
        if (bitmap) LoadFrom(*bitmap);
    });
}

// Stands in for the source dialog, recording the folder as Choose would, so the output dialog can
// fall back on it.
void TForm1::OpenFile(const std::string& FileName) {
    RecentFolders->Remember(OpenPictureDialog1.Folder, FileName);
    RunCommand([&] { LoadFrom(FileName); });
}

// FileName is copied into the call because the caller's string may be gone when the event loop
// reaches it.
void TForm1::OpenFileLater(const std::string& FileName) {
    QMetaObject::invokeMethod(
        this, [this, FileName] { OpenFile(FileName); }, Qt::QueuedConnection);
}

namespace {

// A FIFO or a device would hold the window in open() or read() until some other process writes to it:
// the window reads regular files only (zvdib reads the others).
void RequireRegularFile(const std::string& FileName) {
    // stat follows links, so a link to a regular file passes. A name that cannot be examined
    // passes too, which lets a new output file through, and so does a folder; both are left to the
    // later steps.
    struct stat info {};
    if (::stat(FileName.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        throw EFOpenError(FormatMessage(SNotRegularFile, FileName));
}

}  // namespace

// Each name is checked as soon as it is known, so an unusable source is refused before a dialog
// opens. Cancelling either dialog returns before the recolouring or mapping starts, and nothing is
// written.
void TForm1::LoadFrom(const std::string& BitmapFileName) {
    RequireRegularFile(BitmapFileName);
    const auto palette = Choose(OpenDialog1);
    if (!palette) return;
    RequireRegularFile(*palette);
    const auto output = Choose(SavePictureDialog1);
    if (!output) return;
    RequireRegularFile(*output);
    const TDisplayStep show = [this](TZvDIB& dib) { Image1->Picture().Assign(&dib); };
    const TPaletteReadOptions read = PaletteOptions();
    ApplyPalette([&] { RecolorBitmapFile(BitmapFileName, *palette, *output, show, read); },
                 [&](const TZvMapOptions& options) {
                     MapBitmapFile(BitmapFileName, *palette, *output, options, show, read);
                 });
    ShowSavedFile(*output);
}

// There is no source name to check. The clipboard is read inside the final call, so what it holds
// after both dialogs is what counts.
void TForm1::N1Click() {
    RunCommand([this] {
        const auto palette = Choose(OpenDialog1);
        if (!palette) return;
        RequireRegularFile(*palette);
        const auto output = Choose(SavePictureDialog1);
        if (!output) return;
        RequireRegularFile(*output);
        const TDisplayStep show = [this](TZvDIB& dib) { Image1->Picture().Assign(&dib); };
        const TPaletteReadOptions read = PaletteOptions();
        ApplyPalette(
            [&] { RecolorClipboard(*palette, *output, show, read); },
            [&](const TZvMapOptions& options) { MapClipboard(*palette, *output, options, show, read); });
        ShowSavedFile(*output);
    });
}

// A drag that carries a file may drop it; the drop starts Load once the drag has ended, so that no dialog
// runs inside the drag's own event.
void TForm1::dragEnterEvent(QDragEnterEvent* Event) {
    // Without this acceptance Qt sends no drop event.
    if (!DroppedFile(Event->mimeData()).isEmpty()) Event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* Event) {
    // The name is taken out now, as the mime data belongs to the event and may be gone when the
    // queued call runs.
    const QString file = DroppedFile(Event->mimeData());
    if (file.isEmpty()) return;
    Event->acceptProposedAction();
    OpenFileLater(file.toStdString());
}

}  // namespace zv
