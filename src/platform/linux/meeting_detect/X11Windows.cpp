/*
 * Reads window titles and owning process ids from the X server over one XCB connection, which
 * ensureConnected opens lazily and reopens after an error. topLevelWindows finds candidate windows
 * from the window manager's client list or, failing that, from the root's mapped children.
 * describe then sends three property requests per window before collecting any reply, so all
 * answers come back in one round. visibleWindows and activeWindow both call ensureConnected first,
 * because the other members rely on m_connection, m_root and m_atoms as it leaves them.
 */
#include "X11Windows.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/UnicodeText.h"
#include "meeting_detect/MeetingCatalog.h"

namespace kavelo {
namespace {

template <class T>
struct FreeReply {
    // XCB replies are allocated with malloc, so they are released with free.
    void operator()(T* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// Titles are read up to the longest title the detector looks at: 511 characters of UTF-8
// are at most 511 * 4 bytes, which is 511 of the protocol's 32-bit units.
constexpr uint32_t kTitleUnits = kMaxTitleCharacters;
constexpr uint32_t kMaxWindows = 8192;

xcb_get_property_cookie_t requestProperty(xcb_connection_t* c, xcb_window_t window,
                                          xcb_atom_t property, uint32_t units) {
    // Offset 0 and no delete; units is a count of 32-bit units, so at most units * 4 bytes come
    // back.
    return xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
}

Reply<xcb_get_property_reply_t> takeReply(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookie, nullptr));
}

std::string_view bytesOf(xcb_get_property_reply_t* reply) {
    // Only 8-bit data is treated as text; a reply in any other format reads as empty.
    if (reply == nullptr || reply->format != 8)
        return {};
    const int length = xcb_get_property_value_length(reply);
    if (length <= 0)
        return {};
    return {static_cast<const char*>(xcb_get_property_value(reply)), static_cast<size_t>(length)};
}

std::optional<uint32_t> cardinalOf(xcb_get_property_reply_t* reply) {
    // The value length is in bytes, so 4 means one complete 32-bit value.
    if (reply == nullptr || reply->format != 32 || xcb_get_property_value_length(reply) < 4) {
        return std::nullopt;
    }
    uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
    return value;
}

}  // namespace

X11Windows::X11Windows() {
    ensureConnected();
}

bool X11Windows::ensureConnected() {
    if (m_connection && !xcb_connection_has_error(m_connection.get()))
        return true;
    m_connection.reset();
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;

    int screenNumber = 0;
    // xcb_connect takes the screen number from the display name; the loop below walks to that
    // screen's root.
    std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(display, &screenNumber));
    // xcb_connect returns a connection object even when it fails, and that object reports the
    // error here; the owner disconnects it on return.
    if (xcb_connection_has_error(connection.get()))
        return false;

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0)
        return false;
    m_root = screens.data->root;

    const std::pair<const char*, xcb_atom_t*> names[] = {
        {"_NET_CLIENT_LIST", &m_atoms.clientList}, {"_NET_ACTIVE_WINDOW", &m_atoms.activeWindow},
        {"_NET_WM_NAME", &m_atoms.wmName},         {"_NET_WM_PID", &m_atoms.wmPid},
        {"UTF8_STRING", &m_atoms.utf8String},
    };
    // All five intern requests are sent before the first reply is awaited, which costs one round
    // trip instead of five.
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) {
        cookies[i] =
            xcb_intern_atom(connection.get(), 0, std::strlen(names[i].first), names[i].first);
    }
    for (size_t i = 0; i < std::size(names); ++i) {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection.get(), cookies[i], nullptr));
        if (!reply)
            return false;
        *names[i].second = reply->atom;
    }
    // Only a fully set-up connection is kept; an early return disconnects it, so the next call
    // starts again from scratch.
    m_connection = std::move(connection);
    return true;
}

std::vector<xcb_window_t> X11Windows::topLevelWindows() {
    xcb_connection_t* c = m_connection.get();
    std::vector<xcb_window_t> windows;

    // kMaxWindows units of 32 bits each allow up to 8192 window ids.
    auto clients = takeReply(c, requestProperty(c, m_root, m_atoms.clientList, kMaxWindows));
    // A property type of XCB_NONE means the root has no client list, that is, no EWMH window
    // manager is running.
    if (clients && clients->type != XCB_NONE) {
        // A window manager keeps the list of the windows it manages.
        if (clients->format == 32) {
            const auto* ids =
                static_cast<const xcb_window_t*>(xcb_get_property_value(clients.get()));
            // The byte length divided by 4 gives the number of ids; a list in another format
            // yields no windows rather than the fall-back.
            windows.assign(ids, ids + xcb_get_property_value_length(clients.get()) / 4);
        }
        return windows;
    }

    // No window manager: the top-level windows are the root's children; only mapped ones show.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, m_root), nullptr));
    if (!tree)
        return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(static_cast<size_t>(count));
    // All attribute requests are sent first, and the replies are read afterwards in the same
    // order.
    for (int i = 0; i < count; ++i)
        cookies.push_back(xcb_get_window_attributes(c, children[i]));
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, cookies[static_cast<size_t>(i)], nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            !attributes->override_redirect) {
            windows.push_back(children[i]);
        }
    }
    return windows;
}

std::vector<WindowEntry> X11Windows::describe(const std::vector<xcb_window_t>& windows) {
    xcb_connection_t* c = m_connection.get();
    struct Pending {
        xcb_get_property_cookie_t netName, name, pid;
    };
    std::vector<Pending> pending;
    pending.reserve(windows.size());
    for (xcb_window_t window : windows) {
        // _NET_WM_PID is a single 32-bit value, so one unit is requested.
        pending.push_back({requestProperty(c, window, m_atoms.wmName, kTitleUnits),
                           requestProperty(c, window, XCB_ATOM_WM_NAME, kTitleUnits),
                           requestProperty(c, window, m_atoms.wmPid, 1)});
    }
    std::vector<WindowEntry> described;
    described.reserve(windows.size());
    for (const Pending& request : pending) {
        auto netName = takeReply(c, request.netName);
        auto name = takeReply(c, request.name);
        auto pid = takeReply(c, request.pid);

        WindowEntry entry;
        // _NET_WM_NAME counts only when it is typed UTF8_STRING; otherwise the older WM_NAME is
        // tried.
        if (netName && netName->type == m_atoms.utf8String) {
            entry.title = std::string(bytesOf(netName.get()));
        }
        if (entry.title.empty() && name) {
            // WM_NAME is ISO 8859-1 (STRING) unless the client says UTF8_STRING; for
            // COMPOUND_TEXT the ASCII part reads right either way.
            entry.title = name->type == m_atoms.utf8String ? std::string(bytesOf(name.get()))
                                                           : latin1ToUtf8(bytesOf(name.get()));
        }
        // A window without _NET_WM_PID gets process id 0.
        entry.processId = cardinalOf(pid.get()).value_or(0);
        described.push_back(std::move(entry));
    }
    return described;
}

std::vector<WindowEntry> X11Windows::visibleWindows() {
    if (!ensureConnected())
        return {};
    std::vector<WindowEntry> windows = describe(topLevelWindows());
    // Untitled windows are dropped only after describe, so their property requests are still made.
    std::erase_if(windows, [](const WindowEntry& window) { return window.title.empty(); });
    return windows;
}

std::optional<WindowEntry> X11Windows::activeWindow() {
    if (!ensureConnected())
        return std::nullopt;
    xcb_connection_t* c = m_connection.get();

    xcb_window_t window = XCB_NONE;
    auto active = takeReply(c, requestProperty(c, m_root, m_atoms.activeWindow, 1));
    if (active && active->type != XCB_NONE) {
        // The active window is one 32-bit window id; a malformed value leaves XCB_NONE.
        window = cardinalOf(active.get()).value_or(XCB_NONE);
    } else {
        // No window manager: the focus window, or the top-level window that holds it.
        Reply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (focus && focus->focus != XCB_NONE && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT &&
            focus->focus != m_root) {
            window = focus->focus;
            // Climbs from the focused window through its parents until the next parent is the
            // root, with 64 levels as the limit. For example, focus in a child two levels below
            // top-level window W stops at W.
            for (int depth = 0; depth < 64; ++depth) {
                Reply<xcb_query_tree_reply_t> tree(
                    xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
                if (!tree || tree->parent == m_root || tree->parent == XCB_NONE)
                    break;
                window = tree->parent;
            }
        }
    }
    if (window == XCB_NONE)
        return std::nullopt;
    std::vector<WindowEntry> described = describe({window});
    // describe returns one entry per window, so front() is this window's entry even when it has no
    // title.
    return described.front();
}

}  // namespace kavelo
