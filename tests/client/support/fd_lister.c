/* The stand-in for a program the client starts: writes the descriptors it
 * was started with, one "number target" line each in ascending order, to
 * the file ZC_FD_LIST names. The file appears whole (written under another
 * name, then renamed), so a test may wait for it. Arguments are ignored. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  const char* out = getenv("ZC_FD_LIST");
  if (out == NULL || *out == '\0') return 2;
  /* Taken before anything of ours is opened: the listing's own descriptor
     is the one left out. */
  char open_fds[4096] = {0};
  DIR* dir = opendir("/proc/self/fd");
  if (dir == NULL) return 2;
  const int own = dirfd(dir);
  for (struct dirent* e; (e = readdir(dir)) != NULL;) {
    const int fd = atoi(e->d_name);
    if (e->d_name[0] < '0' || e->d_name[0] > '9' || fd == own || fd >= (int)sizeof open_fds) continue;
    open_fds[fd] = 1;
  }
  closedir(dir);

  char text[65536];
  size_t used = 0;
  for (int fd = 0; fd < (int)sizeof open_fds; ++fd) {
    if (!open_fds[fd]) continue;
    char link[64], target[1024];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    const int w = snprintf(text + used, sizeof text - used, "%d %s\n", fd, target);
    if (w < 0 || (size_t)w >= sizeof text - used) break;
    used += (size_t)w;
  }

  char part[4096];
  snprintf(part, sizeof part, "%s.part", out);
  const int fd = open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 2;
  const int written = write(fd, text, used) == (ssize_t)used;
  close(fd);
  return written && rename(part, out) == 0 ? 0 : 2;
}
