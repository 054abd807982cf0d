// The main window: a menu with Load and Paste, and the image of the last command at its natural size or
// zoomed, with its colour table beside it. A bitmap file named on the command line or dropped on the window
// starts Load with it as the source.
#pragma once

#include <QMainWindow>

#include <memory>

#include "app/window/Dialogs.h"
#include "image/storage/PaletteColors.h"

class QAction;
class QActionGroup;
class QScrollArea;

namespace zv {

class TImage;
class TViewMenu;

class TForm1 : public QMainWindow {
  public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    // The Load command: source bitmap, palette file and output file dialogs, then recolour, show, save.
    void load1Click();
    // The Paste command: palette file and output file dialogs, then the same from the clipboard.
    void N1Click();
    // Load with FileName as the source: the palette and output dialogs, then as Load.
    void OpenFile(const std::string& FileName);
    // OpenFile once the event loop runs, as for a file named on the command line or dropped.
    void OpenFileLater(const std::string& FileName);

    QAction* load1 = nullptr;
    QAction* N1 = nullptr;
    // オプション: map the image onto the palette's colours instead of recolouring it, with a dither mode
    // and a colour metric (the submenus Dither1 and ColorMetric1, their items in the groups).
    QAction* options1 = nullptr;
    QAction* MapColors1 = nullptr;
    QAction* Dither1 = nullptr;
    QActionGroup* DitherModes1 = nullptr;
    QAction* ColorMetric1 = nullptr;
    QActionGroup* ColorMetrics1 = nullptr;
    TImage* Image1 = nullptr;
    QScrollArea* ScrollBox = nullptr;
    TViewMenu* View = nullptr;

    const TFileDialog OpenPictureDialog1{TFileDialog::Open, "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp", ""};
    const TFileDialog OpenDialog1{TFileDialog::Open,
                                  "パレット(*.pal)|*.pal|GIMP パレット (*.gpl)|*.gpl|ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp|"
                                  "すべてのﾌｧｲﾙ (*)|*",
                                  "*.pal"};
    const TFileDialog SavePictureDialog1{TFileDialog::Save, "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp", ""};

    // Seams: the dialogs and the error box. The toolkit's by default.
    TDialogRunner RunDialog;
    TMessageBoxRunner ShowError;
    // Where the file dialogs open: the folder of the last file chosen or opened.
    const std::shared_ptr<TRecentFolder> RecentFolder = std::make_shared<TRecentFolder>();

  protected:
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

  private:
    // Runs a command; an exception that ends it is shown in an error box titled with the application's
    // title, and the program goes on.
    void RunCommand(const std::function<void()>& Command);
    // Runs the dialog and remembers the folder of the file chosen.
    std::optional<std::string> Choose(const TFileDialog& Dialog);
    // Load from the palette dialog on.
    void LoadFrom(const std::string& BitmapFileName);
    // The caption, and the name of the file the shown image was saved to.
    void ShowSavedFile(const std::string& FileName);
    void AddOptionsMenu();
    // What Load and Paste do once the image is in: recolour it, or map it onto the palette.
    void ApplyPalette(const std::function<void()>& Recolor,
                      const std::function<void(const TZvMapOptions&)>& Map) const;
};

}  // namespace zv
