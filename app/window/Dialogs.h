// The window's dialogs and message box, behind seams that tests replace.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace zv {

// A file dialog as the form describes it: a "description|pattern[|description|pattern...]" filter and
// an optional default extension ("*.pal" or "pal").
struct TFileDialog {
    enum TKind { Open, Save };
    TKind Kind;
    std::string Filter;
    std::string DefaultExt;
};

// Runs a dialog; the chosen file name, or nothing when the user cancels.
using TDialogRunner = std::function<std::optional<std::string>(const TFileDialog&)>;
// Shows an error message box with a title.
using TMessageBoxRunner = std::function<void(const std::string& Title, const std::string& Message)>;

// "description|pattern" pairs as the toolkit's name filters ("description (pattern)"; a description that
// already names its pattern is kept as it is).
std::string ToolkitNameFilters(const std::string& Filter);
// The default extension without "*." or ".".
std::string PlainExtension(const std::string& DefaultExt);

// The folder of the last file chosen in this run, where the next file dialog opens; nothing persists
// between runs. Empty until a file is remembered.
class TRecentFolder {
  public:
    // Remembers the absolute folder of FileName.
    void Remember(const std::string& FileName);
    const std::string& Get() const { return FFolder; }

  private:
    std::string FFolder;
};

// The toolkit's modal file dialog and message box over Parent. The file dialog opens in Folder's folder
// when there is one.
TDialogRunner QtDialogRunner(QWidget* Parent, std::shared_ptr<const TRecentFolder> Folder = nullptr);
TMessageBoxRunner QtMessageBoxRunner(QWidget* Parent);

}  // namespace zv
