// A drag-and-drop source for the window tests: drops files on a window the way a file manager
// does, over the XDND protocol (version 5): enter with text/uri-list, a position over the
// window's middle (or the given point), the drop, the selection handed over when asked, and
// waits for the target's finish.
//
// Usage: xdnd_drop WINDOW_ID [X Y] FILE...   (X Y relative to the window; FILEs absolute)
// Ends 0 when the target took the drop, 1 when it refused it or did not answer.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/select.h>

namespace {

// Plays the source's half of a drop as a conversation of X events. main fills these globals first,
// since send and next_event rely on the open display and send also needs both windows. It then
// announces the drag and reacts to what arrives: a status leads to the drop or ends the run, a
// selection request is answered with the prepared list, and the finish message gives exit code 0.
Display* display;
Window source, target;
Atom xdnd_aware, xdnd_enter, xdnd_position, xdnd_status, xdnd_drop, xdnd_finished, xdnd_selection,
    xdnd_action_copy, uri_list;

// Sends one client message to the target, with the source window in l[0], where XDND messages
// carry their sender. Format 32 data is passed to Xlib as longs even where a long has 64 bits. The
// flush matters because XSendEvent only queues the request.
void send(Atom type, long l1, long l2, long l3, long l4) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

// The next event, or false after `seconds`.
bool next_event(XEvent& event, int seconds) {
    int fd = ConnectionNumber(display);
    for (;;) {
        // Asks Xlib before the socket: events may already have been read into its queue, and
        // select would then wait for bytes that never come.
        if (XPending(display)) {
            XNextEvent(display, &event);
            return true;
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        // Set anew on each pass because select may change it, so the limit applies to each wait
        // and not to the whole call.
        timeval timeout = {seconds, 0};
        if (select(fd + 1, &fds, nullptr, nullptr, &timeout) <= 0) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: xdnd_drop WINDOW_ID [X Y] FILE...\n");
        return 2;
    }
    display = XOpenDisplay(nullptr);
    if (!display) return 2;
    // Base 0 takes the window id in decimal or as 0x hexadecimal.
    target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    int first_file = 2;
    XWindowAttributes attributes;
    XGetWindowAttributes(display, target, &attributes);
    int x = attributes.width / 2, y = attributes.height / 2;
    // File paths are absolute, so a leading slash shows that no coordinates were given: with three
    // files argc is also 5, but argv[2] starts with '/'.
    if (argc >= 5 && argv[2][0] != '/') {
        x = std::atoi(argv[2]);
        y = std::atoi(argv[3]);
        first_file = 4;
    }
    std::string uris;
    for (int i = first_file; i < argc; ++i) uris += std::string("file://") + argv[i] + "\r\n";

    // Never mapped; it exists to be the sender of the messages and the owner of the selection.
    source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    xdnd_aware = XInternAtom(display, "XdndAware", False);
    xdnd_enter = XInternAtom(display, "XdndEnter", False);
    xdnd_position = XInternAtom(display, "XdndPosition", False);
    xdnd_status = XInternAtom(display, "XdndStatus", False);
    xdnd_drop = XInternAtom(display, "XdndDrop", False);
    xdnd_finished = XInternAtom(display, "XdndFinished", False);
    xdnd_selection = XInternAtom(display, "XdndSelection", False);
    xdnd_action_copy = XInternAtom(display, "XdndActionCopy", False);
    uri_list = XInternAtom(display, "text/uri-list", False);
    // Ownership comes before the enter message, so the target can ask for the data as soon as it
    // hears of the drag.
    XSetSelectionOwner(display, xdnd_selection, source, CurrentTime);

    int root_x, root_y;
    Window child;
    XTranslateCoordinates(display, target, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
    // The top byte holds the protocol version. Bit 0 stays clear because the types fit in the
    // three slots that follow, of which one is used.
    send(xdnd_enter, 5L << 24, static_cast<long>(uri_list), 0, 0);
    // The position is in root coordinates, x in the upper 16 bits and y in the lower: (300, 200)
    // is sent as 300 * 65536 + 200 = 19661000.
    send(xdnd_position, 0, (static_cast<long>(root_x) << 16) | root_y, CurrentTime,
         static_cast<long>(xdnd_action_copy));

    bool accepted = false, dropped = false;
    XEvent event;
    while (next_event(event, 5)) {
        // A target may send more than one status; the dropped flag keeps a later one from causing
        // a second drop.
        if (event.type == ClientMessage && event.xclient.message_type == xdnd_status && !dropped) {
            // Bit 0 of this word says whether the target would accept a drop at this point.
            accepted = (event.xclient.data.l[1] & 1) != 0;
            if (!accepted) break;
            send(xdnd_drop, 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (event.type == SelectionRequest) {
            XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply = {};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            // None tells the requestor that the conversion failed, so it is replaced only once the
            // data has been stored.
            reply.xselection.property = None;
            if (request.property != None) {
                // The list must be in the property before the notify goes out, because the
                // requestor reads it on that event. Format 8 makes the length a count of bytes.
                XChangeProperty(display, request.requestor, request.property, request.target, 8,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(uris.data()),
                                static_cast<int>(uris.size()));
                reply.xselection.property = request.property;
            }
            XSendEvent(display, request.requestor, False, NoEventMask, &reply);
            XFlush(display);
        } else if (event.type == ClientMessage && event.xclient.message_type == xdnd_finished) {
            XCloseDisplay(display);
            return 0;
        }
    }
    std::fprintf(stderr, "xdnd_drop: %s\n", !accepted ? "the window refused the drop" : "no XdndFinished");
    XCloseDisplay(display);
    return 1;
}
