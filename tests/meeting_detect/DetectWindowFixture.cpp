// A minimal X11 client for the detector's integration test: shows one top-level window with
// the title given as its argument and its own process id in _NET_WM_PID, prints
// "window ID" once mapped and "managed" once the window manager lists it, and lives until it
// is killed. Tests copy it under a browser's executable name.
#include <xcb/xcb.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return result;
}

// 1 when `window` is in the root's client list, 0 when not, -1 when there is no list yet.
int listed(xcb_connection_t* c, xcb_window_t root, xcb_atom_t clientList, xcb_window_t window) {
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (!reply || reply->type == XCB_NONE) {
        std::free(reply);
        return -1;
    }
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    int found = 0;
    for (int i = 0; i < count; ++i)
        found |= ids[i] == window;
    std::free(reply);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TITLE\n", argv[0]);
        return 2;
    }
    const std::string title = argv[1];
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 40, 40, 320, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"),
                        atom(c, "UTF8_STRING"), 8, title.size(), title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        title.size(), title.data());
    const uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    xcb_map_window(c, window);
    xcb_flush(c);
    std::printf("window %u\n", window);
    std::fflush(stdout);

    // A window mapped while the window manager is still starting can stay unmanaged: map it
    // again until the manager lists it.
    const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST");
    auto lastMap = std::chrono::steady_clock::now();
    bool managed = false;
    while (!xcb_connection_has_error(c)) {
        const int state = listed(c, root, clientList, window);
        if (state == 1 && !managed) {
            managed = true;
            std::printf("managed\n");
            std::fflush(stdout);
        }
        if (state == 0 && !managed &&
            std::chrono::steady_clock::now() - lastMap > std::chrono::seconds(1)) {
            xcb_unmap_window(c, window);
            xcb_map_window(c, window);
            xcb_flush(c);
            lastMap = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(managed ? 200 : 20));
    }
    return 0;
}
