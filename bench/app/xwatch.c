/* The app benchmark's eye on the X server.
 *
 *   xwatch paint LIMIT_MS OUT.ppm -- PROGRAM ARGS...
 *     Starts PROGRAM (or, with PROGRAM "-", starts nothing and only watches) and prints the
 *     milliseconds until a top-level window first shows a painted page, then the program's
 *     pid, and leaves it running. "Painted" is judged on every X damage event of the
 *     window: more than a handful of colours and a share of text-dark (or, on a dark page,
 *     text-light) pixels, so a bare background or a blank veil does not count. The window
 *     as judged is written to OUT.ppm.
 *   xwatch close TITLE
 *     Asks the top-level window TITLE to close, as a window manager's close button does. */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int ignore(Display *d, XErrorEvent *e) {
  (void)d;
  (void)e;
  return 0;
}

static char *name_of(Display *d, Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char *data = NULL;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &after, &data) != Success)
    return NULL;
  return (char *)data;
}

/* Text pixels: far from the page's overall brightness. */
static int painted(Display *d, Window w, const char *shot) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return 0;
  XImage *img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  enum { SLOTS = 4096 };
  static unsigned seen[SLOTS];
  memset(seen, 0, sizeof seen);
  long colours = 0, dark = 0, light = 0, total = 0;
  for (int y = 0; y < a.height; y += 2)
    for (int x = 0; x < a.width; x += 2) {
      unsigned long p = XGetPixel(img, x, y) & 0xffffff;
      unsigned h = (unsigned)((p * 2654435761u) >> 20) % SLOTS;
      while (seen[h] && seen[h] != p + 1) h = (h + 1) % SLOTS;
      if (!seen[h] && colours < SLOTS / 2) seen[h] = (unsigned)p + 1, colours++;
      int lum = (int)(0.2126 * ((p >> 16) & 255) + 0.7152 * ((p >> 8) & 255) + 0.0722 * (p & 255));
      dark += lum < 110;
      light += lum > 150;
      total++;
    }
  /* Light page: dark text; dark page: light text. At least 0.4 % of the window in text. */
  long text = light > total / 2 ? dark : light;
  int ok = colours > 16 && text * 1000 / total >= 4;
  if (ok && shot && *shot) {
    FILE *f = fopen(shot, "wb");
    if (f) {
      fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
      for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) {
          unsigned long p = XGetPixel(img, x, y);
          unsigned char rgb[3] = {(p >> 16) & 255, (p >> 8) & 255, p & 255};
          fwrite(rgb, 1, 3, f);
        }
      fclose(f);
    }
  }
  XDestroyImage(img);
  return ok;
}

static int close_window(const char *title) {
  Display *d = XOpenDisplay(NULL);
  if (!d) return 2;
  Window root_ret, parent, *kids = NULL;
  unsigned n = 0;
  int done = 1;
  XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n);
  for (unsigned i = 0; i < n; i++) {
    char *name = name_of(d, kids[i]);
    XWindowAttributes a;
    if (name && !strcmp(name, title) && XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable) {
      XEvent e = {0};
      e.xclient.type = ClientMessage;
      e.xclient.window = kids[i];
      e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, kids[i], False, NoEventMask, &e);
      done = 0;
    }
    if (name) XFree(name);
  }
  if (kids) XFree(kids);
  XCloseDisplay(d);
  return done;
}

int main(int argc, char **argv) {
  if (argc == 3 && !strcmp(argv[1], "close")) return close_window(argv[2]);
  if (argc < 6 || strcmp(argv[1], "paint") || strcmp(argv[4], "--")) {
    fprintf(stderr, "usage: xwatch paint LIMIT_MS OUT.ppm -- PROGRAM ARGS... | xwatch close TITLE\n");
    return 2;
  }
  double limit = atof(argv[2]);
  const char *shot = argv[3];
  Display *d = XOpenDisplay(NULL);
  if (!d) return 2;
  XSetErrorHandler(ignore);
  int damage_event, damage_error;
  if (!XDamageQueryExtension(d, &damage_event, &damage_error)) {
    fprintf(stderr, "xwatch: no DAMAGE extension\n");
    return 2;
  }
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);

  double start = now_ms();
  pid_t pid = 0;
  if (strcmp(argv[5], "-")) {
    pid = fork();
    if (pid == 0) {
      /* Our output is the answer: the program keeps none of it open after we are gone. */
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      close(ConnectionNumber(d));
      execvp(argv[5], argv + 5);
      _exit(127);
    }
  }

  Window watched[64];
  int count = 0;
  double last_check = 0;
  for (;;) {
    double t = now_ms();
    if (t - start > limit) {
      printf("timeout %d\n", (int)pid);
      return 1;
    }
    int check = 0;
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && count < 64) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, e.xmap.window, &a) && a.width > 100 && a.class == InputOutput) {
          watched[count++] = e.xmap.window;
          XDamageCreate(d, e.xmap.window, XDamageReportNonEmpty);
          check = 1;
        }
      } else if (e.type == damage_event + XDamageNotify) {
        XDamageSubtract(d, ((XDamageNotifyEvent *)&e)->damage, None, None);
        check = 1;
      }
    }
    /* Every damage, and now and then regardless (a damage may come before the map). */
    if (check || t - last_check > 100) {
      last_check = t;
      for (int i = 0; i < count; i++)
        if (painted(d, watched[i], shot)) {
          printf("%.0f %d\n", now_ms() - start, (int)pid);
          fflush(stdout);
          return 0;
        }
    }
    struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 20);
  }
}
