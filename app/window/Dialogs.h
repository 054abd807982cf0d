// The window's dialogs and message box, behind seams that tests replace.
#pragma once

#include <functional>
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

// The toolkit's modal file dialog and message box over Parent.
TDialogRunner QtDialogRunner(QWidget* Parent);
TMessageBoxRunner QtMessageBoxRunner(QWidget* Parent);

}  // namespace zv
