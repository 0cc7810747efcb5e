/* Runs a command with its standard output into a pipe and reports when that output arrives:
   the first byte (the first prompt), each " Done!" (a script file written), the end; and the
   command's peak memory. Usage: pace WINDOW COMMAND [ARGUMENT...]. Prints one line of
   name=value pairs, times in microseconds from the start of the command; with WINDOW > 0 also
   the time per pass over the first WINDOW passes, from the first prompt on, and over the last
   WINDOW passes. */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double microseconds(const struct timespec* since) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - since->tv_sec) * 1e6 + (double)(now.tv_nsec - since->tv_nsec) / 1e3;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: pace WINDOW COMMAND [ARGUMENT...]\n");
    return 2;
  }
  const long window = atol(argv[1]);
  int fds[2];
  if (pipe(fds) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawnp(&pid, argv[2], &actions, NULL, argv + 2, environ) != 0) {
    perror(argv[2]);
    return 1;
  }
  close(fds[1]);

  static const char kMark[] = " Done!";
  size_t matched = 0;
  size_t count = 0, capacity = 1024;
  double* marks = malloc(capacity * sizeof *marks);
  double first = -1;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
    const double at = microseconds(&start);
    if (first < 0) first = at;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != kMark[matched]) {
        matched = buffer[i] == kMark[0];
        continue;
      }
      if (++matched < sizeof kMark - 1) continue;
      matched = 0;
      if (count == capacity) marks = realloc(marks, (capacity *= 2) * sizeof *marks);
      marks[count++] = at;
    }
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  printf("first_us=%.0f end_us=%.0f rss_kb=%ld done=%zu", first, microseconds(&start),
         usage.ru_maxrss, count);
  if (window > 0 && count > (size_t)window) {
    printf(" head_us=%.2f tail_us=%.2f", (marks[window - 1] - first) / (double)window,
           (marks[count - 1] - marks[count - 1 - window]) / (double)window);
  }
  printf(" status=%d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  free(marks);
  return 0;
}
