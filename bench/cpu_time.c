/* cpu_time: the CPU time of one command, to the microsecond.
 *
 *   cpu_time OUT COMMAND [ARG...]
 *
 * Runs COMMAND, waits for it and writes "USER SYSTEM" (seconds, six
 * decimals) to the file OUT: its own user and system time and that of the
 * processes it waited for. /usr/bin/time gives hundredths of a second, too
 * coarse for the shorter transfers' CPU per chunk. Exits with COMMAND's
 * status (128 + N when a signal N ended it), 127 when it could not start. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static double seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: cpu_time OUT COMMAND [ARG...]\n");
    return 127;
  }
  pid_t pid = fork();
  if (pid < 0) {
    fprintf(stderr, "cpu_time: fork: %s\n", strerror(errno));
    return 127;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    fprintf(stderr, "cpu_time: %s: %s\n", argv[2], strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      fprintf(stderr, "cpu_time: wait: %s\n", strerror(errno));
      return 127;
    }
  }
  FILE *out = fopen(argv[1], "w");
  if (out == NULL || fprintf(out, "%.6f %.6f\n", seconds(usage.ru_utime), seconds(usage.ru_stime)) < 0 ||
      fclose(out) != 0) {
    fprintf(stderr, "cpu_time: cannot write %s\n", argv[1]);
    return 127;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
