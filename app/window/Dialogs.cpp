#include "app/window/Dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace zv {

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

void TRecentFolder::Remember(const std::string& FileName) {
    FFolder = QFileInfo(QString::fromStdString(FileName)).absolutePath().toStdString();
}

TDialogRunner QtDialogRunner(QWidget* Parent, std::shared_ptr<const TRecentFolder> Folder) {
    return [Parent, Folder](const TFileDialog& Description) -> std::optional<std::string> {
        QFileDialog dialog(Parent);
        if (Folder != nullptr && !Folder->Get().empty())
            dialog.setDirectory(QString::fromStdString(Folder->Get()));
        dialog.setAcceptMode(Description.Kind == TFileDialog::Save ? QFileDialog::AcceptSave
                                                                   : QFileDialog::AcceptOpen);
        // Neither dialog requires the file to exist nor asks before replacing one.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setNameFilter(QString::fromStdString(ToolkitNameFilters(Description.Filter)));
        if (!Description.DefaultExt.empty())
            dialog.setDefaultSuffix(QString::fromStdString(PlainExtension(Description.DefaultExt)));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().first().toStdString();
    };
}

TMessageBoxRunner QtMessageBoxRunner(QWidget* Parent) {
    return [Parent](const std::string& Title, const std::string& Message) {
        QMessageBox::critical(Parent, QString::fromStdString(Title), QString::fromStdString(Message));
    };
}

}  // namespace zv
