// A start-up that takes long, for whole-program runs: preloaded
// (LD_PRELOAD), it holds the program's dlopen of libzovafy2.so while the
// gate that ZOVAFY_TEST_DLOPEN_GATE names is shut. Once the program asks for
// the library, "<gate>.waiting" is made; the call goes on once "<gate>"
// exists. Any other dlopen, and every dlopen without the variable, passes
// straight on.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int EndsWith(const char* text, const char* end) {
  const size_t n = strlen(text), m = strlen(end);
  return n >= m && strcmp(text + n - m, end) == 0;
}

void* dlopen(const char* file, int mode) {
  static void* (*next)(const char*, int) = NULL;
  if (next == NULL) next = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  const char* gate = getenv("ZOVAFY_TEST_DLOPEN_GATE");
  if (gate != NULL && file != NULL && (strcmp(file, "libzovafy2.so") == 0 || EndsWith(file, "/libzovafy2.so"))) {
    char waiting[PATH_MAX];
    if (snprintf(waiting, sizeof waiting, "%s.waiting", gate) < (int)sizeof waiting) {
      const int fd = open(waiting, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
    }
    const struct timespec pause = {0, 10 * 1000 * 1000};
    while (access(gate, F_OK) != 0) nanosleep(&pause, NULL);
  }
  return next(file, mode);
}
