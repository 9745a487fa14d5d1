/* Starts a program and waits, from outside, until the certificate rows' colours are on the
 * screen: counts the pixels of the three status colours on the root window.
 *   xrows --calibrate MS [--above N] -- PROGRAM ARGS...
 *                                            prints the count once rows are drawn: more such
 *                                            pixels than N (default 0: the window's own, such
 *                                            as a red button's text, measured over an empty
 *                                            list; -1 takes any count), unchanged for 2 s;
 *                                            fails when there are none within MS milliseconds
 *   xrows COUNT -- PROGRAM ARGS...           prints the milliseconds from the start until at
 *                                            least COUNT such pixels show, and the program's
 *                                            peak resident memory (KiB) half a second later
 * The program is stopped (SIGTERM to its process id) at the end. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static long count_colours(Display* d, Window root, int w, int h) {
  XImage* img = XGetImage(d, root, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  if (img == NULL) return -1;
  long n = 0;
  for (int y = 0; y < h; ++y) {
    const unsigned int* row = (const unsigned int*)(img->data + (long)y * img->bytes_per_line);
    for (int x = 0; x < w; ++x) {
      const unsigned int p = row[x] & 0xffffffu;
      n += p == 0x16a34au || p == 0xdc2626u || p == 0xd97706u;
    }
  }
  XDestroyImage(img);
  return n;
}

static long peak_kib(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  long kib = -1;
  if (f == NULL) return -1;
  while (fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, "VmHWM:", 6) == 0) kib = atol(line + 6);
  }
  fclose(f);
  return kib;
}

int main(int argc, char** argv) {
  int calibrate = argc > 1 && strcmp(argv[1], "--calibrate") == 0;
  int first = calibrate ? 4 : 3;
  long above = 0;
  if (calibrate && argc > 5 && strcmp(argv[3], "--above") == 0) {
    above = atol(argv[4]);
    first = 6;
  }
  if (argc <= first || strcmp(argv[first - 1], "--") != 0) {
    fprintf(stderr, "usage: xrows --calibrate MS [--above N] -- PROGRAM ARGS... | "
                    "xrows COUNT -- PROGRAM...\n");
    return 2;
  }
  const long target = atol(argv[calibrate ? 2 : 1]);
  Display* d = XOpenDisplay(NULL);
  if (d == NULL) {
    fprintf(stderr, "xrows: no display\n");
    return 2;
  }
  Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XGetWindowAttributes(d, root, &a);
  const long before = count_colours(d, root, a.width, a.height);
  const double start = now_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[first], argv + first);
    _exit(127);
  }
  int status = 1;
  long n = 0, last = -1;
  double steady_since = 0;
  for (;;) {
    n = count_colours(d, root, a.width, a.height) - before;
    const double t = now_ms() - start;
    if (calibrate) {
      if (n != last) {
        last = n;
        steady_since = t;
      } else if (n > above && t - steady_since >= 2000) {
        printf("%ld\n", n);
        status = 0;
        break;
      }
      if (t >= (double)target) {
        fprintf(stderr, "xrows: no rows drawn (steadily) within %ld ms\n", target);
        break;
      }
      usleep(50000);
      continue;
    }
    if (!calibrate && n >= target) {
      usleep(500000);
      printf("%.1f %ld\n", t, peak_kib(pid));
      status = 0;
      break;
    }
    if (t > 90000) {
      fprintf(stderr, "xrows: %ld of %ld pixels after 90 s\n", n, target);
      break;
    }
    if (waitpid(pid, NULL, WNOHANG) == pid) {
      fprintf(stderr, "xrows: the program ended\n");
      return 1;
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, NULL, 0);
  XCloseDisplay(d);
  return status;
}
