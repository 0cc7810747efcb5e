/* Runs a command with this process's standard input and output, waits for its end with a
   blocking wait4, and prints the time it took, its own CPU time in user space and its peak
   memory on standard error.
   Usage: timed COMMAND [ARGUMENT...]. Prints "elapsed_us=... user_us=... rss_kb=... status=...". */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: timed COMMAND [ARGUMENT...]\n");
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawnp(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) {
    perror(argv[1]);
    return 1;
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("wait4");
    return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  fprintf(stderr, "elapsed_us=%.0f user_us=%.0f rss_kb=%ld status=%d\n",
          (double)(end.tv_sec - start.tv_sec) * 1e6 + (double)(end.tv_nsec - start.tv_nsec) / 1e3,
          (double)usage.ru_utime.tv_sec * 1e6 + (double)usage.ru_utime.tv_usec, usage.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
