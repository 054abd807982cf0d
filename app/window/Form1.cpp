#include "app/window/Form1.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFont>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollArea>

#include "app/Commands.h"
#include "app/window/Image.h"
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
    if (Data == nullptr) return {};
    for (const QUrl& url : Data->urls())
        if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isDir()) return url.toLocalFile();
    return {};
}

}  // namespace

TForm1::TForm1(QWidget* Parent) : QMainWindow(Parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Caption);
    setFont(FormFont());
    resize(400, 300);  // the window system chooses the position

    load1 = menuBar()->addAction(QStringLiteral("ロード（&L）"));
    load1->setObjectName(QStringLiteral("load1"));
    N1 = menuBar()->addAction(QStringLiteral("ペースト（&P）"));
    N1->setObjectName(QStringLiteral("N1"));
    N1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    addAction(N1);  // the shortcut works wherever the focus is in the window
    connect(load1, &QAction::triggered, this, [this] { load1Click(); });
    connect(N1, &QAction::triggered, this, [this] { N1Click(); });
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
    Image1->OnPictureChange = [this] {
        View->ShowColorTable();
        setWindowTitle(Caption);  // not saved yet
    };
    setAcceptDrops(true);

    RunDialog = QtDialogRunner(this, RecentFolder);
    ShowError = QtMessageBoxRunner(this);
}

TForm1::~TForm1() = default;

void TForm1::AddOptionsMenu() {
    QMenu* menu = menuBar()->addMenu(QStringLiteral("オプション（&O）"));
    options1 = menu->menuAction();
    options1->setObjectName(QStringLiteral("options1"));
    MapColors1 = menu->addAction(QStringLiteral("パレットの色に合わせる（&M）"));
    MapColors1->setObjectName(QStringLiteral("MapColors1"));
    MapColors1->setCheckable(true);
    // A submenu of the rows of a table, one checked at a time (the first to begin with), enabled only while
    // mapping is on; each item holds its row's value.
    auto addChoices = [&](const QString& Caption, const char* Name, const auto& Rows, QActionGroup*& Group) {
        QMenu* submenu = menu->addMenu(Caption);
        QAction* item = submenu->menuAction();
        item->setObjectName(QString::fromLatin1(Name));
        item->setEnabled(false);
        connect(MapColors1, &QAction::toggled, item, &QAction::setEnabled);
        Group = new QActionGroup(this);
        for (const auto& row : Rows) {
            QAction* choice = submenu->addAction(QString::fromUtf8(row.Caption));
            choice->setCheckable(true);
            choice->setChecked(&row == &Rows[0]);
            choice->setData(int(&row - &Rows[0]));
            Group->addAction(choice);
        }
        return item;
    };
    Dither1 = addChoices(QStringLiteral("ディザ（&D）"), "Dither1", DitherModes(), DitherModes1);
    ColorMetric1 =
        addChoices(QStringLiteral("色の距離（&C）"), "ColorMetric1", ColorMetrics(), ColorMetrics1);
}

void TForm1::ApplyPalette(const std::function<void()>& Recolor,
                          const std::function<void(const TZvMapOptions&)>& Map) const {
    if (!MapColors1->isChecked()) return Recolor();
    TZvMapOptions options;
    options.Dither = DitherModes()[std::size_t(DitherModes1->checkedAction()->data().toInt())].Mode;
    options.Metric = ColorMetrics()[std::size_t(ColorMetrics1->checkedAction()->data().toInt())].Metric;
    Map(options);
}

void TForm1::RunCommand(const std::function<void()>& Command) {
    try {
        Command();
    } catch (const Exception& e) {
        ShowError(QApplication::applicationName().toStdString(), e.Message());
    } catch (const std::bad_alloc&) {
        ShowError(QApplication::applicationName().toStdString(), "Out of memory");
    } catch (const std::exception& e) {
        ShowError(QApplication::applicationName().toStdString(), e.what());
    }
}

std::optional<std::string> TForm1::Choose(const TFileDialog& Dialog) {
    std::optional<std::string> name = RunDialog(Dialog);
    if (name) RecentFolder->Remember(*name);
    return name;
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

void TForm1::OpenFile(const std::string& FileName) {
    RecentFolder->Remember(FileName);
    RunCommand([&] { LoadFrom(FileName); });
}

void TForm1::OpenFileLater(const std::string& FileName) {
    QMetaObject::invokeMethod(
        this, [this, FileName] { OpenFile(FileName); }, Qt::QueuedConnection);
}

void TForm1::LoadFrom(const std::string& BitmapFileName) {
    const auto palette = Choose(OpenDialog1);
    if (!palette) return;
    const auto output = Choose(SavePictureDialog1);
    if (!output) return;
    const TDisplayStep show = [this](TZvDIB& dib) { Image1->Picture().Assign(&dib); };
    ApplyPalette([&] { RecolorBitmapFile(BitmapFileName, *palette, *output, show); },
                 [&](const TZvMapOptions& options) {
                     MapBitmapFile(BitmapFileName, *palette, *output, options, show);
                 });
    ShowSavedFile(*output);
}

void TForm1::N1Click() {
    RunCommand([this] {
        const auto palette = Choose(OpenDialog1);
        if (!palette) return;
        const auto output = Choose(SavePictureDialog1);
        if (!output) return;
        const TDisplayStep show = [this](TZvDIB& dib) { Image1->Picture().Assign(&dib); };
        ApplyPalette([&] { RecolorClipboard(*palette, *output, show); },
                     [&](const TZvMapOptions& options) { MapClipboard(*palette, *output, options, show); });
        ShowSavedFile(*output);
    });
}

// A drag that carries a file may drop it; the drop starts Load once the drag has ended, so that no dialog
// runs inside the drag's own event.
void TForm1::dragEnterEvent(QDragEnterEvent* Event) {
    if (!DroppedFile(Event->mimeData()).isEmpty()) Event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* Event) {
    const QString file = DroppedFile(Event->mimeData());
    if (file.isEmpty()) return;
    Event->acceptProposedAction();
    OpenFileLater(file.toStdString());
}

}  // namespace zv
