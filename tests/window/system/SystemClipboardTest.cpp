// The system clipboard backend against a real X server, with xclip as the other program. The program
// starts an X server of its own (Xvfb), so that it never touches a desktop's clipboard, and gives every
// process it starts a time limit. When Xvfb or xclip cannot be started at all, the tests skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QThread>
#include <QWindow>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "app/window/Form1.h"
#include "app/window/Image.h"
#include "app/window/QtClipboardBackend.h"
#include "image/ZvDIB.h"
#include "platform/graphics/Clipboard.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/GlobalBlocks.h"
#include "tests/window/ScriptedForm.h"
#include "tests/window/WindowFixtures.h"

extern char** environ;

namespace zv {
namespace {

using test::Bytes;
using test::TBmpBuilder;

constexpr int StartSeconds = 10;     // for Xvfb to report its display
constexpr int ProgramMs = 10'000;    // for each run of xclip
constexpr int OwnershipMs = 10'000;  // for xclip to take the clipboard

// Why the tests cannot run (they skip), or why they must fail; empty when the display is up.
std::string gSkipReason;
std::string gFailure;

// Waits up to Seconds for the child to end; true when it has been reaped.
bool WaitFor(pid_t Pid, int Seconds, int* Status = nullptr) {
    int status = 0;
    for (int i = 0; i < Seconds * 100; ++i) {
        if (::waitpid(Pid, &status, WNOHANG) == Pid) {
            if (Status != nullptr) *Status = status;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void Stop(pid_t Pid) {
    ::kill(Pid, SIGTERM);
    if (!WaitFor(Pid, 5)) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
    }
}

std::string Slurp(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Spawns Program with its output going to Log; the pid, or -1 when it cannot be started at all.
// CloseInChild is a descriptor the child must not inherit.
pid_t Spawn(const std::vector<std::string>& Arguments, const std::string& Log, int CloseInChild = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (CloseInChild >= 0) posix_spawn_file_actions_addclose(&actions, CloseInChild);
    std::vector<char*> argv;
    for (const std::string& a : Arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// An X server of this process's own.
class TVirtualDisplay {
  public:
    ~TVirtualDisplay() {
        if (FPid > 0) Stop(FPid);
        ::unlink(FLog.c_str());
    }

    // The display's name (":n"); empty with gSkipReason or gFailure set when there is none.
    std::string Start() {
        int fds[2];
        if (::pipe(fds) != 0) return gFailure = "no pipe for Xvfb", "";
        FPid = Spawn(
            {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "640x480x24"},
            FLog, fds[0]);  // the write end is inherited: it is not close-on-exec
        ::close(fds[1]);
        if (FPid < 0) {
            ::close(fds[0]);
            gSkipReason = "Xvfb cannot be started (is the xvfb package installed?)";
            return "";
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, StartSeconds * 1000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (c == '\n' && !number.empty()) return ":" + number;
        int status = 0;
        if (WaitFor(FPid, 1, &status)) {
            FPid = -1;
            gSkipReason = "Xvfb cannot be started: " + Slurp(FLog);
        } else {
            gFailure = "Xvfb did not report a display within " + std::to_string(StartSeconds) + " s";
        }
        return "";
    }

  private:
    pid_t FPid = -1;
    std::string FLog = "/tmp/zv_xvfb_" + std::to_string(::getpid()) + ".log";
};

bool CanRunXclip() {
    const std::string log = "/tmp/zv_xclip_" + std::to_string(::getpid()) + ".log";
    const pid_t pid = Spawn({"xclip", "-version"}, log);
    ::unlink(log.c_str());
    if (pid < 0) return false;
    if (!WaitFor(pid, 5)) Stop(pid);
    return true;
}

// Lets the toolkit answer the X server while Done is false, for at most Ms milliseconds.
template <typename Until>
bool PumpUntil(Until Done, int Ms) {
    QElapsedTimer timer;
    timer.start();
    while (!Done()) {
        if (timer.elapsed() > Ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

struct TRunResult {
    bool Finished = false;
    int ExitCode = -1;
    QByteArray Out;
};

// Runs xclip while the toolkit keeps serving the clipboard that this process may own.
TRunResult RunXclip(const QStringList& Arguments) {
    QProcess process;
    process.start(QStringLiteral("xclip"), Arguments);
    TRunResult result;
    if (!process.waitForStarted(ProgramMs)) return result;
    QByteArray out;
    const bool finished = PumpUntil(
        [&] {
            out += process.readAllStandardOutput();
            return process.state() == QProcess::NotRunning;
        },
        ProgramMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(2000);
        return result;
    }
    result.Finished = true;
    result.ExitCode = process.exitCode();
    result.Out = out + process.readAllStandardOutput();
    return result;
}

// xclip owning the clipboard with File as Type, until it is destroyed or another program takes it.
class TOtherProgramsClipboard {
  public:
    TOtherProgramsClipboard(const QString& Type, const std::string& File) {
        FXclip.start(QStringLiteral("xclip"),
                     {"-quiet", "-selection", "clipboard", "-t", Type, "-i", QString::fromStdString(File)});
        FOwning = FXclip.waitForStarted(ProgramMs) &&
                  PumpUntil(
                      [&] {
                          const QMimeData* m = QGuiApplication::clipboard()->mimeData();
                          return m != nullptr && m->formats().contains(Type);
                      },
                      OwnershipMs);
    }
    ~TOtherProgramsClipboard() {
        if (FXclip.state() != QProcess::NotRunning) {
            FXclip.kill();
            FXclip.waitForFinished(2000);
        }
    }
    bool Owning() const { return FOwning; }

  private:
    QProcess FXclip;
    bool FOwning = false;
};

// The toolkit sets the clipboard with the last server time it has seen, and the server ignores an owner
// older than the last change: after xclip took the clipboard, a copy that no user input preceded would be
// lost. A property change on a window of ours brings the toolkit the server's current time, as the
// user's key press or click before a copy does.
void SeeTheServersTime() {
    static QWindow* window = [] {
        auto* w = new QWindow;
        w->create();  // a window on the server; it need not be shown
        return w;
    }();
    static int changes = 0;
    window->setTitle(QString::number(++changes));
    PumpUntil([] { return false; }, 100);
}

std::string WriteTemp(const std::string& Name, const Bytes& Content) {
    const std::string path = test::TempPath(Name);
    test::WriteFile(path, Content);
    return path;
}

Bytes Pixels(const TZvDIB& Dib) {
    const TZvDIBRecord& r = Dib.InternalDIB()->FDIB;
    return Bytes(r.Bits, r.Bits + r.Size);
}

// The message of the form's last error box, empty when none was shown.
std::string LastError(const test::TScriptedForm& Scripted) {
    return Scripted.Errors.empty() ? std::string() : Scripted.Errors.back().Message;
}

class SystemClipboard : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!gFailure.empty()) FAIL() << gFailure;
        if (!gSkipReason.empty()) GTEST_SKIP() << gSkipReason;
    }
    TClipboard FClipboard{std::make_unique<TQtClipboardBackend>()};
};

// A 4 x 2 image of 8 bits with its own four colours.
TBmpBuilder FourColours() {
    TBmpBuilder b;
    b.BitCount = 8;
    b.Width = 4;
    b.Height = 2;
    b.ClrUsed = 4;
    b.ColorTable = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 10, 20, 30, 0};
    b.Pixels = {0, 1, 2, 3, 3, 3, 1, 0};
    return b;
}

TEST_F(SystemClipboard, PastesAPngThatAnotherProgramCopied) {
    QImage image(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, qRgb(40 * x, 80 * y, 200 - 10 * x));
    const std::string png = ::testing::TempDir() + "zv_system_clipboard.png";
    ASSERT_TRUE(image.save(QString::fromStdString(png), "PNG"));
    TOtherProgramsClipboard other(QStringLiteral("image/png"), png);
    ASSERT_TRUE(other.Owning()) << "xclip did not take the clipboard";

    TZvDIB pasted;
    pasted.Assign(&FClipboard);
    EXPECT_EQ(pasted.GetWidth(), 5);
    EXPECT_EQ(pasted.GetHeight(), 3);
    EXPECT_EQ(pasted.GetBitCount(), 24);
    const TPackedDIBBytes expected = PackedDIBFromImage(image);
    EXPECT_EQ(Pixels(pasted), Bytes(expected.begin() + 40, expected.end()));
}

TEST_F(SystemClipboard, PastesABitmapFileThatAnotherProgramCopiedWithItsIndices) {
    const Bytes file = FourColours().Build();
    TOtherProgramsClipboard other(QStringLiteral("image/bmp"), WriteTemp("zv_system_clipboard.bmp", file));
    ASSERT_TRUE(other.Owning()) << "xclip did not take the clipboard";

    TZvDIB pasted;
    pasted.Assign(&FClipboard);
    const TZvDIBRecord& r = pasted.InternalDIB()->FDIB;
    EXPECT_EQ(r.Header.biBitCount, 8);
    EXPECT_EQ(r.Header.biClrUsed, 4u);
    EXPECT_EQ(Bytes(reinterpret_cast<const BYTE*>(r.Colors), reinterpret_cast<const BYTE*>(r.Colors) + 16),
              FourColours().ColorTable);
    EXPECT_EQ(Pixels(pasted), FourColours().Pixels);
}

TEST_F(SystemClipboard, PastesAnIndexedPngThatAnotherProgramCopiedWithItsIndices) {
    TZvDIB source;
    source.LoadFromFile(WriteTemp("zv_system_clipboard_indexed.bmp", FourColours().Build()));
    const std::string png = ::testing::TempDir() + "zv_system_clipboard_indexed.png";
    source.SaveToFile(png);
    TOtherProgramsClipboard other(QStringLiteral("image/png"), png);
    ASSERT_TRUE(other.Owning()) << "xclip did not take the clipboard";

    TZvDIB pasted;
    pasted.Assign(&FClipboard);
    const TZvDIBRecord& r = pasted.InternalDIB()->FDIB;
    EXPECT_EQ(r.Header.biBitCount, 8);
    EXPECT_EQ(r.Header.biClrUsed, 4u);
    EXPECT_EQ(Bytes(reinterpret_cast<const BYTE*>(r.Colors), reinterpret_cast<const BYTE*>(r.Colors) + 16),
              FourColours().ColorTable);
    EXPECT_EQ(Pixels(pasted), FourColours().Pixels);
}

TEST_F(SystemClipboard, PasteInTheWindowRecoloursWhatAnotherProgramCopied) {
    auto index = [](int x, int y) { return 10 * y + x; };
    const Bytes file = test::EightBitImage(7, 4, index).Build();
    TOtherProgramsClipboard other(QStringLiteral("image/bmp"), WriteTemp("zv_system_paste.bmp", file));
    ASSERT_TRUE(other.Owning()) << "xclip did not take the clipboard";
    auto previous = Clipboard().SetBackend(std::make_unique<TQtClipboardBackend>());

    test::TScriptedForm scripted;
    TForm1& form = scripted.Form;
    scripted.Answers = {test::WritePaletteFile("zv_system_paste.pal"),
                        test::TempPath("zv_system_paste_out.bmp")};
    form.N1Click();
    Clipboard().SetBackend(std::move(previous));

    EXPECT_EQ(LastError(scripted), "");
    EXPECT_EQ(form.Image1->size(), QSize(7, 4));
    const QImage shown = form.Image1->grab().toImage();
    EXPECT_EQ(test::FirstWrongPixel(shown, QPoint(0, 0), 7, 4, index), "");
}

TEST_F(SystemClipboard, PasteWithMappingSavesATrueColourPngInThePalettesColours) {
    QImage image(6, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            image.setPixel(x, y, qRgb(30 * x + 7, 90 * y, 250 - 40 * x));
    const std::string png = ::testing::TempDir() + "zv_system_map.png";
    ASSERT_TRUE(image.save(QString::fromStdString(png), "PNG"));
    TOtherProgramsClipboard other(QStringLiteral("image/png"), png);
    ASSERT_TRUE(other.Owning()) << "xclip did not take the clipboard";
    auto previous = Clipboard().SetBackend(std::make_unique<TQtClipboardBackend>());

    test::TScriptedForm scripted;
    TForm1& form = scripted.Form;
    form.MapColors1->trigger();
    const std::string output = test::TempPath("zv_system_map_out.bmp");
    scripted.Answers = {test::WritePaletteFile("zv_system_map.pal"), output};
    form.N1Click();
    Clipboard().SetBackend(std::move(previous));
    ASSERT_EQ(LastError(scripted), "");

    // An 8-bit file: the palette file's 256 colours as its table, each pixel the nearest of them.
    const Bytes saved = test::ReadFile(output);
    ASSERT_EQ(saved.size(), 54u + 1024u + 8u * 3u);
    EXPECT_EQ(saved[28], 8);
    for (int i = 0; i < 256; ++i) {
        const QColor c = test::PaletteColor(i);
        ASSERT_EQ(Bytes(saved.begin() + 54 + 4 * i, saved.begin() + 58 + 4 * i),
                  (Bytes{BYTE(c.blue()), BYTE(c.green()), BYTE(c.red()), 0}))
            << "entry " << i;
    }
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            int best = 0;
            auto distance = [&](int i) {
                const QColor e = test::PaletteColor(i);
                const int dr = pixel.red() - e.red(), dg = pixel.green() - e.green(),
                          db = pixel.blue() - e.blue();
                return dr * dr + dg * dg + db * db;
            };
            for (int i = 1; i < 256; ++i)
                if (distance(i) < distance(best)) best = i;
            EXPECT_EQ(saved[std::size_t(54 + 1024 + 8 * (2 - y) + x)], best) << x << ", " << y;
        }
}

TEST_F(SystemClipboard, OtherProgramsReadTheProgramsDIBAsBitmapFileAndPng) {
    const Bytes file = FourColours().Build();
    TZvDIB dib;
    dib.LoadFromFile(WriteTemp("zv_system_clipboard_copy.bmp", file));
    SeeTheServersTime();
    FClipboard.Assign(&dib);

    const TRunResult targets = RunXclip({"-o", "-selection", "clipboard", "-t", "TARGETS"});
    ASSERT_TRUE(targets.Finished) << "xclip -o did not end";
    EXPECT_TRUE(targets.Out.contains("image/bmp")) << targets.Out.toStdString();
    EXPECT_TRUE(targets.Out.contains("image/png")) << targets.Out.toStdString();

    const TRunResult bmp = RunXclip({"-o", "-selection", "clipboard", "-t", "image/bmp"});
    ASSERT_TRUE(bmp.Finished);
    // The file is the program's packed DIB behind a file header: here, the file it was loaded from.
    EXPECT_EQ(Bytes(bmp.Out.begin(), bmp.Out.end()), file);

    const TRunResult png = RunXclip({"-o", "-selection", "clipboard", "-t", "image/png"});
    ASSERT_TRUE(png.Finished);
    const QImage image = QImage::fromData(png.Out, "PNG");
    ASSERT_EQ(image.size(), QSize(4, 2));
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(30, 20, 10)};
    const Bytes& bottomUp = FourColours().Pixels;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(image.pixel(x, y), colours[bottomUp[std::size_t((1 - y) * 4 + x)]]) << x << ", " << y;
}

}  // namespace
}  // namespace zv

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no display

    zv::TVirtualDisplay display;
    const std::string name = display.Start();
    if (!name.empty() && !zv::CanRunXclip())
        zv::gSkipReason = "xclip cannot be started (is the xclip package installed?)";
    if (name.empty() || !zv::gSkipReason.empty()) return RUN_ALL_TESTS();

    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", QByteArray::fromStdString(name));
    // This X server has no session bus: without an address, the toolkit's bus library would try to
    // launch one for the display (and leak what it allocated for that).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    QApplication application(argc, argv);
    zv::InitializeZvDIB();
    const int status = RUN_ALL_TESTS();
    zv::FinalizeZvDIB();
    return status;
}
