/*
 * Implements assignment between persistent objects, change notification and file access for
 * graphics, and the picture that owns one graphic. Assignment is tried from the destination first,
 * then offered to the source through AssignTo, and ends in EConvertError if neither handles it.
 * TPicture finds a graphic class in two process-wide registries, creates and fills a new graphic,
 * and hands it to Adopt, which replaces the old one and forwards its changes. Because filling
 * comes before Adopt, a failed load or copy leaves the picture as it was.
 */
#include "platform/graphics/Graphics.h"

#include <algorithm>
#include <cctype>

#include "platform/system/Exceptions.h"
#include "platform/system/ReplacementFile.h"

namespace zv {

// ---- TPersistent

void TPersistent::Assign(TPersistent* Source) {
    if (Source != nullptr)
        Source->AssignTo(this);
    else
        AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) {
    Dest->AssignError(this);
}

void TPersistent::AssignError(TPersistent* Source) {
    std::string message = "%s を %s に代入することはできません";
    message = FormatMessage(message.c_str(), Source != nullptr ? Source->ClassName() : "nil");
    throw EConvertError(FormatMessage(message.c_str(), ClassName()));
}

// ---- TGraphic

void TGraphic::SetTransparent(bool Value) {
    if (Value == FTransparent) return;
    FTransparent = Value;
    Changed(this);
}

void TGraphic::SetModified(bool Value) {
    // Setting true goes through Changed and so notifies even when the flag is already set; setting
    // false clears it silently.
    if (Value)
        Changed(this);
    else
        FModified = false;
}

void TGraphic::Changed(TObject*) {
    FModified = true;
    if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* Sender, TProgressStage Stage, BYTE PercentDone, bool RedrawNow,
                        const TRect& R, const std::string& Msg) {
    if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

void TGraphic::LoadFromFile(const std::string& FileName) {
    TFileStream stream(FileName, fmOpenRead);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& FileName) {
    SaveToFileWith(FileName, [this](TStream& Stream) { SaveToStream(Stream); });
}

void TGraphic::SaveToFileWith(const std::string& FileName, const std::function<void(TStream&)>& Write) {
    TReplacementFile file(FileName);
    Write(file.Stream());
    // Commit must come last: when Write raises, it is not reached and the target file is not
    // replaced.
    file.Commit();
}

// ---- TPicture

namespace {

struct TFileFormat {
    std::string Extension;  // lower case, without the dot
    std::string Description;
    TGraphicClass GraphicClass;
};

// The list is a local static, created on first call, so classes can register from static
// initialisers in other source files regardless of their order.
std::vector<TFileFormat>& FileFormats() {
    static std::vector<TFileFormat> formats;
    return formats;
}

std::vector<std::pair<WORD, TGraphicClass>>& ClipboardFormats() {
    static std::vector<std::pair<WORD, TGraphicClass>> formats;
    return formats;
}

std::string Lower(std::string text) {
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF, which bytes above 127 would give where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string ExtensionOf(const std::string& FileName) {
    const auto slash = FileName.rfind('/');
    const auto dot = FileName.rfind('.');
    // A dot before the last slash belongs to a directory: "a.b/readme" has no extension, while
    // "a/Photo.BMP" gives "bmp".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return Lower(FileName.substr(dot + 1));
}

}  // namespace

TPicture::~TPicture() = default;

// Takes ownership and destroys the previous graphic, so pointers obtained earlier from GetGraphic
// become invalid. The handler is attached only now, so changes made while the graphic was being
// filled do not reach the picture, and its listeners get one notification for the replacement.
void TPicture::Adopt(std::unique_ptr<TGraphic> Graphic) {
    FGraphic = std::move(Graphic);
    if (FGraphic) FGraphic->OnChange = [this](TObject* Sender) { GraphicChanged(Sender); };
    GraphicChanged(this);
}

void TPicture::GraphicChanged(TObject*) {
    if (OnChange) OnChange(this);
}

void TPicture::SetGraphic(TGraphic* Value) {
    // The picture's own graphic needs no copy. Null is let through even when the picture is
    // already empty, so clearing it notifies each time.
    if (Value == FGraphic.get() && Value != nullptr) return;
    std::unique_ptr<TGraphic> graphic;
    if (Value != nullptr) {
        // The copy gets the class of Value, not that of the graphic held before, and the caller
        // keeps Value.
        graphic = Value->GetClass()->Create();
        graphic->Assign(Value);
    }
    Adopt(std::move(graphic));
}

void TPicture::Assign(TPersistent* Source) {
    if (Source == nullptr)
        SetGraphic(nullptr);
    else if (auto* picture = dynamic_cast<TPicture*>(Source))
        SetGraphic(picture->GetGraphic());
    else if (auto* graphic = dynamic_cast<TGraphic*>(Source))
        SetGraphic(graphic);
    else
        TPersistent::Assign(Source);
}

void TPicture::LoadFromFile(const std::string& FileName) {
    const std::string extension = ExtensionOf(FileName);
    TGraphicClass graphicClass = FileFormatClass(extension);
    if (graphicClass == nullptr)
        throw EInvalidGraphic(FormatMessage("Unknown picture file extension (.%s)", extension));
    std::unique_ptr<TGraphic> graphic = graphicClass->Create();
    graphic->LoadFromFile(FileName);
    Adopt(std::move(graphic));
}

// An empty picture creates no file and raises nothing.
void TPicture::SaveToFile(const std::string& FileName) {
    if (FGraphic) FGraphic->SaveToFile(FileName);
}

void TPicture::LoadFromClipboardFormat(WORD AFormat, HGLOBAL AData, HPALETTE APalette) {
    TGraphicClass graphicClass = ClipboardFormatClass(AFormat);
    if (graphicClass == nullptr) throw EInvalidGraphic("Unsupported clipboard format");
    std::unique_ptr<TGraphic> graphic = graphicClass->Create();
    graphic->LoadFromClipboardFormat(AFormat, AData, APalette);
    Adopt(std::move(graphic));
}

void TPicture::RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                  TGraphicClass GraphicClass) {
    // Extensions are stored in lower case and must come without the dot, as ExtensionOf returns
    // them; ".bmp" would not match a file name.
    FileFormats().push_back({Lower(Extension), Description, GraphicClass});
}

void TPicture::RegisterClipboardFormat(WORD AFormat, TGraphicClass GraphicClass) {
    ClipboardFormats().emplace_back(AFormat, GraphicClass);
}

void TPicture::UnregisterGraphicClass(TGraphicClass GraphicClass) {
    // Classes are compared by the address of their TGraphicClassInfo, so the pointer must be the
    // one used to register.
    std::erase_if(FileFormats(), [&](const TFileFormat& f) { return f.GraphicClass == GraphicClass; });
    std::erase_if(ClipboardFormats(), [&](const auto& f) { return f.second == GraphicClass; });
}

TGraphicClass TPicture::FileFormatClass(const std::string& Extension) {
    const std::string wanted = Lower(Extension);
    // Searching from the back lets the latest registration win. If two classes register "bmp", the
    // second is used until it is unregistered, and then the first is found again.
    for (auto it = FileFormats().rbegin(); it != FileFormats().rend(); ++it)
        if (it->Extension == wanted) return it->GraphicClass;
    return nullptr;
}

TGraphicClass TPicture::ClipboardFormatClass(WORD AFormat) {
    for (auto it = ClipboardFormats().rbegin(); it != ClipboardFormats().rend(); ++it)
        if (it->first == AFormat) return it->second;
    return nullptr;
}

// Entries follow registration order, and an extension registered twice appears twice. "Bitmaps"
// with "bmp" and "Icons" with "ico" give "Bitmaps (*.bmp)|*.bmp|Icons (*.ico)|*.ico"; with nothing
// registered the result is empty.
std::string TPicture::GraphicFilter() {
    std::string filter;
    for (const TFileFormat& f : FileFormats()) {
        if (!filter.empty()) filter += "|";
        filter += f.Description + " (*." + f.Extension + ")|*." + f.Extension;
    }
    return filter;
}

}  // namespace zv
