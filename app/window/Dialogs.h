// The window's dialogs and message boxes, behind seams that tests replace.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace zv {

// A file dialog as the form describes it: a "description|pattern[|description|pattern...]" filter, an
// optional default extension ("*.pal" or "pal"), the name of the folder it remembers, and whether it
// previews the file selected in it.
struct TFileDialog {
    enum TKind { Open, Save };
    TKind Kind;
    std::string Filter;
    std::string DefaultExt;
    std::string Folder = {};
    bool Preview = false;
};

// Runs a dialog; the chosen file name, or nothing when the user cancels.
using TDialogRunner = std::function<std::optional<std::string>(const TFileDialog&)>;
// Shows an error message box with a title.
using TMessageBoxRunner = std::function<void(const std::string& Title, const std::string& Message)>;
// Asks a question with a title; true for yes.
using TQuestionRunner = std::function<bool(const std::string& Title, const std::string& Question)>;

// "description|pattern" pairs as the toolkit's name filters ("description (pattern)"; a description that
// already names its pattern is kept as it is).
std::string ToolkitNameFilters(const std::string& Filter);
// The default extension without "*." or ".".
std::string PlainExtension(const std::string& DefaultExt);
// The extension of a name filter's first pattern ("bmp" of "Bitmap (*.bmp *.dib)"); empty for "*" or "*.*".
std::string FilterExtension(const std::string& NameFilter);

// The folder of the last file chosen in each dialog, where that dialog opens next. The output dialog
// opens in the source's folder until it has one of its own.
class TRecentFolders {
  public:
    // Remembers the absolute folder of FileName for the dialog's folder Name.
    void Remember(const std::string& Name, const std::string& FileName);
    // Sets a folder as it was kept (an absolute path).
    void Set(const std::string& Name, const std::string& Folder) { FFolders[Name] = Folder; }
    // Where the dialog of folder Name opens; empty when nothing is known.
    std::string Get(const std::string& Name) const;
    const std::map<std::string, std::string>& All() const { return FFolders; }

  private:
    std::map<std::string, std::string> FFolders;
};

// The toolkit's modal file dialog and message boxes over Parent. The file dialog opens in its remembered
// folder when there is one; a save dialog adds the extension of its selected filter to a name typed
// without one.
TDialogRunner QtDialogRunner(QWidget* Parent, std::shared_ptr<const TRecentFolders> Folders = nullptr);
TMessageBoxRunner QtMessageBoxRunner(QWidget* Parent);
TQuestionRunner QtQuestionRunner(QWidget* Parent);

}  // namespace zv
