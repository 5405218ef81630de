/* Watches the screen of an X display from outside the program under test, for the peer
 * benchmark. Each program runs alone on its own Xvfb, so the root window's image is the
 * program's window.
 *
 *   zent-screenwatch settle QUIET_MS TIMEOUT_MS
 *       Waits for the first change of the screen, then until it has not changed for
 *       QUIET_MS. Prints the wall-clock time (ms since the epoch) of the last change.
 *   zent-screenwatch keys COUNT GAP_MS TIMEOUT_MS KEYSYM...
 *       For each of COUNT keys (cycling through the key names): sends a real X key press
 *       and release (XTest), then polls the screen until it differs from the image before
 *       the key. Prints one line per key: the milliseconds from the key event to the
 *       change, or -1 when nothing changed within TIMEOUT_MS. Waits GAP_MS between keys.
 */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

static Display *display;
static Window root;
static XImage *image;
static XShmSegmentInfo shm;
static size_t image_bytes;

static double now_ms(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void sleep_ms(double ms) {
    struct timespec ts = {(time_t)(ms / 1e3), (long)((ms - (time_t)(ms / 1e3) * 1e3) * 1e6)};
    nanosleep(&ts, NULL);
}

static void open_screen(void) {
    display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "screenwatch: cannot open display\n");
        exit(2);
    }
    int screen = DefaultScreen(display);
    root = RootWindow(display, screen);
    if (!XShmQueryExtension(display)) {
        fprintf(stderr, "screenwatch: the X server has no MIT-SHM\n");
        exit(2);
    }
    image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, NULL,
                            &shm, DisplayWidth(display, screen), DisplayHeight(display, screen));
    image_bytes = (size_t)image->bytes_per_line * image->height;
    shm.shmid = shmget(IPC_PRIVATE, image_bytes, IPC_CREAT | 0600);
    shm.shmaddr = image->data = shmat(shm.shmid, NULL, 0);
    shm.readOnly = False;
    XShmAttach(display, &shm);
    XSync(display, False);
    shmctl(shm.shmid, IPC_RMID, NULL);  // freed once both sides detach
}

/* Grabs the screen into `into`. */
static void grab(unsigned char *into) {
    XShmGetImage(display, root, image, 0, 0, AllPlanes);
    memcpy(into, image->data, image_bytes);
}

static int changed_since(const unsigned char *before) {
    XShmGetImage(display, root, image, 0, 0, AllPlanes);
    return memcmp(before, image->data, image_bytes) != 0;
}

static int settle(double quiet_ms, double timeout_ms) {
    unsigned char *last = malloc(image_bytes);
    grab(last);
    const double start = now_ms(CLOCK_MONOTONIC);
    double last_change = -1, last_change_epoch = 0;
    for (;;) {
        const double t = now_ms(CLOCK_MONOTONIC);
        if (changed_since(last)) {
            memcpy(last, image->data, image_bytes);
            last_change = t;
            last_change_epoch = now_ms(CLOCK_REALTIME);
        } else if (last_change >= 0 && t - last_change >= quiet_ms) {
            break;
        }
        if (t - start > timeout_ms) {
            fprintf(stderr, "screenwatch: the screen did not settle within %.0f ms\n", timeout_ms);
            return 1;
        }
        sleep_ms(2);
    }
    printf("%.1f\n", last_change_epoch);
    return 0;
}

static int keys(int count, double gap_ms, double timeout_ms, char **names, int name_count) {
    unsigned char *before = malloc(image_bytes);
    for (int i = 0; i < count; ++i) {
        KeySym sym = XStringToKeysym(names[i % name_count]);
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (code == 0) {
            fprintf(stderr, "screenwatch: unknown key %s\n", names[i % name_count]);
            return 2;
        }
        grab(before);
        const double start = now_ms(CLOCK_MONOTONIC);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XSync(display, False);
        double elapsed = -1;
        for (;;) {
            const double t = now_ms(CLOCK_MONOTONIC);
            if (changed_since(before)) {
                elapsed = t - start;
                break;
            }
            if (t - start > timeout_ms) break;
            sleep_ms(0.2);
        }
        printf("%.2f\n", elapsed);
        fflush(stdout);
        sleep_ms(gap_ms);
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 4 && strcmp(argv[1], "settle") == 0) {
        open_screen();
        return settle(atof(argv[2]), atof(argv[3]));
    }
    if (argc >= 6 && strcmp(argv[1], "keys") == 0) {
        open_screen();
        return keys(atoi(argv[2]), atof(argv[3]), atof(argv[4]), argv + 5, argc - 5);
    }
    fprintf(stderr, "usage: zent-screenwatch settle QUIET_MS TIMEOUT_MS | keys COUNT GAP_MS TIMEOUT_MS KEYSYM...\n");
    return 2;
}
