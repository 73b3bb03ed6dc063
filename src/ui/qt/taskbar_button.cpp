#include "ui/qt/taskbar_button.h"

#include <QtGui/qguiapplication_platform.h>
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ui::qt {
namespace {

constexpr uint32_t kIconicState = 3;  // WM_STATE's IconicState

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

xcb_window_t RootOf(xcb_connection_t* connection, xcb_window_t window) {
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (reply == nullptr) return XCB_WINDOW_NONE;
    const xcb_window_t root = reply->root;
    std::free(reply);
    return root;
}

// Waits until the window manager has put the window in its first state (Qt selects property
// changes on its windows), then asks it to add skip-taskbar, as a client changes the state of a
// mapped window, and goes.
class SkipTaskbarOnceManaged : public QAbstractNativeEventFilter {
  public:
    SkipTaskbarOnceManaged(xcb_connection_t* connection, xcb_window_t window)
        : connection_(connection),
          window_(window),
          root_(RootOf(connection, window)),
          wmState_(Atom(connection, "WM_STATE")),
          netWmState_(Atom(connection, "_NET_WM_STATE")),
          skipTaskbar_(Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR")),
          hidden_(Atom(connection, "_NET_WM_STATE_HIDDEN")) {}

    bool Usable() const {
        return root_ != XCB_WINDOW_NONE && wmState_ != XCB_ATOM_NONE &&
               netWmState_ != XCB_ATOM_NONE && skipTaskbar_ != XCB_ATOM_NONE &&
               hidden_ != XCB_ATOM_NONE;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
        if (change->window != window_ ||
            (change->atom != wmState_ && change->atom != netWmState_)) {
            return false;
        }
        if (!Placed()) return false;
        AskForSkipTaskbar();
        QCoreApplication::instance()->removeNativeEventFilter(this);
        delete this;
        return false;  // Qt reads the new state too
    }

  private:
    // Whether the window manager has shown the window (WM_STATE NormalState, not marked hidden)
    // or made it iconic (IconicState, marked hidden). Mutter sets NormalState with the hidden
    // mark when it takes in a window that starts iconic and minimises it only afterwards; a
    // window that is skip-taskbar by then cannot be minimised there, and is shown.
    bool Placed() {
        const std::vector<uint32_t> state = Property(wmState_, wmState_);
        if (state.empty()) return false;
        const std::vector<uint32_t> states = Property(netWmState_, XCB_ATOM_ATOM);
        const bool hidden = std::find(states.begin(), states.end(), hidden_) != states.end();
        return hidden == (state[0] == kIconicState);
    }

    std::vector<uint32_t> Property(xcb_atom_t name, xcb_atom_t type) {
        std::vector<uint32_t> values;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window_, name, type, 0, 1024), nullptr);
        if (reply == nullptr) return values;
        if (reply->type == type && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    void AskForSkipTaskbar() {
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = window_;
        request.type = netWmState_;
        request.data.data32[0] = 1;  // _NET_WM_STATE_ADD
        request.data.data32[1] = skipTaskbar_;
        request.data.data32[2] = 0;
        request.data.data32[3] = 1;  // from a normal application
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&request));
        xcb_flush(connection_);
    }

    xcb_connection_t* connection_;
    xcb_window_t window_;
    xcb_window_t root_;
    xcb_atom_t wmState_;
    xcb_atom_t netWmState_;
    xcb_atom_t skipTaskbar_;
    xcb_atom_t hidden_;
};

}  // namespace

void KeepOffTaskbar(QWidget& window) {
    // Other platforms (offscreen among them) may offer the X11 interface without a connection.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != QStringLiteral("xcb") || x11 == nullptr) return;
    xcb_connection_t* connection = x11->connection();
    if (connection == nullptr) return;
    const auto id = static_cast<xcb_window_t>(window.winId());  // creates the X window, unmapped
    auto* filter = new SkipTaskbarOnceManaged(connection, id);
    if (!filter->Usable()) {
        delete filter;
        return;
    }
    QCoreApplication::instance()->installNativeEventFilter(filter);
}

}  // namespace ui::qt
