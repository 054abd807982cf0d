// The main window: a menu with Load and Paste, and the image of the last command at its natural size.
#pragma once

#include <QMainWindow>

#include "app/window/Dialogs.h"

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
    TImage* Image1 = nullptr;
    QScrollArea* ScrollBox = nullptr;

    const TFileDialog OpenPictureDialog1{TFileDialog::Open, "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp", ""};
    const TFileDialog OpenDialog1{TFileDialog::Open,
                                  "パレット(*.pal)|*.pal|GIMP パレット (*.gpl)|*.gpl|ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp|"
                                  "すべてのﾌｧｲﾙ (*)|*",
                                  "*.pal"};
    const TFileDialog SavePictureDialog1{TFileDialog::Save, "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp", ""};

    // Seams: the dialogs and the error box. The toolkit's by default.
    TDialogRunner RunDialog;
    TMessageBoxRunner ShowError;

  private:
    // Runs a command; an exception that ends it is shown in an error box titled with the application's
    // title, and the program goes on.
    void RunCommand(const std::function<void()>& Command);
};

}  // namespace zv
