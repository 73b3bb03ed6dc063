// The status label's font fits its text inside the control, at the size asked for where that
// fits and otherwise the largest smaller one, as the static control measures and draws it.

#include "test_windows.h"
#include "ui/native_toolkit.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <iostream>
#include <string>

namespace {

using win32_testing::ChildControls;
using win32_testing::FindToolkitWindow;

const ui::LabelLayout kInfoLabel{
    "txtInfo", {240, 240, 3855, 1575}, {"Arial", 15, true}, true, "", ""};

// The longest lines: a Windows build, a 15-character address, memory lines of 22 and 21
// characters.
const char kLongestLines[] =
    "Win NT, Build 26100\nIP is 192.168.178.100\nMemory used: 123456.7M\nMemory free: 12345.6M";

class LabelFontTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!win32_testing::HaveDisplay()) GTEST_SKIP() << "no X display for wine";
        window = toolkit->CreateMainWindow({kCaption, 4380, 2655, false, ui::StartState::Normal});
        label = &window->AddLabel(kInfoLabel);
        handle = FindToolkitWindow(kCaption);
        ASSERT_NE(handle, nullptr);
        control = ChildControls(handle, L"Static").at(0);
    }

    LOGFONTW Font() const {
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font,
                   &font);
        return font;
    }

    // Whether the control's text, in its font at this character height, fits inside it as the
    // control lays it out with word breaks: no line wrapped, none below the bottom.
    bool FitsAt(int pixels) const {
        LOGFONTW description = Font();
        description.lfHeight = -pixels;
        HFONT font = CreateFontIndirectW(&description);
        HDC dc = GetDC(control);
        HGDIOBJ previous = SelectObject(dc, font);
        RECT client;
        GetClientRect(control, &client);
        const std::wstring text = win32_testing::WindowText(control);
        RECT unwrapped = client;
        RECT wrapped = client;
        DrawTextW(dc, text.c_str(), -1, &unwrapped, DT_CALCRECT | DT_LEFT | DT_NOPREFIX);
        DrawTextW(dc, text.c_str(), -1, &wrapped,
                  DT_CALCRECT | DT_LEFT | DT_NOPREFIX | DT_WORDBREAK);
        SelectObject(dc, previous);
        ReleaseDC(control, dc);
        DeleteObject(font);
        return unwrapped.right <= client.right && wrapped.bottom == unwrapped.bottom &&
               unwrapped.bottom <= client.bottom;
    }

    static constexpr const char* kCaption = "label font test";
    int argc = 1;
    char* argv[2] = {const_cast<char*>("test"), nullptr};
    std::unique_ptr<ui::Toolkit> toolkit = ui::CreateNativeToolkit(argc, argv);
    std::unique_ptr<ui::Window> window;
    ui::Label* label = nullptr;
    HWND handle = nullptr;
    HWND control = nullptr;
};

TEST_F(LabelFontTest, LongestLinesFitAtTheAskedSizeOrTheLargestThatFits) {
    struct Case {
        int dpi;
        int askedPixels;  // 15 pt at the DPI
    };
    label->SetText(kLongestLines);
    // The text stays; a change of DPI sizes its font anew.
    for (const Case c : {Case{96, 20}, Case{144, 30}, Case{192, 40}}) {
        RECT suggested{0, 0, 1000, 800};
        SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        const int pixels = -Font().lfHeight;
        EXPECT_TRUE(FitsAt(pixels)) << c.dpi << " dpi";
        if (FitsAt(c.askedPixels)) {
            EXPECT_EQ(pixels, c.askedPixels) << c.dpi << " dpi";
        } else {
            EXPECT_FALSE(FitsAt(pixels + 1)) << c.dpi << " dpi";
        }
        std::cout << "[ label    ] " << c.dpi << " dpi: " << pixels << " px for " << c.askedPixels
                  << " px asked\n";
    }
}

TEST_F(LabelFontTest, TextTooWideOrTooTallGetsTheLargestHeightThatFitsAndShortTextTheAskedOne) {
    const std::string wide(26, 'W');
    for (const std::string& text :
         {wide + "\n" + wide + "\n" + wide + "\n" + wide, std::string("1\n2\n3\n4\n5\n6\n7")}) {
        label->SetText(text);
        const int pixels = -Font().lfHeight;
        EXPECT_LT(pixels, 20) << text;
        EXPECT_TRUE(FitsAt(pixels)) << text;
        EXPECT_FALSE(FitsAt(pixels + 1)) << text;

        label->SetText("Memory free: 512M");
        EXPECT_EQ(Font().lfHeight, -20);
        EXPECT_EQ(Font().lfWeight, FW_BOLD);
    }
}

}  // namespace
