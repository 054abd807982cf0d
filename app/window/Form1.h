// The main window: a menu with Load and Paste, and the image of the last command at its natural size or
// zoomed, with its colour table beside it and its facts in the status bar. A bitmap file named on the
// command line or dropped on the window starts Load with it as the source. The dialogs' folders, the
// options, the zoom and the palette view are kept in a settings file across runs.
#pragma once

#include <QMainWindow>

#include <memory>

#include "app/PaletteKinds.h"
#include "app/window/Dialogs.h"
#include "app/window/Translation.h"
#include "image/storage/PaletteColors.h"

class QAction;
class QActionGroup;
class QScrollArea;

namespace zv {

class TImage;
class TStatusFields;
class TViewMenu;

class TForm1 : public QMainWindow {
  public:
    // SettingsFile: where the choices are kept across runs; none kept when empty.
    explicit TForm1(QWidget* Parent = nullptr, const QString& SettingsFile = {});
    ~TForm1() override;

    // The Load command: source bitmap, palette file and output file dialogs, then recolour, show, save.
    void load1Click();
    // The Paste command: palette file and output file dialogs, then the same from the clipboard.
    void N1Click();
    // Load with FileName as the source: the palette and output dialogs, then as Load.
    void OpenFile(const std::string& FileName);
    // OpenFile once the event loop runs, as for a file named on the command line or dropped.
    void OpenFileLater(const std::string& FileName);
    // The version and the licence.
    void About1Click();
    // Writes the choices to the settings file (also done after each command and when the form closes).
    void KeepSettings() const;

    QAction* load1 = nullptr;  // Ctrl+O
    QAction* N1 = nullptr;     // Ctrl+V
    QAction* Quit1 = nullptr;  // Ctrl+Q, a shortcut of the window only
    // オプション: map the image onto the palette's colours instead of recolouring it, with a dither mode
    // and a colour metric (the submenus Dither1 and ColorMetric1, their items in the groups).
    QAction* options1 = nullptr;
    QAction* MapColors1 = nullptr;
    QAction* Dither1 = nullptr;
    QActionGroup* DitherModes1 = nullptr;
    QAction* ColorMetric1 = nullptr;
    QActionGroup* ColorMetrics1 = nullptr;
    // A raw 768-byte palette's values are 6-bit (scaled to 8).
    QAction* SixBitPalette1 = nullptr;
    TImage* Image1 = nullptr;
    QScrollArea* ScrollBox = nullptr;
    TViewMenu* View = nullptr;
    TStatusFields* Status = nullptr;
    // ヘルプ
    QAction* Help1 = nullptr;
    QAction* About1 = nullptr;

    const TFileDialog OpenPictureDialog1{TFileDialog::Open,
                                         std::string(Tr("ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp")) + "|" +
                                             Tr("画像ﾌｧｲﾙ|*.bmp;*.dib;*.png;*.jpg;*.jpeg;*.jpe;*.jfif") +
                                             "|PNG|*.png|JPEG|*.jpg;*.jpeg;*.jpe;*.jfif",
                                         "", "source", true};
    const TFileDialog OpenDialog1{TFileDialog::Open, PaletteDialogFilter(), "*.pal", "palette"};
    // The output is written as PNG when its name ends in ".png", else as a bitmap file.
    const TFileDialog SavePictureDialog1{
        TFileDialog::Save, std::string(Tr("ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp")) + "|PNG|*.png", "", "output"};

    // Seams: the dialogs, the error box, the question before a file is replaced and the version box.
    // The toolkit's by default.
    TDialogRunner RunDialog;
    TMessageBoxRunner ShowError;
    TQuestionRunner AskQuestion;
    TMessageBoxRunner ShowAbout;
    // Where each file dialog opens: the folder of the last file chosen in it (or opened as the source).
    const std::shared_ptr<TRecentFolders> RecentFolders = std::make_shared<TRecentFolders>();
    const QString SettingsFile;

  protected:
    void closeEvent(QCloseEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

  private:
    // Runs a command; an exception that ends it is shown in an error box titled with the application's
    // title, and the program goes on.
    void RunCommand(const std::function<void()>& Command);
    // Runs the dialog and remembers the folder of the file chosen. A save dialog asks before an existing
    // file is replaced; no brings the dialog back.
    std::optional<std::string> Choose(const TFileDialog& Dialog);
    // Load from the palette dialog on.
    void LoadFrom(const std::string& BitmapFileName);
    // The caption, and the name of the file the shown image was saved to.
    void ShowSavedFile(const std::string& FileName);
    void AddOptionsMenu();
    void AddHelpMenu();
    void RestoreSettings();
    // What Load and Paste do once the image is in: recolour it, or map it onto the palette.
    void ApplyPalette(const std::function<void()>& Recolor,
                      const std::function<void(const TZvMapOptions&)>& Map) const;
    // How the palette file is read, from the options menu.
    TPaletteReadOptions PaletteOptions() const;
};

}  // namespace zv
