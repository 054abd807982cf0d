/*
 * Tests how graphics report changes, save and load, and how a picture holds one, using a small
 * graphic whose whole content is a string. That string goes to and from streams as raw bytes, so
 * the contents of a saved file can be compared directly. A change runs from the graphic's Changed
 * to its OnChange, and from a graphic held by a TPicture on to the picture's OnChange. Pictures
 * find the class through its static ClassInfo, which a test registers for an extension and must
 * unregister again, because the registration does not belong to a single picture.
 */
#include "platform/graphics/Graphics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/graphics/Colors.h"
#include "platform/system/Exceptions.h"

namespace zv {
namespace {

// A graphic that holds a text and can be told to fail while saving.
class TTextGraphic : public TGraphic {
  public:
    static const TGraphicClassInfo ClassInfo;
    TGraphicClass GetClass() const override { return &ClassInfo; }
    const char* ClassName() const override { return "TTextGraphic"; }
    void Assign(TPersistent* Source) override {
        // A source of another class, or null, fails the cast and is left to the base class.
        if (auto* text = dynamic_cast<TTextGraphic*>(Source)) {
            Text = text->Text;
            Changed(this);
        } else {
            TGraphic::Assign(Source);
        }
    }
    void Draw(TCanvas*, const TRect&) override {}
    bool GetEmpty() const override { return Text.empty(); }
    // The text's length serves as the width, so a picture holding "abc" reports 3.
    int GetWidth() const override { return int(Text.size()); }
    void SetWidth(int) override {}
    int GetHeight() const override { return 1; }
    void SetHeight(int) override {}
    void LoadFromStream(TStream& Stream) override {
        // The size is that of the whole stream, so reading has to start at its beginning.
        Text.resize(std::size_t(Stream.GetSize()));
        Stream.ReadBuffer(Text.data(), std::int64_t(Text.size()));
        Changed(this);
    }
    void SaveToStream(TStream& Stream) override {
        Stream.WriteBuffer(Text.data(), std::int64_t(Text.size()));
        // The error comes after the bytes have gone out, so a save that wrote straight into the
        // target would already have destroyed the old content.
        if (FailSaving) throw EWriteError(SWriteError);
    }
    void LoadFromClipboardFormat(WORD, HGLOBAL, HPALETTE) override {}
    void SaveToClipboardFormat(WORD&, HGLOBAL&, HPALETTE&) override {}

    std::string Text;
    bool FailSaving = false;
};

// The address of this object identifies the class: GetClass returns it, and registering and
// unregistering take it. The function in it makes an empty graphic.
const TGraphicClassInfo TTextGraphic::ClassInfo = {
    "TTextGraphic", [] { return std::unique_ptr<TGraphic>(new TTextGraphic); }};

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Graphic, ChangedSetsModifiedAndCallsOnChange) {
    TTextGraphic g;
    int changes = 0;
    g.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &g);
        ++changes;
    };
    g.SetTransparent(true);
    // Setting the value it already has is no change, so the count stays at 1.
    g.SetTransparent(true);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(g.GetModified());
    // Setting the flag directly does not call OnChange.
    g.SetModified(false);
    EXPECT_FALSE(g.GetModified());
    EXPECT_EQ(changes, 1);
}

TEST(Graphic, SaveToFileReplacesTheTargetOnlyWhenTheWholeFileIsWritten) {
    const std::string dir = ::testing::TempDir() + "zv_graphic_save";
    std::filesystem::create_directories(dir);
    const std::string target = dir + "/picture.txt";
    // The temporary stream closes at the end of the statement, so the old text is on disk before
    // the save starts.
    std::ofstream(target) << "old";
    TTextGraphic g;
    g.Text = "new content";
    g.FailSaving = true;
    EXPECT_THROW(g.SaveToFile(target), EWriteError);
    EXPECT_EQ(ReadText(target), "old");
    // The target is the one entry expected in the directory, after the failed save as well as
    // after the good one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file left";

    g.FailSaving = false;
    g.SaveToFile(target);
    EXPECT_EQ(ReadText(target), "new content");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    TTextGraphic back;
    back.LoadFromFile(target);
    EXPECT_EQ(back.Text, "new content");
}

TEST(Picture, MakesItsOwnGraphicOfTheSameClassAndFollowsItsChanges) {
    TPicture picture;
    int changes = 0;
    picture.OnChange = [&](TObject*) { ++changes; };
    TTextGraphic g;
    g.Text = "abc";
    picture.Assign(&g);
    auto* held = dynamic_cast<TTextGraphic*>(picture.GetGraphic());
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, &g);
    EXPECT_EQ(held->Text, "abc");
    EXPECT_EQ(picture.GetWidth(), 3);
    // The copy's own Assign also calls Changed, yet the picture must report the assignment once.
    EXPECT_EQ(changes, 1);
    held->SetTransparent(true);
    EXPECT_EQ(changes, 2);
    // Assigning null drops the held graphic, leaves held dangling and counts as a change.
    picture.Assign(nullptr);
    EXPECT_EQ(picture.GetGraphic(), nullptr);
    EXPECT_EQ(changes, 3);
}

TEST(Picture, LoadsByExtensionFromTheRegisteredFormats) {
    TPicture::RegisterFileFormat("txt", "Text", &TTextGraphic::ClassInfo);
    // The format is registered as "txt" and the file ends in "TXT", so the match must ignore case.
    const std::string path = ::testing::TempDir() + "zv_picture.TXT";
    std::ofstream(path) << "hello";
    TPicture picture;
    picture.LoadFromFile(path);
    EXPECT_EQ(dynamic_cast<TTextGraphic*>(picture.GetGraphic())->Text, "hello");
    // No such file is created, but the exception is the one for an unknown format, not for a file
    // that cannot be opened.
    EXPECT_THROW(picture.LoadFromFile(::testing::TempDir() + "zv_picture.xyz"), EInvalidGraphic);
    TPicture::UnregisterGraphicClass(&TTextGraphic::ClassInfo);
    EXPECT_THROW(picture.LoadFromFile(path), EInvalidGraphic);
}

TEST(Colors, SystemColoursBecomeTheirRGBValue) {
    EXPECT_EQ(ColorToRGB(clWindowText), RGB(0, 0, 0));
    EXPECT_EQ(ColorToRGB(clWindow), RGB(255, 255, 255));
    // A plain RGB value passes through unchanged.
    EXPECT_EQ(ColorToRGB(0x123456), 0x123456u);
}

}  // namespace
}  // namespace zv
