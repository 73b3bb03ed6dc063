// The window and its controls as user32 sees them: sizes in pixels, styles, fonts, texts.

#include "platform/utf.h"
#include "test_windows.h"
#include "ui/native_toolkit.h"
#include "ui/win32/dpi_scale.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>

namespace {

using win32_testing::ChildControls;
using win32_testing::ControlRect;
using win32_testing::FindToolkitWindow;
using win32_testing::WindowText;

struct PixelBox {
    int left, top, width, height;
    bool operator==(const PixelBox&) const = default;
};

// When EXPECT_EQ fails, GoogleTest prints both boxes through this operator, so a mismatch reads as
// "16,16 257x105".
std::ostream& operator<<(std::ostream& out, const PixelBox& box) {
    return out << box.left << "," << box.top << " " << box.width << "x" << box.height;
}

// The right and bottom edges of a RECT lie just outside it, so plain differences give the size:
// {16, 16, 273, 121} becomes 16,16 257x105.
PixelBox BoxOf(const RECT& rect) {
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

// GetClientRect reports the upper left corner as 0,0, so comparing this box checks the size and
// not the place on the screen.
PixelBox ClientBox(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    return BoxOf(client);
}

// Places and sizes are in twips, 1440 to the inch, which makes 15 twips one pixel at 96 dpi: the
// width 3855 is 257 pixels and the height 1575 is 105.
const ui::LabelLayout kInfoLabel{
    "txtInfo", {240, 240, 3855, 1575}, {"Arial", 15, true}, true, "", ""};
const ui::ButtonLayout kStartStop{"btnStartStop", {3240, 2040, 855, 375}, "Start"};

// A toolkit with the program's window and its two controls, not yet run.
class LayoutTest : public ::testing::Test {
  protected:
    // A skip or a failed assertion in here keeps the test's body from running, so the bodies can
    // use the handles without checking them. The controls have to be added before they are looked
    // up among the window's children.
    void SetUp() override {
        if (!win32_testing::HaveDisplay()) GTEST_SKIP() << "no X display for wine";
        window = toolkit->CreateMainWindow({kCaption, 4380, 2655, false, ui::StartState::Normal});
        label = &window->AddLabel(kInfoLabel);
        button = &window->AddButton(kStartStop);
        handle = FindToolkitWindow(kCaption);
        ASSERT_NE(handle, nullptr);
        // At 120 dpi, for instance, the client width of 4380 twips would be 365 pixels and not
        // 292.
        ASSERT_EQ(GetDpiForWindow(handle), 96u) << "these sizes are for a 96 dpi screen";
        labelControl = ChildControls(handle, L"Static").at(0);
        buttonControl = ChildControls(handle, L"Button").at(0);
    }

    static constexpr const char* kCaption = "LCD-Ausgabe \xC3\xBC";  // with an umlaut
    int argc = 1;
    // The list ends with a null pointer as main's does, and argc does not count it.
    char* argv[2] = {const_cast<char*>("test"), nullptr};
    // Members are initialised in the order they are declared, so argc and argv must stand above
    // the toolkit that is created from them. The window stands below it and is therefore destroyed
    // first.
    std::unique_ptr<ui::Toolkit> toolkit = ui::CreateNativeToolkit(argc, argv);
    std::unique_ptr<ui::Window> window;
    ui::Label* label = nullptr;
    ui::PushButton* button = nullptr;
    HWND handle = nullptr;
    HWND labelControl = nullptr;
    HWND buttonControl = nullptr;
};

TEST(TwipsToPixels, RoundsToTheNearestPixelAtTheWindowsDpi) {
    struct Case {
        int twips, dpi, pixels;
    };
    // The result is twips * dpi / 1440, rounded. 7 twips at 96 dpi are 0.47 pixels and give 0, 8
    // are 0.53 and give 1. Exact halves go up: 2655 at 144 dpi is 265.5 and gives 266.
    for (const Case& c : {Case{15, 96, 1}, Case{4380, 96, 292}, Case{2655, 96, 177}, Case{7, 96, 0},
                          Case{8, 96, 1}, Case{2655, 144, 266}, Case{3855, 144, 386},
                          Case{1440, 120, 120}, Case{375, 192, 50}, Case{0, 144, 0}}) {
        EXPECT_EQ(ui::win32::TwipsToPixels(c.twips, c.dpi), c.pixels)
            << c.twips << " twips at " << c.dpi;
    }
}

TEST_F(LayoutTest, ClientAreaAndControlsAreExactInPixels) {
    EXPECT_EQ(ClientBox(handle), (PixelBox{0, 0, 292, 177}));
    EXPECT_EQ(BoxOf(ControlRect(labelControl)), (PixelBox{16, 16, 257, 105}));
    EXPECT_EQ(BoxOf(ControlRect(buttonControl)), (PixelBox{216, 136, 57, 25}));
    EXPECT_EQ(WindowText(handle), platform::ToWide(kCaption));
    EXPECT_FALSE(IsWindowVisible(handle)) << "shown only by Run";

    // A tool window's smaller caption makes no difference to its client area.
    auto tool = toolkit->CreateMainWindow(
        {"tool window", 4380, 2655, false, ui::StartState::MinimisedWithoutTaskbarButton});
    HWND toolHandle = FindToolkitWindow("tool window");
    ASSERT_NE(toolHandle, nullptr);
    // Without this check the size comparison below could pass on an ordinary window and would say
    // nothing about tool windows.
    EXPECT_NE(GetWindowLongW(toolHandle, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    EXPECT_EQ(ClientBox(toolHandle), (PixelBox{0, 0, 292, 177}));
}

TEST_F(LayoutTest, WindowHasNoMaximiseButtonAndCannotBeResized) {
    const LONG style = GetWindowLongW(handle, GWL_STYLE);
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
    EXPECT_EQ(style & WS_THICKFRAME, 0);
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the masked value is compared
    // as a whole; a test for nonzero would pass with one bit of the group.
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    EXPECT_EQ(style & WS_POPUP, 0);
}

TEST_F(LayoutTest, LabelShowsAmpersandsWithItsBorderAndFont) {
    const LONG style = GetWindowLongW(labelControl, GWL_STYLE);
    // Without SS_NOPREFIX a static control takes '&' as the access-key mark and underlines the
    // next character instead of showing the ampersand.
    EXPECT_NE(style & SS_NOPREFIX, 0);
    EXPECT_NE(style & WS_BORDER, 0);

    LOGFONTW font{};
    ASSERT_TRUE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(labelControl, WM_GETFONT, 0, 0)),
                           sizeof font, &font));
    EXPECT_STREQ(font.lfFaceName, L"Arial");
    // A negative lfHeight asks for a character height without the internal leading. 15 points are
    // 15 * 96 / 72 = 20 pixels.
    EXPECT_EQ(font.lfHeight, -20) << "15 pt at 96 dpi";
    EXPECT_EQ(font.lfWeight, FW_BOLD);

    // This second label turns off both the bold face and the border, so the checks above cannot
    // pass merely because every label has them.
    ui::Label& plain =
        window->AddLabel({"plain", {0, 0, 1500, 300}, {"Arial", 10, false}, false, "x"});
    // Index 1 relies on the fixture's label being listed first among the static controls.
    HWND plainControl = ChildControls(handle, L"Static").at(1);
    EXPECT_EQ(GetWindowLongW(plainControl, GWL_STYLE) & WS_BORDER, 0);
    ASSERT_TRUE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(plainControl, WM_GETFONT, 0, 0)),
                           sizeof font, &font));
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
    // 10 * 96 / 72 is 13.33, rounded to 13.
    EXPECT_EQ(font.lfHeight, -13);
    EXPECT_EQ(plain.Text(), "x") << "the layout's text is there from the start";
}

TEST_F(LayoutTest, LabelTextComesBackExactlyAndEachLfIsALineEnd) {
    struct Case {
        std::string text;
        std::wstring shown;
    };
    // Some literals are split before an "e" because a hex escape takes in every hex digit that
    // follows: "\x9Fe" would be read as one oversized character. The last case makes sure that an
    // existing CR LF does not become CR CR LF.
    const Case cases[] = {
        {"", L""},
        {"Windows 10 (Build 19045)\nIP 192.168.0.10\nMemory used: 512.3M\nMemory free: 1.5M",
         L"Windows 10 (Build 19045)\r\nIP 192.168.0.10\r\nMemory used: 512.3M\r\nMemory free: "
         L"1.5M"},
        {"Gr\xC3\xB6\xC3\x9F"
         "e \xC3\x84\xC3\x96\xC3\x9C \xE2\x82\xAC",
         L"Gr\u00F6\u00DFe \u00C4\u00D6\u00DC \u20AC"},
        {"A & B && C &", L"A & B && C &"},
        {"\n\nend\n", L"\r\n\r\nend\r\n"},
        {"kept\r\nas is", L"kept\r\nas is"},
    };
    // All cases go through the same label, so each text also has to replace the one before it
    // completely.
    for (const Case& c : cases) {
        label->SetText(c.text);
        EXPECT_EQ(label->Text(), c.text);
        EXPECT_EQ(WindowText(labelControl), c.shown) << c.text;
    }
}

TEST_F(LayoutTest, LabelDrawsFourLinesForFourLfSeparatedTexts) {
    label->SetText("one\ntwo\nthree\nfour");
    const std::wstring shown = WindowText(labelControl);
    HDC dc = GetDC(labelControl);
    // A device context starts out with the system font, so the label's own font must be selected
    // or the measurement would be of other letters.
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(labelControl, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    // DT_CALCRECT draws nothing: it keeps to the width of this rectangle for breaking lines and
    // moves the bottom edge to fit the text. A line too long for the label would wrap and add to
    // the count.
    RECT area = ControlRect(labelControl);
    // The static control draws its text with DrawText and word breaks.
    DrawTextW(dc, shown.c_str(), -1, &area, DT_CALCRECT | DT_WORDBREAK | DT_LEFT);
    SelectObject(dc, old);
    ReleaseDC(labelControl, dc);
    EXPECT_EQ((area.bottom - area.top) / metrics.tmHeight, 4);
}

TEST_F(LayoutTest, ButtonCaptionComesBackExactly) {
    EXPECT_EQ(button->Caption(), "Start");
    // The button type is a number in the low bits and not a set of flags, and BS_PUSHBUTTON is 0,
    // so it has to be compared under the mask.
    EXPECT_EQ(GetWindowLongW(buttonControl, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    for (const std::string caption : {"Stop", "", "&Start", "a && b",
                                      "Gr\xC3\xB6\xC3\x9F"
                                      "e",
                                      "Start"}) {
        button->SetCaption(caption);
        EXPECT_EQ(button->Caption(), caption);
        // '&' stays the access-key mark, as everywhere on Windows.
        EXPECT_EQ(WindowText(buttonControl), platform::ToWide(caption));
    }
}

TEST_F(LayoutTest, DpiChangeScalesTheWindowControlsAndFonts) {
    RECT suggested{50, 60, 500, 400};
    // SendMessageW returns after the window procedure has handled the message, so the results can
    // be checked at once without a message loop. 144 dpi is a scale of 150 percent.
    SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(ClientBox(handle), (PixelBox{0, 0, 438, 266}));
    // 3855 twips at 144 dpi are 385.5 pixels and 1575 are 157.5; both halves go up, to 386 and
    // 158.
    EXPECT_EQ(BoxOf(ControlRect(labelControl)), (PixelBox{24, 24, 386, 158}));
    EXPECT_EQ(BoxOf(ControlRect(buttonControl)), (PixelBox{324, 204, 86, 38}));
    RECT outer;
    GetWindowRect(handle, &outer);
    EXPECT_EQ(outer.left, 50);
    EXPECT_EQ(outer.top, 60);
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(labelControl, WM_GETFONT, 0, 0)), sizeof font,
               &font);
    // 15 points at 144 dpi are 15 * 144 / 72 = 30 pixels.
    EXPECT_EQ(font.lfHeight, -30);
}

TEST_F(LayoutTest, DpiChangeWhileMinimisedSizesTheRestoredWindow) {
    ShowWindow(handle, SW_SHOWMINNOACTIVE);
    ASSERT_TRUE(IsIconic(handle));
    RECT suggested{50, 60, 500, 400};
    SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    // The new size must not bring the window back on screen; it has to wait for the restore below.
    EXPECT_TRUE(IsIconic(handle));
    EXPECT_EQ(BoxOf(ControlRect(labelControl)), (PixelBox{24, 24, 386, 158}));
    ShowWindow(handle, SW_RESTORE);
    RECT outer;
    GetWindowRect(handle, &outer);
    // Its frame is still drawn at 96 dpi here; the outer size is the one for 144 dpi.
    const SIZE expected = ui::win32::OuterSize(438, 266, GetWindowLongW(handle, GWL_STYLE),
                                               GetWindowLongW(handle, GWL_EXSTYLE), 144);
    EXPECT_EQ(outer.right - outer.left, expected.cx);
    EXPECT_EQ(outer.bottom - outer.top, expected.cy);
}

TEST_F(LayoutTest, RefusesWhatItCannotDo) {
    ui::Timer& timer = window->AddTimer("myTimer");
    EXPECT_THROW(timer.SetInterval(-1), std::invalid_argument);
    // The refused value leaves the interval as it was.
    EXPECT_EQ(timer.Interval(), 0);
    // LOGFONTW has room for 32 characters of face name including the closing null, so 31 is the
    // longest name that fits.
    EXPECT_THROW(
        window->AddLabel({"x",
                          {},
                          {"A font name of far more than thirty-one characters", 10, false},
                          false,
                          ""}),
        std::invalid_argument);

    // A window that this toolkit did not create. The bodies throw because there is no label,
    // button or timer whose reference they could return.
    struct ForeignWindow : ui::Window {
        ui::Label& AddLabel(const ui::LabelLayout&) override { throw 0; }
        ui::PushButton& AddButton(const ui::ButtonLayout&) override { throw 0; }
        ui::Timer& AddTimer(const std::string&) override { throw 0; }
        void OnLoad(std::function<void()>) override {}
        void OnUnload(std::function<void()>) override {}
    } foreign;
    EXPECT_THROW(toolkit->Run(foreign), std::invalid_argument);
}

}  // namespace
