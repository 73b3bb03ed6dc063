/* The floor: what a refresh needs, and nothing else. Once a minute one timer wake, one read of
 * /proc/meminfo, one address lookup, and the 20 LCD reports of four 20-character lines through
 * the device library, as Kelvora writes them; with --window also one repaint of the four lines
 * in a plain X window (xcb, core font, no toolkit). scripts/bench measures it beside Kelvora, so
 * what Kelvora costs beyond it is what its program costs beyond the work.
 *
 *   floor [--window]
 *
 * The device library is found by name like Kelvora finds it (LD_LIBRARY_PATH). Ends on SIGTERM. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

/* A report is 8 bytes: one for the kind, one for the count and kPayload = 6 for data. A 20-column
   line therefore takes four data reports, of 6, 6, 6 and 2 characters. */
enum { kLines = 4, kColumns = 20, kReport = 8, kPayload = 6, kIntervalSeconds = 60 };

typedef void* (*OpenDevice)(void);
typedef uint32_t (*Write)(void*, uint32_t, const char*, uint32_t);

static Write write_report;
/* Set once by open_display, together with write_report; send_report uses both unchecked, so
   open_display has to run first. */
static void* device;

/* The low seven bits of count say how many bytes are copied, and must not exceed kPayload or the
   copy runs past the report. The top bit goes to the device unchanged: 0x86 is sent as it is and
   copies 6 bytes. Bytes not filled stay zero from the initializer. */
static void send_report(char kind, char count, const char* bytes) {
    char report[kReport] = {kind, count};
    memcpy(report + 2, bytes, (size_t)(count & 0x7F));
    write_report(device, 1, report, kReport);
}

static void command(unsigned char code) { send_report(0x05, 1, (const char*)&code); }

static void open_display(void) {
    /* The library is never closed, because write_report points into it for as long as the program
       runs. */
    void* library = dlopen("libiowkit.so.1", RTLD_NOW);
    if (!library) library = dlopen("libiowkit.so", RTLD_NOW);
    if (!library) {
        fprintf(stderr, "floor: no device library: %s\n", dlerror());
        exit(1);
    }
    OpenDevice open_device = (OpenDevice)dlsym(library, "IowKitOpenDevice");
    write_report = (Write)dlsym(library, "IowKitWrite");
    /* The order matters: the device is opened only once both functions have been found. */
    if (!open_device || !write_report || !(device = open_device())) {
        fprintf(stderr, "floor: no device\n");
        exit(1);
    }
    const char on = 1;
    send_report(0x04, on, "");
    /* The count's top bit is clear here, as in command; write_lines sets it for characters. */
    const char init[] = {0x38, 0x01, 0x0C};
    send_report(0x05, 3, init);
    command(0x0C);
    command(0x06);
}

/* One address report and four reports of up to six characters for each line: 20 reports. */
static void write_lines(char lines[kLines][kColumns + 1]) {
    static const unsigned char addresses[kLines] = {0x00, 0x40, 0x14, 0x54};
    for (int line = 0; line < kLines; ++line) {
        command(0x80 | addresses[line]);
        for (int at = 0; at < kColumns; at += kPayload) {
            /* At columns 0, 6 and 12 this gives 6, at 18 it gives 2, so the count bytes sent are
               0x86 three times and then 0x82. */
            const int count = kColumns - at < kPayload ? kColumns - at : kPayload;
            /* Reads all 20 cells without looking for a terminator, so each line must be padded to
               full width, as make_lines does. */
            send_report(0x05, (char)(0x80 | count), lines[line] + at);
        }
    }
}

/* MemTotal and MemAvailable in MiB, from one read. */
static void read_memory(double* used, double* available) {
    char text[4096];
    int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
    if (fd >= 0) close(fd);
    /* A failed open or read leaves an empty text, so neither label is found and both figures
       become 0. */
    text[n > 0 ? n : 0] = '\0';
    const char* total = strstr(text, "MemTotal:");
    const char* free = strstr(text, "MemAvailable:");
    /* The offset 9 is the length of the label; strtod skips the blanks after it and stops at the
       unit. With 8388608 KiB in total and 2097152 available, the results are 6144 used and 2048
       available. */
    const double total_kib = total ? strtod(total + 9, NULL) : 0;
    const double free_kib = free ? strtod(free + 13, NULL) : 0;
    *available = free_kib / 1024;
    *used = total_kib > free_kib ? (total_kib - free_kib) / 1024 : 0;
}

/* The first IPv4 address of an interface that is up and not loopback. */
static void local_address(char* text, size_t size) {
    struct ifaddrs* all = NULL;
    /* Written first, so it remains the answer when the list can't be read or no interface matches. */
    snprintf(text, size, "127.0.0.1");
    if (getifaddrs(&all) != 0) return;
    for (struct ifaddrs* a = all; a; a = a->ifa_next) {
        /* An interface may have no address at all, so the pointer is tested before its family is
           read. */
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_UP) &&
            !(a->ifa_flags & IFF_LOOPBACK)) {
            inet_ntop(AF_INET, &((struct sockaddr_in*)a->ifa_addr)->sin_addr, text,
                      (socklen_t)size);
            break;
        }
    }
    /* The loop moves its own pointer, so all still holds the head and the whole list is freed,
       after a break too. */
    freeifaddrs(all);
}

static void make_lines(char lines[kLines][kColumns + 1]) {
    char address[INET_ADDRSTRLEN];
    double used, available;
    read_memory(&used, &available);
    local_address(address, sizeof address);
    char text[kLines][64];
    snprintf(text[0], sizeof text[0], "Unbekanntes System");
    snprintf(text[1], sizeof text[1], "IP is %s", address);
    snprintf(text[2], sizeof text[2], "Memory used: %.1fM", used);
    snprintf(text[3], sizeof text[3], "Memory free: %.1fM", available);
    /* The format pads short texts with blanks, which overwrite what the previous refresh left, and
       cuts long ones. "Memory used: 6144.0M" fits exactly; at 10000.0M the final M is cut. */
    for (int line = 0; line < kLines; ++line)
        snprintf(lines[line], kColumns + 1, "%-20.20s", text[line]);
}

struct Window {
    xcb_connection_t* connection;
    xcb_window_t window;
    xcb_gcontext_t gc;
};

static void open_window(struct Window* w) {
    /* xcb_connect returns a connection object even when it fails, so the error has to be asked for
       separately. */
    w->connection = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(w->connection)) {
        fprintf(stderr, "floor: no X display\n");
        exit(1);
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(w->connection)).data;
    w->window = xcb_generate_id(w->connection);
    /* xcb expects values in ascending order of their mask bits: background pixel, then event mask.
       The exposure mask is what makes the server report when main must repaint. */
    const uint32_t window_values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(w->connection, XCB_COPY_FROM_PARENT, w->window, screen->root, 0, 0, 292, 177,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, window_values);
    const char title[] = "LCD-Ausgabe";
    xcb_change_property(w->connection, XCB_PROP_MODE_REPLACE, w->window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, sizeof title - 1, title);
    xcb_font_t font = xcb_generate_id(w->connection);
    xcb_open_font(w->connection, font, 5, "fixed");
    w->gc = xcb_generate_id(w->connection);
    const uint32_t gc_values[] = {screen->black_pixel, screen->white_pixel, font};
    xcb_create_gc(w->connection, w->gc, w->window,
                  XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, gc_values);
    xcb_map_window(w->connection, w->window);
    /* Requests wait in xcb's buffer until flushed; without this the window might not appear before
       main goes to sleep in poll. */
    xcb_flush(w->connection);
}

static void repaint(struct Window* w, char lines[kLines][kColumns + 1]) {
    /* Zero width and height clear through to the window's edges. The first 0 asks for no exposure
       events; otherwise each repaint would trigger the next. */
    xcb_clear_area(w->connection, 0, w->window, 0, 0, 0, 0);
    for (int line = 0; line < kLines; ++line) {
        xcb_image_text_8(w->connection, (uint8_t)strlen(lines[line]), w->window, w->gc, 20,
                         (int16_t)(32 + 24 * line), lines[line]);
    }
    xcb_flush(w->connection);
}

int main(int argc, char** argv) {
    const int windowed = argc > 1 && strcmp(argv[1], "--window") == 0;
    struct Window w = {0};
    char lines[kLines][kColumns + 1];
    if (windowed) open_window(&w);
    open_display();
    make_lines(lines);
    write_lines(lines);
    if (windowed) repaint(&w, lines);

    int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    /* The interval comes first, then the first expiry. Both are 60 s, since the first refresh has
       already been done above. */
    const struct itimerspec every = {{kIntervalSeconds, 0}, {kIntervalSeconds, 0}};
    timerfd_settime(timer, 0, &every, NULL);
    /* poll ignores a negative descriptor, so without a window only the timer wakes the loop. */
    struct pollfd sources[2] = {{timer, POLLIN, 0},
                                {windowed ? xcb_get_file_descriptor(w.connection) : -1, POLLIN, 0}};
    for (;;) {
        if (poll(sources, 2, -1) < 0) continue;
        if (sources[0].revents & POLLIN) {
            uint64_t expirations;
            /* Reading resets the timer's readiness; without it poll would return at once, again
               and again. Several missed expirations come as one count and cause one refresh. */
            if (read(timer, &expirations, sizeof expirations) < 0) continue;
            make_lines(lines);
            write_lines(lines);
            if (windowed) repaint(&w, lines);
        }
        /* Tests for more than POLLIN, so that a hangup or error on the connection gets here too. */
        if (windowed && sources[1].revents) {
            int exposed = 0;
            /* Empties the queue, because events xcb has already read from the socket would not
               wake poll again. */
            for (xcb_generic_event_t* event; (event = xcb_poll_for_event(w.connection));
                 free(event)) {
                /* The top bit marks events sent by another client and is masked off before
                   comparing. */
                exposed |= (event->response_type & 0x7F) == XCB_EXPOSE;
            }
            if (xcb_connection_has_error(w.connection)) return 1;
            /* Several exposures lead to one repaint, of the lines from the last refresh, with no
               new reads or reports. */
            if (exposed) repaint(&w, lines);
        }
    }
}
