// The status label fits its box whatever fonts the machine has: each case runs this program
// again as a child under a fontconfig configuration of its own (only Liberation, only DejaVu, ...)
// and a scale factor, since neither can change once Qt has started. The child shows the longest
// lines the program makes in the window's label and says what it drew; the case looks at that.

#include "ui/hauptfenster.h"
#include "ui/native_toolkit.h"
#include "ui/qt/line_label.h"
#include "ui/qt/qt_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPixmap>
#include <QPushButton>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The longest lines: a Windows build, a 15-character address, memory lines of 22 and 21
// characters.
const char kLongestLines[] =
    "Win NT, Build 26100\nIP is 192.168.178.100\nMemory used: 123456.7M\nMemory free: 12345.6M";

// ---- The child's side ------------------------------------------------------------------------

// Frame, alignment, text format and wrap as `label` has them.
void SetUpLike(QLabel& copy, const QLabel& label) {
    copy.setFrameShape(label.frameShape());
    copy.setFrameShadow(label.frameShadow());
    copy.setLineWidth(label.lineWidth());
    copy.setAlignment(label.alignment());
    copy.setTextFormat(label.textFormat());
    copy.setWordWrap(label.wordWrap());
}

// Pixels of text that a label would draw outside its frame's inside: the label's text and font in
// a QLabel like it but three times its size, counted beyond where the label's inside ends.
int PixelsOutside(const QLabel& label, const QFont& font) {
    QLabel unbounded;
    SetUpLike(unbounded, label);
    unbounded.setFont(font);
    unbounded.setText(label.text());
    unbounded.resize(label.size() * 3);
    const QImage image = unbounded.grab().toImage();
    const double ratio = image.devicePixelRatio();
    const QRect inside = label.contentsRect();
    const QRect drawn = unbounded.contentsRect();
    const QRgb background = image.pixel(static_cast<int>(drawn.center().x() * ratio),
                                        static_cast<int>((drawn.bottom() - 2) * ratio));
    int outside = 0;
    for (int y = static_cast<int>(drawn.top() * ratio); y < (drawn.bottom() + 1) * ratio; ++y) {
        for (int x = static_cast<int>(drawn.left() * ratio); x < (drawn.right() + 1) * ratio; ++x) {
            const bool beyond =
                x >= (inside.right() + 1) * ratio || y >= (inside.bottom() + 1) * ratio;
            if (beyond && image.pixel(x, y) != background) ++outside;
        }
    }
    return outside;
}

// ---- The line label against QLabel -----------------------------------------------------------

// Texts of the program's shape (four LF-separated lines) and around it: an empty text and line,
// shorter and longer lines, a line beyond the box's edge, more lines than fit (with descenders
// that would reach the frame), a CR and a tab, a line of digits alone, a trailing LF.
const char* const kTexts[] = {
    "Linux 6.1.0-13-amd64\nIP is 192.168.1.20\nMemory used: 512.3M\nMemory free: 7.5M",
    "Linux 6.1.0-13-amd64\nIP is 192.168.1.20\nMemory used: 4096.3M\nMemory free: 123.4M",
    "",
    "\nIP is 10.0.0.1\n\nMemory free: 99.9M",
    "Win NT, Build 26100\nIP is 192.168.178.100\nMemory used: 1234567.8M and a good deal more\n"
    "Memory free: 1.0M",
    "jgy\njgy\njgy\njgy\njgy\njgy\njgy\njgy",
    "Unbekanntes System\nIP is 10.0.0.1\n",
    "Gr\xc3\xb6\xc3\x9f"
    "e\tund\rCR\n12345\nMemory used: 1.0M ",
};

// Counts the pixels in which two images differ (all of them when their sizes differ).
int DifferentPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height() + 1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int different = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            if (x.pixel(column, row) != y.pixel(column, row)) ++different;
        }
    }
    return different;
}

// The rows (in the label's pixels) on which a QLabel like `like` draws any of text.
QRect InkRows(const QLabel& like, const QString& text) {
    QLabel reference;
    SetUpLike(reference, like);
    reference.setFont(like.font());
    reference.resize(like.size());
    const QImage blank = reference.grab().toImage();
    reference.setText(text);
    const QImage drawn = reference.grab().toImage();
    const double ratio = drawn.devicePixelRatio();
    QRect rows;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (drawn.pixel(x, y) != blank.pixel(x, y)) {
                rows |= QRect(0, static_cast<int>(y / ratio), like.width(), 1);
                break;
            }
        }
    }
    return rows;
}

// Collects the regions of the paint events of the widget it filters.
struct PaintedRegion : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// A LineLabel drawn against a QLabel set up as the window's label was, with and without the box,
// and what the line label repaints on screen as its text changes; one "key value" a line.
void CompareLineLabel(const QFont& font, const QSize& size) {
    int different = 0;
    for (const bool box : {true, false}) {
        QLabel reference;
        ui::qt::LineLabel lines;
        for (QLabel* label : {&reference, static_cast<QLabel*>(&lines)}) {
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(false);
            if (box) {
                label->setFrameShape(QFrame::Box);
                label->setFrameShadow(QFrame::Plain);
                label->setLineWidth(1);
            }
            label->setFont(font);
            label->resize(size);
        }
        for (const char* text : kTexts) {
            reference.setText(QString::fromUtf8(text));
            lines.ShowText(QString::fromUtf8(text));
            const int pixels = DifferentPixels(reference.grab().toImage(), lines.grab().toImage());
            if (pixels > 0) std::cerr << "differs in " << pixels << " pixels: " << text << "\n";
            different += pixels;
        }
    }
    std::cout << "line-label-different-pixels " << different << "\n";

    // On screen: a window of the label alone, its text changed as a refresh changes it, each step
    // against what a QLabel draws. What each step paints is caught as it is painted.
    ui::qt::LineLabel shown;
    QLabel reference;
    for (QLabel* label : {&reference, static_cast<QLabel*>(&shown)}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setFrameShape(QFrame::Box);
        label->setFont(font);
        label->setFixedSize(size);
    }
    PaintedRegion painted;
    shown.installEventFilter(&painted);
    // What the window has on screen (the offscreen platform's backing store is an image), against
    // a QLabel with its text and font.
    const auto staleOnScreen = [&] {
        const auto* image = dynamic_cast<const QImage*>(shown.backingStore()->paintDevice());
        reference.setFont(shown.font());
        reference.setText(shown.text());
        return image ? DifferentPixels(*image, reference.grab().toImage()) : -1;
    };
    const QString first = QString::fromUtf8(kTexts[1]);
    shown.ShowText(first);
    shown.show();
    QCoreApplication::processEvents();
    // The refresh sets the text a line at a time; lines 1 and 2 end as they were, and the memory
    // figures get shorter, so their old pixels must go.
    const QString next = QString::fromUtf8(kTexts[0]);
    const QStringList nextLines = next.split(u'\n');
    const int layoutsBefore = shown.LineLayouts();
    painted.region = {};
    QString growing;
    for (const QString& line : nextLines) {
        growing += line;
        if (&line != &nextLines.back()) growing += u'\n';
        shown.ShowText(growing);
    }
    QCoreApplication::processEvents();
    const QStringList firstLines = first.split(u'\n');
    const QRect unchangedInk = InkRows(shown, firstLines[0] + u'\n' + firstLines[1]);
    std::cout << "refresh-repaints-lines-1-2 " << painted.region.intersects(unchangedInk) << "\n"
              << "refresh-line-layouts " << shown.LineLayouts() - layoutsBefore << "\n"
              << "refresh-stale-pixels " << staleOnScreen() << "\n";
    // A new first line and a new font are painted wherever they reach.
    painted.region = {};
    shown.ShowText(QStringLiteral("Linux 6.1.0-14-amd64") + next.mid(next.indexOf(u'\n')));
    QCoreApplication::processEvents();
    std::cout << "first-line-repainted " << painted.region.intersects(InkRows(shown, firstLines[0]))
              << "\n"
              << "first-line-stale-pixels " << staleOnScreen() << "\n";
    painted.region = {};
    QFont smaller = font;
    smaller.setPointSizeF(font.pointSizeF() - 2);
    shown.setFont(smaller);
    QCoreApplication::processEvents();
    std::cout << "font-change-repaints-all " << (painted.region == QRegion(shown.rect())) << "\n"
              << "font-change-stale-pixels " << staleOnScreen() << "\n";
    // Minimised, a refresh lays nothing out; the text is laid out when the window is painted again.
    shown.showMinimized();
    QCoreApplication::processEvents();
    const int layoutsMinimised = shown.LineLayouts();
    shown.ShowText(first);
    QCoreApplication::processEvents();
    std::cout << "minimised-line-layouts " << shown.LineLayouts() - layoutsMinimised << "\n";
    shown.showNormal();
    shown.repaint();
    std::cout << "restored-stale-pixels " << staleOnScreen() << "\n";
}

// The window's label with the longest lines, and what it drew, one "key value" a line.
int RunChild(int argc, char** argv) {
    QApplication application(argc, argv);
    std::unique_ptr<ui::Toolkit> toolkit = ui::CreateNativeToolkit(argc, argv);
    auto window = toolkit->CreateMainWindow(ui::HauptfensterLayout(ui::StartState::Normal));
    ui::Label& txtInfo = window->AddLabel(ui::TxtInfoLayout());
    window->AddButton(ui::BtnStartStopLayout());
    txtInfo.SetText(kLongestLines);
    QLabel* label = nullptr;
    QPushButton* button = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!label) label = top->findChild<QLabel*>("txtInfo");
        if (!button) button = top->findChild<QPushButton*>("btnStartStop");
    }
    if (!label || !button) return 3;
    std::cout << "button-family " << QFontInfo(button->font()).family().toStdString() << "\n";
    QFont asked = label->font();
    asked.setPointSize(ui::TxtInfoLayout().font.pointSize);
    std::cout << "family " << QFontInfo(label->font()).family().toStdString() << "\n"
              << "points " << label->font().pointSizeF() << "\n"
              << "outside " << PixelsOutside(*label, label->font()) << "\n"
              << "outside-at-asked-size " << PixelsOutside(*label, asked) << "\n"
              << "ratio " << label->grab().devicePixelRatio() << "\n";
    // The largest tenth of a point whose pixels all stay inside.
    for (int tenths = 150; tenths > 10; --tenths) {
        QFont smaller = asked;
        smaller.setPointSizeF(tenths / 10.0);
        if (PixelsOutside(*label, smaller) == 0) {
            std::cout << "largest-inside " << tenths / 10.0 << "\n";
            break;
        }
    }

    // Refreshes whose lines are no longer than those: measuring the text again is what a text
    // change must not cost. A longer line is measured.
    auto& fitted = dynamic_cast<ui::qt::QtLabel&>(txtInfo);
    const int fitsBefore = fitted.FontFits();
    for (const char* figures : {"4096.3M\nMemory free: 123.4M", "10240M\nMemory free: 99.9M"}) {
        txtInfo.SetText("Unbekanntes System\n");
        txtInfo.SetText(txtInfo.Text() + "IP is 10.0.0.1\n");
        txtInfo.SetText(txtInfo.Text() + "Memory used: " + figures);
    }
    std::cout << "fits-over-refreshes " << fitted.FontFits() - fitsBefore << "\n"
              << "points-after-refreshes " << label->font().pointSizeF() << "\n";
    txtInfo.SetText("Win NT, Build 26100\nIP is 192.168.178.100\nMemory used: 1234567.8M");
    std::cout << "fits-for-longer-line " << fitted.FontFits() - fitsBefore << "\n"
              << "outside-longer-line " << PixelsOutside(*label, label->font()) << "\n";
    CompareLineLabel(label->font(), label->size());
    return 0;
}

// ---- The cases -------------------------------------------------------------------------------

namespace fs = std::filesystem;

// Font files of Debian packages that scripts/lib/packages.sh installs.
struct FontFile {
    const char* path;
    const char* package;
};

struct FontCase {
    const char* name;
    std::vector<FontFile> fonts;
    const char* family;  // the family the label must show in
    const char* button;  // and the button
};

const FontFile kLiberation[] = {
    {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", "fonts-liberation2"},
    {"/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf", "fonts-liberation2"}};
const FontFile kDejaVu[] = {
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "fonts-dejavu-core"}};
const FontFile kNimbus[] = {
    {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", "fonts-urw-base35"},
    {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf", "fonts-urw-base35"}};
// Faces a fontconfig without its alias rules took for Arial and for the button's generic
// sans-serif: a math font of regular weight only, and a serif.
const FontFile kDejaVuMathAndSerif[] = {
    {"/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf", "fonts-dejavu-extra"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", "fonts-dejavu-core"}};
const FontFile kArimo[] = {
    {"/usr/share/fonts/truetype/croscore/Arimo-Regular.ttf", "fonts-croscore"},
    {"/usr/share/fonts/truetype/croscore/Arimo-Bold.ttf", "fonts-croscore"}};

std::vector<FontFile> Fonts(std::initializer_list<const FontFile*> families) {
    std::vector<FontFile> fonts;
    for (const FontFile* family : families) fonts.insert(fonts.end(), family, family + 2);
    return fonts;
}

// A fontconfig configuration that offers only the given font files, and its cache, in a folder
// of its own.
class FontConfiguration {
  public:
    explicit FontConfiguration(const std::vector<FontFile>& fonts) {
        std::string pattern = (fs::temp_directory_path() / "kelvora-label-font.XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
        dir_ = pattern;
        fs::create_directory(dir_ / "fonts");
        for (const FontFile& font : fonts) {
            fs::create_symlink(font.path, dir_ / "fonts" / fs::path(font.path).filename());
        }
        std::ofstream(dir_ / "fonts.conf")
            << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM "
               "\"urn:fontconfig:fonts.dtd\">\n"
            << "<fontconfig>\n  <dir>" << (dir_ / "fonts").string() << "</dir>\n  <cachedir>"
            << (dir_ / "cache").string() << "</cachedir>\n</fontconfig>\n";
    }
    ~FontConfiguration() { fs::remove_all(dir_); }
    fs::path File() const { return dir_ / "fonts.conf"; }

  private:
    fs::path dir_;
};

// Runs this program as the child with extra environment variables; its standard output as
// "key value" lines, and its exit status under "status".
std::map<std::string, std::string> RunAsChild(const std::map<std::string, std::string>& variables) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string line = *entry;
        if (!variables.contains(line.substr(0, line.find('=')))) environment.push_back(line);
    }
    for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& line : environment) envp.push_back(line.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char mode[] = "--label-font-child";
    char* argv[] = {self, mode, nullptr};

    int output[2];
    if (pipe(output) != 0) return {{"status", "no pipe"}};
    const pid_t child = fork();
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        execve(self, argv, envp.data());
        _exit(127);
    }
    close(output[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);

    std::map<std::string, std::string> result;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) result[line.substr(0, space)] = line.substr(space + 1);
    }
    result["status"] = WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "signal";
    return result;
}

class LabelFont : public ::testing::TestWithParam<FontCase> {};

TEST_P(LabelFont, LongestLinesAreDrawnWholeInsideTheBox) {
    const FontCase& c = GetParam();
    for (const FontFile& font : c.fonts) {
        ASSERT_TRUE(fs::exists(font.path))
            << font.path << " is missing (Debian package " << font.package << ")";
    }
    const FontConfiguration configuration(c.fonts);
    for (const char* scale : {"1", "2"}) {
        SCOPED_TRACE(std::string("scale ") + scale);
        auto drawn = RunAsChild({{"FONTCONFIG_FILE", configuration.File().string()},
                                 {"QT_SCALE_FACTOR", scale},
                                 {"QT_QPA_PLATFORM", "offscreen"}});
        ASSERT_EQ(drawn["status"], "0");
        EXPECT_EQ(drawn["family"], c.family);
        EXPECT_EQ(drawn["button-family"], c.button);
        EXPECT_EQ(drawn["ratio"], scale);
        EXPECT_EQ(drawn["outside"], "0")
            << "text drawn beyond the box at " << drawn["points"] << " pt";
        // No smaller than needed: where the asked size fits, it is kept; otherwise the size is
        // within a point of the largest whose pixels stay inside (the label also keeps room for
        // the last line's descent, which these lines hardly use).
        if (drawn["outside-at-asked-size"] == "0") {
            EXPECT_EQ(drawn["points"], "15");
        }
        EXPECT_LT(std::stod(drawn["largest-inside"]) - std::stod(drawn["points"]), 1.0);
        // Refreshes of no longer lines keep the font without measuring again; a longer line is
        // measured once, and fitted.
        EXPECT_EQ(drawn["fits-over-refreshes"], "0");
        EXPECT_EQ(drawn["points-after-refreshes"], drawn["points"]);
        EXPECT_EQ(drawn["fits-for-longer-line"], "1");
        EXPECT_EQ(drawn["outside-longer-line"], "0");
        // The line label draws what QLabel drew; on a refresh it repaints only the lines that
        // changed, and the screen then shows what a whole repaint would.
        EXPECT_EQ(drawn["line-label-different-pixels"], "0");
        EXPECT_EQ(drawn["refresh-repaints-lines-1-2"], "0");
        EXPECT_EQ(drawn["refresh-line-layouts"], "2");
        EXPECT_EQ(drawn["refresh-stale-pixels"], "0");
        EXPECT_EQ(drawn["first-line-repainted"], "1");
        EXPECT_EQ(drawn["first-line-stale-pixels"], "0");
        EXPECT_EQ(drawn["font-change-repaints-all"], "1");
        EXPECT_EQ(drawn["font-change-stale-pixels"], "0");
        EXPECT_EQ(drawn["minimised-line-layouts"], "0");
        EXPECT_EQ(drawn["restored-stale-pixels"], "0");
        std::cout << "[ label   ] " << c.family << " at scale " << scale << ": " << drawn["points"]
                  << " pt; at 15 pt " << drawn["outside-at-asked-size"]
                  << " pixels would be outside; all pixels inside up to " << drawn["largest-inside"]
                  << " pt\n";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, LabelFont,
    ::testing::Values(
        FontCase{"OnlyLiberation", Fonts({kLiberation}), "Liberation Sans", "Liberation Sans"},
        FontCase{"OnlyDejaVu", Fonts({kDejaVu}), "DejaVu Sans", "DejaVu Sans"},
        FontCase{"OnlyNimbusSans", Fonts({kNimbus}), "Nimbus Sans", "Nimbus Sans"},
        // Among other families, the ones made to Arial's metrics are asked for by name.
        FontCase{"LiberationAmongOthers", Fonts({kDejaVu, kNimbus, kLiberation}), "Liberation Sans",
                 "Nimbus Sans"},
        FontCase{"ArimoAmongOthers", Fonts({kDejaVu, kNimbus, kArimo}), "Arimo", "Nimbus Sans"},
        // Neither Arial's nor the button's family is there: both fall back on a sans-serif face.
        FontCase{"SansSerifBesideMathAndSerif", Fonts({kDejaVuMathAndSerif, kDejaVu}),
                 "DejaVu Sans", "DejaVu Sans"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Started with --label-font-child, this program is the child of a case above.
int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--label-font-child") return RunChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
