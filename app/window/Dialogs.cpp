/*
 * Builds the callables through which the form opens Qt's file dialog and message boxes. The file
 * dialog runner takes a TFileDialog, passes its filter and default extension through the string
 * functions here into a fresh QFileDialog, and returns the chosen name or nothing. It looks up the
 * start folder in TRecentFolders at each call but does not record the choice; the caller does that
 * with Remember. Parent is held as a plain pointer, so a runner must not be called once that
 * widget is gone.
 */
#include "app/window/Dialogs.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QRegularExpression>

#include "app/window/Preview.h"

namespace zv {

// Walks the text one description and one pattern at a time: "Image|*.bmp;*.dib|PNG|*.png" becomes
// "Image (*.bmp *.dib);;PNG (*.png)". A last description without a pattern is kept alone.
std::string ToolkitNameFilters(const std::string& Filter) {
    std::string filters;
    std::size_t at = 0;
    while (at < Filter.size()) {
        const std::size_t bar = Filter.find('|', at);
        const std::string description = Filter.substr(at, bar - at);
        std::string pattern;
        if (bar == std::string::npos) {
            at = Filter.size();
        } else {
            const std::size_t next = Filter.find('|', bar + 1);
            pattern = Filter.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
            at = next == std::string::npos ? Filter.size() : next + 1;
        }
        // Qt separates patterns by spaces. The change comes before the comparison below, so a
        // description counts as naming its pattern only if it writes it with spaces too.
        for (char& c : pattern)
            if (c == ';') c = ' ';
        std::string entry = description;
        if (!pattern.empty() && description.find("(" + pattern + ")") == std::string::npos)
            entry += " (" + pattern + ")";
        if (!filters.empty()) filters += ";;";
        filters += entry;
    }
    return filters;
}

std::string PlainExtension(const std::string& DefaultExt) {
    std::string ext = DefaultExt;
    if (ext.rfind("*.", 0) == 0) ext.erase(0, 2);
    if (ext.rfind('.', 0) == 0) ext.erase(0, 1);
    return ext;
}

// Takes the first "*." that is followed by a usable character, so "PNG (*.png)" gives "png", while
// in "*.*" the second star cannot match and the result is empty.
std::string FilterExtension(const std::string& NameFilter) {
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([^ ;)*?\\[\\]]+)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromStdString(NameFilter));
    return match.hasMatch() ? match.captured(1).toStdString() : std::string();
}

void TRecentFolders::Remember(const std::string& Name, const std::string& FileName) {
    FFolders[Name] = QFileInfo(QString::fromStdString(FileName)).absolutePath().toStdString();
}

// The fallback is looked up, not stored, so the output dialog keeps following the source's folder
// until Remember or Set gives it an entry.
std::string TRecentFolders::Get(const std::string& Name) const {
    auto found = FFolders.find(Name);
    if (found == FFolders.end() && Name == "output") found = FFolders.find("source");
    return found == FFolders.end() ? std::string() : found->second;
}

TDialogRunner QtDialogRunner(QWidget* Parent, std::shared_ptr<const TRecentFolders> Folders) {
    return [Parent, Folders](const TFileDialog& Description) -> std::optional<std::string> {
        QFileDialog dialog(Parent);
        const std::string folder = Folders != nullptr ? Folders->Get(Description.Folder) : std::string();
        if (!folder.empty()) dialog.setDirectory(QString::fromStdString(folder));
        dialog.setAcceptMode(Description.Kind == TFileDialog::Save ? QFileDialog::AcceptSave
                                                                   : QFileDialog::AcceptOpen);
        // Neither dialog requires the file to exist; the form asks before a file is replaced.
        dialog.setFileMode(QFileDialog::AnyFile);
        // Without this Qt would ask as well, and replacing a file would take two answers.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setNameFilter(QString::fromStdString(ToolkitNameFilters(Description.Filter)));
        if (!Description.DefaultExt.empty())
            dialog.setDefaultSuffix(QString::fromStdString(PlainExtension(Description.DefaultExt)));
        if (Description.Kind == TFileDialog::Save) {
            // A name typed without an extension gets that of the filter selected.
            const auto takeExtension = [&dialog](const QString& NameFilter) {
                dialog.setDefaultSuffix(QString::fromStdString(FilterExtension(NameFilter.toStdString())));
            };
            // Called once by hand because filterSelected reports only later changes; this replaces
            // any suffix set above. Going from "*.bmp" to "PNG (*.png)" turns a typed "photo" into
            // "photo.png".
            takeExtension(dialog.selectedNameFilter());
            QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, takeExtension);
        }
        if (Description.Preview) {
            // The preview goes beside the toolkit's own dialog, to the right of its file list.
            dialog.setOption(QFileDialog::DontUseNativeDialog, true);
            // Qt's own dialog lays itself out in a grid; if the cast fails, the dialog runs
            // without a preview.
            if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
                auto* preview = new TPreview(&dialog);
                grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
                dialog.resize(dialog.sizeHint().expandedTo(dialog.size()) +
                              QSize(preview->sizeHint().width(), 0));
                // The file selected in the list or named in the name box.
                const auto showSelected = [&dialog, preview] {
                    const QStringList files = dialog.selectedFiles();
                    preview->ShowFile(files.isEmpty() ? QString() : files.first());
                };
                for (const QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>())
                    if (view->selectionModel() != nullptr)
                        QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged,
                                         preview, showSelected);
                QObject::connect(&dialog, &QFileDialog::currentChanged, preview, &TPreview::ShowFile);
            }
        }
        // The second test keeps first() below from running on an empty list.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().first().toStdString();
    };
}

TMessageBoxRunner QtMessageBoxRunner(QWidget* Parent) {
    return [Parent](const std::string& Title, const std::string& Message) {
        QMessageBox::critical(Parent, QString::fromStdString(Title), QString::fromStdString(Message));
    };
}

// No is the default button and also what closing the box gives, so a file is replaced only on an
// explicit yes.
TQuestionRunner QtQuestionRunner(QWidget* Parent) {
    return [Parent](const std::string& Title, const std::string& Question) {
        return QMessageBox::question(Parent, QString::fromStdString(Title), QString::fromStdString(Question),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
}

}  // namespace zv
