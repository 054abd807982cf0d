// The main window: a menu with Load and Paste, and the image of the last command at its natural size.
#pragma once

#include <QMainWindow>

#include "app/window/Dialogs.h"
#include "image/convert/PaletteMapping.h"

class QAction;
class QScrollArea;

namespace zv {

class TImage;

class TForm1 : public QMainWindow {
  public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    // The Load command: source bitmap, palette file and output file dialogs, then recolour, show, save.
    void load1Click();
    // The Paste command: palette file and output file dialogs, then the same from the clipboard.
    void N1Click();

    QAction* load1 = nullptr;
    QAction* N1 = nullptr;
    // オプション: map the image onto the palette's colours instead of recolouring it, and dither it.
    QAction* options1 = nullptr;
    QAction* MapColors1 = nullptr;
    QAction* Dither1 = nullptr;
    TImage* Image1 = nullptr;
    QScrollArea* ScrollBox = nullptr;

    const TFileDialog OpenPictureDialog1{TFileDialog::Open, "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp", ""};
    const TFileDialog OpenDialog1{TFileDialog::Open, "パレット(*.pal)|*.pal", "*.pal"};
    const TFileDialog SavePictureDialog1{TFileDialog::Save, "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp", ""};

    // Seams: the dialogs and the error box. The toolkit's by default.
    TDialogRunner RunDialog;
    TMessageBoxRunner ShowError;

  private:
    // Runs a command; an exception that ends it is shown in an error box titled with the application's
    // title, and the program goes on.
    void RunCommand(const std::function<void()>& Command);
    void AddOptionsMenu();
    // What Load and Paste do once the image is in: recolour it, or map it onto the palette.
    void ApplyPalette(const std::function<void()>& Recolor,
                      const std::function<void(TZvDitherMode)>& Map) const;
};

}  // namespace zv
