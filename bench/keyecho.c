/* Times keystroke echo on a pseudo-terminal: runs a command on a new one of 24 rows and 80
   columns, waits for its first prompt and the output that follows it, then types COUNT pairs of
   keys, a digit and a backspace, and times each key from its write to the arrival of its whole echo
   ("1", and "\b \b"). Ends with Ctrl-C and one more key. Usage: keyecho COUNT COMMAND
   [ARGUMENT...]. Prints the median time a key in nanoseconds as "echo_ns=...". */
#define _GNU_SOURCE
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long nanoseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000 + now.tv_nsec;
}

/* Reads from FD until TEXT has come, within the bytes read since the call; 0 when it does not
   come within WAIT milliseconds of the last output. */
static int awaitText(int fd, const char* text, int wait) {
  const size_t length = strlen(text);
  char seen[4096 + 64];
  size_t kept = 0;
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, wait) != 1) return 0;
    const ssize_t n = read(fd, seen + kept, sizeof seen - 64 - kept);
    if (n <= 0) return 0;
    const size_t filled = kept + (size_t)n;
    if (memmem(seen, filled, text, length) != NULL) return 1;
    kept = filled < length ? filled : length - 1;
    memmove(seen, seen + filled - kept, kept);
  }
}

/* Reads from FD until it has been quiet for WAIT milliseconds. */
static void drain(int fd, int wait) {
  char buffer[4096];
  struct pollfd ready = {fd, POLLIN, 0};
  while (poll(&ready, 1, wait) == 1 && read(fd, buffer, sizeof buffer) > 0) continue;
}

static int compareTimes(const void* a, const void* b) {
  const long long x = *(const long long*)a, y = *(const long long*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 3 || atoi(argv[1]) <= 0) {
    fprintf(stderr, "usage: keyecho COUNT COMMAND [ARGUMENT...]\n");
    return 2;
  }
  const int pairs = atoi(argv[1]);
  int fd;
  struct winsize size = {.ws_row = 24, .ws_col = 80};
  const pid_t pid = forkpty(&fd, NULL, NULL, &size);
  if (pid < 0) {
    perror("forkpty");
    return 1;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  if (!awaitText(fd, "(Ctl-C to end) ", 5000)) {
    fprintf(stderr, "keyecho: %s gave no prompt\n", argv[2]);
    kill(pid, SIGKILL);
    return 1;
  }
  drain(fd, 50);
  long long* times = malloc(2 * (size_t)pairs * sizeof *times);
  static const char* const kKeys[2] = {"1", "\177"};
  static const char* const kEchoes[2] = {"1", "\b \b"};
  for (int i = 0; i < 2 * pairs; ++i) {
    const long long start = nanoseconds();
    if (write(fd, kKeys[i % 2], 1) != 1 || !awaitText(fd, kEchoes[i % 2], 1000)) {
      fprintf(stderr, "keyecho: no echo from %s\n", argv[2]);
      kill(pid, SIGKILL);
      return 1;
    }
    times[i] = nanoseconds() - start;
  }
  qsort(times, 2 * (size_t)pairs, sizeof *times, compareTimes);
  if (write(fd, "\003", 1) != 1) return 1;
  usleep(50000);
  if (write(fd, "x", 1) != 1) return 1;
  usleep(50000);
  close(fd);
  kill(pid, SIGTERM);
  waitpid(pid, NULL, 0);
  printf("echo_ns=%lld\n", times[pairs]);
  free(times);
  return 0;
}
