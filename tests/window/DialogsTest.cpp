/*
 * Checks the layer between the form's dialog descriptions and Qt's modal dialogs: filter strings
 * and extensions as plain conversions, then the runners that show a file dialog or a message box.
 * A modal dialog holds the test inside its own event loop, so a test that runs one first queues an
 * answer with WhenModal and only then calls the runner. The answer inspects the dialog and closes
 * it, which lets the runner return. What it saw is checked on the spot or left in the test's
 * locals for the checks after the run.
 */
#include "app/window/Dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include <functional>

#include "app/window/Form1.h"
#include "app/window/Translation.h"
#include "tests/window/WindowFixtures.h"

namespace zv {
namespace {

TEST(ToolkitNameFilters, ShowsEachDescriptionWithItsPatterns) {
    // Filters come as description and patterns in turn, split by "|". The patterns are added only
    // when the description does not show them: "Bitmaps|*.bmp;*.dib" becomes "Bitmaps (*.bmp
    // *.dib)", while "パレット(*.pal)|*.pal" keeps its description as it is. Several filters are
    // joined by ";;", as Qt expects.
    const struct {
        const char* filter;
        const char* expected;
    } cases[] = {
        {"ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp", "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)"},
        {"パレット(*.pal)|*.pal", "パレット(*.pal)"},
        {"Bitmaps|*.bmp;*.dib", "Bitmaps (*.bmp *.dib)"},
        {"Bitmaps (*.bmp)|*.bmp|All (*.*)|*.*", "Bitmaps (*.bmp);;All (*.*)"},
        {"No pattern", "No pattern"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolkitNameFilters(c.filter), c.expected) << c.filter;
}

TEST(FilterExtension, IsTheFirstPatternsExtension) {
    EXPECT_EQ(FilterExtension("ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)"), "bmp");
    EXPECT_EQ(FilterExtension("PNG (*.png *.apng)"), "png");
    // Patterns may be split by a semicolon as well as by a space; the first one counts either way.
    EXPECT_EQ(FilterExtension("Images (*.png;*.bmp)"), "png");
    // A wildcard names no extension, so "*" and "*.*" both give an empty string.
    EXPECT_EQ(FilterExtension("すべてのﾌｧｲﾙ (*)"), "");
    EXPECT_EQ(FilterExtension("All (*.*)"), "");
}

TEST(PlainExtension, DropsTheWildcardAndDot) {
    EXPECT_EQ(PlainExtension("*.pal"), "pal");
    EXPECT_EQ(PlainExtension(".pal"), "pal");
    EXPECT_EQ(PlainExtension("pal"), "pal");
    EXPECT_EQ(PlainExtension(""), "");
}

// Runs Answer on the modal dialog as soon as the event loop shows it.
void WhenModal(std::function<void(QWidget*)> Answer) {
    // The timer fires once an event loop runs, here the one of the dialog the caller opens next.
    // Answer is copied into the timer, but what it captures by reference must live until the
    // runner returns.
    QTimer::singleShot(0, [Answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) return WhenModal(Answer);  // not shown yet
        Answer(modal);
    });
}

TEST(QtDialogRunner, ShowsTheFiltersAndTakesNamesThatNeedNotExist) {
    TForm1 form;
    const TDialogRunner run = QtDialogRunner(&form);
    // absolutePath() drops the trailing slash, so that dir + "/name" equals the path the runner
    // returns.
    const QString dir = QDir(QString::fromStdString(::testing::TempDir())).absolutePath();
    const struct {
        const char* name;
        // Refers to the form's own dialog, so the form has to outlive the table.
        const TFileDialog& dialog;
        const char* typed;  // nullptr: the user cancels
        QFileDialog::AcceptMode mode;
        const char* nameFilter;
        const char* suffix;
        std::optional<std::string> result;
    } cases[] = {
        {"bitmap", form.OpenPictureDialog1, "none_such.bmp", QFileDialog::AcceptOpen,
         "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp);;画像ﾌｧｲﾙ (*.bmp *.dib *.png *.jpg *.jpeg *.jpe *.jfif);;PNG (*.png);;"
         "JPEG (*.jpg *.jpeg *.jpe *.jfif)",
         "", (dir + "/none_such.bmp").toStdString()},
        {"palette gets its extension", form.OpenDialog1, "colours", QFileDialog::AcceptOpen,
         "パレット(*.pal);;GIMP パレット (*.gpl);;ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp);;Photoshop カラーテーブル (*.act);;"
         "paint.net パレット (*.txt);;HEX パレット (*.hex);;すべてのﾌｧｲﾙ (*)",
         "pal", (dir + "/colours.pal").toStdString()},
        {"output gets its filter's extension", form.SavePictureDialog1, "result", QFileDialog::AcceptSave,
         "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp);;PNG (*.png)", "bmp", (dir + "/result.bmp").toStdString()},
        {"output keeps an extension typed", form.SavePictureDialog1, "result.v2", QFileDialog::AcceptSave,
         "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp);;PNG (*.png)", "bmp", (dir + "/result.v2").toStdString()},
        {"cancel", form.SavePictureDialog1, nullptr, QFileDialog::AcceptSave, "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp);;PNG (*.png)",
         "bmp", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool seen = false;
        WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            // Another kind of dialog is closed so that the run ends and fails on seen instead of
            // waiting forever. The trailing void() gives this return the same type as the others.
            if (dialog == nullptr) return modal->close(), void();
            seen = true;
            EXPECT_EQ(dialog->acceptMode(), c.mode);
            EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
            EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
            EXPECT_EQ(dialog->nameFilters(), QString::fromUtf8(c.nameFilter).split(";;"));
            EXPECT_EQ(dialog->defaultSuffix(), QString::fromUtf8(c.suffix));
            if (c.typed == nullptr) return dialog->reject();
            dialog->setDirectory(dir);
            dialog->selectFile(dir + "/" + c.typed);
            // accept() is protected in QFileDialog but public in QDialog. The call through the
            // base still reaches the override, which adds the default suffix to a name without a
            // dot: "colours" becomes "colours.pal", "result.v2" stays.
            static_cast<QDialog*>(dialog)->accept();
        });
        EXPECT_EQ(run(c.dialog), c.result);
        // Without this the cancel case would also pass when some other dialog was closed.
        EXPECT_TRUE(seen);
    }
}

TEST(QtDialogRunner, TheSaveDialogAddsItsFiltersExtensionInEnglishToo) {
    // Set before the form is built, since the form takes its filters in the current language.
    SetWindowLanguage(TLanguage::English);
    TForm1 form;
    const TDialogRunner run = QtDialogRunner(&form);
    const QString dir = QDir(QString::fromStdString(::testing::TempDir())).absolutePath();
    QStringList filters;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) return modal->close(), void();
        filters = dialog->nameFilters();
        dialog->setDirectory(dir);
        dialog->selectFile(dir + "/result");
        static_cast<QDialog*>(dialog)->accept();
    });
    const std::optional<std::string> chosen = run(form.SavePictureDialog1);
    // The language outlives the form, so it is put back here.
    SetWindowLanguage(TLanguage::Japanese);
    EXPECT_EQ(filters, (QStringList{QStringLiteral("Bitmap (*.bmp)"), QStringLiteral("PNG (*.png)")}));
    EXPECT_EQ(chosen, (dir + "/result.bmp").toStdString());
}

TEST(QtDialogRunner, OpensInTheRememberedFolder) {
    TForm1 form;
    const QString dir = QDir(QString::fromStdString(::testing::TempDir())).absolutePath();
    const auto folders = std::make_shared<TRecentFolders>();
    const TDialogRunner run = QtDialogRunner(&form, folders);
    // Two folders with one runner show that the folder is looked up at each run, not once when the
    // runner is made.
    for (const char* name : {"zv_remembered_a", "zv_remembered_b"}) {
        SCOPED_TRACE(name);
        const QString other = dir + "/" + name;
        QDir().mkpath(other);
        folders->Remember("palette", (other + "/palette.pal").toStdString());
        // Remembered last but under another key: the palette dialog must not open here.
        folders->Remember("source", (dir + "/elsewhere.bmp").toStdString());
        QString openedIn;
        WhenModal([&](QWidget* modal) {
            if (auto* dialog = qobject_cast<QFileDialog*>(modal))
                openedIn = dialog->directory().absolutePath();
            static_cast<QDialog*>(modal)->reject();
        });
        run(form.OpenDialog1);
        EXPECT_EQ(openedIn.toStdString(), other.toStdString());
    }
    folders->Remember("palette", "zv_relative/x.bmp");
    EXPECT_EQ(folders->Get("palette"), (QDir::currentPath() + "/zv_relative").toStdString())
        << "made absolute";
}

TEST(InstallToolkitTranslation, TheToolkitsButtonsSpeakJapanese) {
    QTranslator* translator = InstallToolkitTranslation(QCoreApplication::instance());
    ASSERT_NE(translator, nullptr) << "Qt's Japanese translation (qt6-translations-l10n) is not installed";
    QMessageBox box(QMessageBox::Critical, QStringLiteral("jhqscreen"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    QFileDialog dialog;
    // The texts are copied while the translator is installed; removing it lets the toolkit change
    // them back.
    const QStringList seen = {box.button(QMessageBox::Cancel)->text(), dialog.labelText(QFileDialog::LookIn),
                              dialog.labelText(QFileDialog::FileType)};
    QCoreApplication::removeTranslator(translator);
    delete translator;
    EXPECT_EQ(seen.join('|').toStdString(), "キャンセル|アドレス:|ファイルの種類:");
}

TEST(QtMessageBoxRunner, ShowsAnErrorBoxWithTheTitleAndMessage) {
    TForm1 form;
    bool seen = false;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // Closes the unexpected dialog after recording the failure; otherwise the runner would
        // never return.
        if (box == nullptr) return ADD_FAILURE() << "no message box", modal->close(), void();
        seen = true;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("jhqscreen"));
        EXPECT_EQ(box->text(), QStringLiteral("入力値が数値ではありません"));
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->parentWidget(), &form);
        box->accept();
    });
    // The first call makes the runner, the second shows the box and blocks until the answer
    // accepts it.
    QtMessageBoxRunner (&form)("jhqscreen", "入力値が数値ではありません");
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace zv
