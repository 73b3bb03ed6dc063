// The window's start state as the X server and the window manager see it: the taskbar button, the
// iconic state, the fixed size and no maximise. Needs DISPLAY; a window manager makes the check of
// the iconic state and the allowed actions complete.

#include "ui/native_toolkit.h"
#include "ui/qt/twips.h"

#include <gtest/gtest.h>

#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

char programName[] = "qt_x11_window_test";
char* arguments[] = {programName, nullptr};
int argumentCount = 1;

constexpr uint32_t kIconicState = 3;
constexpr uint32_t kNormalState = 1;
constexpr uint32_t kStateHint = 1u << 1;
constexpr uint32_t kMotifFunctions = 1u << 0;
constexpr uint32_t kMotifFunctionAll = 1u << 0;
constexpr uint32_t kMotifFunctionMaximise = 1u << 4;

class X11 {
  public:
    X11()
        : connection_(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection()) {
    }

    xcb_atom_t Atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }
    // A property of 32-bit values; empty when it is not set.
    std::vector<uint32_t> Property(xcb_window_t window, const char* name) {
        std::vector<uint32_t> values;
        auto* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr);
        if (reply != nullptr && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }
    bool Has(const std::vector<uint32_t>& atoms, const char* name) {
        return std::find(atoms.begin(), atoms.end(), Atom(name)) != atoms.end();
    }
    bool WindowManagerRuns() { return !Property(Root(), "_NET_SUPPORTING_WM_CHECK").empty(); }
    // Asks the window manager to add two states to the window's _NET_WM_STATE, as a pager or a
    // title bar button does.
    void RequestStates(xcb_window_t window, const char* first, const char* second) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = Atom("_NET_WM_STATE");
        message.data.data32[0] = 1;  // add
        message.data.data32[1] = Atom(first);
        message.data.data32[2] = second != nullptr ? Atom(second) : 0;
        message.data.data32[3] = 2;  // from a pager: the user's own request
        xcb_send_event(connection_, 0, Root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
    }
    QSize Size(xcb_window_t window) {
        auto* reply =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        const QSize size = reply != nullptr ? QSize(reply->width, reply->height) : QSize();
        std::free(reply);
        return size;
    }

  private:
    xcb_window_t Root() { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

    xcb_connection_t* connection_;
};

struct Seen {
    std::vector<uint32_t> wmHints;
    std::vector<uint32_t> normalHints;
    std::vector<uint32_t> motifHints;
    std::vector<uint32_t> wmState;            // set by the window manager
    std::vector<uint32_t> managedNetWmState;  // _NET_WM_STATE once the window manager has it
    std::vector<uint32_t> allowedActions;
    bool maximiseRequested = false;
    qint64 managedAt = -1;  // ms after Load, for the message of a failure
    qint64 requestedAt = -1;
    std::vector<uint32_t> lastState;  // _NET_WM_STATE as last read while waiting for the request
    std::vector<uint32_t> stateAfterMaximise;  // once the window manager has dealt with it
    QSize sizeAfterMaximise;
    bool hasWindowManager = false;
    QSize expectedSize;
    X11* x11 = nullptr;
};

struct StartCase {
    const char* name;
    ui::StartState state;
    bool skipTaskbar;
    uint32_t wmState;
};

class X11WindowTest : public testing::TestWithParam<StartCase> {};

TEST_P(X11WindowTest, StartStateAndDecorations) {
    if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
        GTEST_SKIP() << "needs an X display";
    }
    const StartCase& c = GetParam();
    QApplication application(argumentCount, arguments);  // for the test's own timers
    auto toolkit = ui::CreateNativeToolkit(argumentCount, arguments);
    ASSERT_NE(qGuiApp->nativeInterface<QNativeInterface::QX11Application>(), nullptr);
    X11 x11;
    auto window = toolkit->CreateMainWindow({"LCD-Ausgabe", 4380, 2655, false, c.state});
    Seen seen;
    seen.hasWindowManager = x11.WindowManagerRuns();
    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchX();
    seen.expectedSize = QSize(ui::qt::TwipsToPixels(4380, dpi), ui::qt::TwipsToPixels(2655, dpi)) *
                        QGuiApplication::primaryScreen()->devicePixelRatio();

    QWidget* top = nullptr;
    QTimer poll;
    QElapsedTimer waited;
    window->OnLoad([&] {
        top = QApplication::topLevelWidgets().front();
        waited.start();
        poll.start(20);
    });
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto id = static_cast<xcb_window_t>(top->winId());
        // One reading for the whole poll: with two, the request below could be skipped at 200 ms
        // and the window closed at once.
        const qint64 elapsed = waited.elapsed();
        if (seen.wmHints.empty()) {
            // Read at once: what the window carried when it was mapped.
            seen.wmHints = x11.Property(id, "WM_HINTS");
            seen.normalHints = x11.Property(id, "WM_NORMAL_HINTS");
            seen.motifHints = x11.Property(id, "_MOTIF_WM_HINTS");
        }
        seen.wmState = x11.Property(id, "WM_STATE");
        seen.allowedActions = x11.Property(id, "_NET_WM_ALLOWED_ACTIONS");
        const bool managed = !seen.wmState.empty() && !seen.allowedActions.empty();
        if (managed && seen.managedAt < 0) seen.managedAt = elapsed;
        if (managed && c.wmState == kNormalState && elapsed > 200 && elapsed < 3000) {
            // A maximise request must change nothing. The window manager handles requests in
            // order, so once the state asked for after it is there, it has been dealt with.
            if (!seen.maximiseRequested) {
                seen.maximiseRequested = true;
                seen.requestedAt = elapsed;
                x11.RequestStates(id, "_NET_WM_STATE_MAXIMIZED_VERT",
                                  "_NET_WM_STATE_MAXIMIZED_HORZ");
                x11.RequestStates(id, "_NET_WM_STATE_ABOVE", nullptr);
            }
            const std::vector<uint32_t> state = x11.Property(id, "_NET_WM_STATE");
            seen.lastState = state;
            if (!x11.Has(state, "_NET_WM_STATE_ABOVE")) return;
            seen.stateAfterMaximise = state;
            seen.sizeAfterMaximise = x11.Size(id);
        }
        if (managed) seen.managedNetWmState = x11.Property(id, "_NET_WM_STATE");
        // Skip-taskbar is asked for once the window manager has made the window iconic.
        const bool settled = managed && (!c.skipTaskbar || x11.Has(seen.managedNetWmState,
                                                                   "_NET_WM_STATE_SKIP_TASKBAR"));
        if ((settled || !seen.hasWindowManager || elapsed > 3000) && elapsed > 200) {
            poll.stop();
            top->close();
        }
    });
    EXPECT_EQ(toolkit->Run(*window), 0);

    ASSERT_GE(seen.wmHints.size(), 3u);
    const bool startsIconic = (seen.wmHints[0] & kStateHint) && seen.wmHints[2] == kIconicState;
    EXPECT_EQ(startsIconic, c.wmState == kIconicState);

    // WM_NORMAL_HINTS: flags, x, y, width, height, min width, min height, max width, max height.
    ASSERT_GE(seen.normalHints.size(), 9u);
    EXPECT_EQ(QSize(seen.normalHints[5], seen.normalHints[6]), seen.expectedSize);
    EXPECT_EQ(QSize(seen.normalHints[7], seen.normalHints[8]), seen.expectedSize);
    ASSERT_GE(seen.motifHints.size(), 2u);
    EXPECT_TRUE(seen.motifHints[0] & kMotifFunctions);
    EXPECT_FALSE(seen.motifHints[1] & (kMotifFunctionMaximise | kMotifFunctionAll));

    if (!seen.hasWindowManager) return;
    ASSERT_FALSE(seen.wmState.empty()) << "the window manager did not manage the window";
    EXPECT_EQ(seen.wmState[0], c.wmState);
    EXPECT_EQ(x11.Has(seen.managedNetWmState, "_NET_WM_STATE_SKIP_TASKBAR"), c.skipTaskbar);
    EXPECT_EQ(x11.Has(seen.managedNetWmState, "_NET_WM_STATE_HIDDEN"), c.wmState == kIconicState);
    EXPECT_FALSE(x11.Has(seen.allowedActions, "_NET_WM_ACTION_MAXIMIZE_HORZ"));
    EXPECT_FALSE(x11.Has(seen.allowedActions, "_NET_WM_ACTION_MAXIMIZE_VERT"));
    EXPECT_TRUE(x11.Has(seen.allowedActions, "_NET_WM_ACTION_CLOSE"));
    if (c.wmState != kNormalState) return;
    ASSERT_FALSE(seen.stateAfterMaximise.empty())
        << "the window manager took no state request: managed " << seen.managedAt
        << " ms after Load, requests sent at " << seen.requestedAt << " ms, "
        << seen.lastState.size() << " states in _NET_WM_STATE when last read";
    EXPECT_FALSE(x11.Has(seen.stateAfterMaximise, "_NET_WM_STATE_MAXIMIZED_VERT"));
    EXPECT_FALSE(x11.Has(seen.stateAfterMaximise, "_NET_WM_STATE_MAXIMIZED_HORZ"));
    EXPECT_EQ(seen.sizeAfterMaximise, seen.expectedSize);
}

INSTANTIATE_TEST_SUITE_P(
    StartStates, X11WindowTest,
    testing::Values(StartCase{"Normal", ui::StartState::Normal, false, kNormalState},
                    StartCase{"Minimised", ui::StartState::Minimised, false, kIconicState},
                    StartCase{"MinimisedWithoutTaskbarButton",
                              ui::StartState::MinimisedWithoutTaskbarButton, true, kIconicState}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
