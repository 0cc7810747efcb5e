/* The least work that writes the same dial scripts: the answers are read in one go, and each
   script file is made with one open, one write and one close; with --replace, as a careful
   program replaces a file whole: a new file of its own name opened, written and renamed over the
   script's name, then closed. With --unnamed, the new file is made without a name (O_TMPFILE)
   and, once written, linked at the script's name, or for --replace at a name of its own that is
   then renamed over the script's: the cost of putting a file in place whole, alone.
   Usage: floor ID PASSWORD [--replace] [--unnamed] < ANSWERS, in the directory that receives
   the files.
   ANSWERS holds five answers per pass (net, node, speed, access code, phone number), each ended
   by a CR. */
#define _GNU_SOURCE /* O_TMPFILE, AT_EMPTY_PATH */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kAnswersPerPass = 5 };

/* All of standard input; NULL when it cannot be read. */
static char* readInput(size_t* size) {
  size_t capacity = 1 << 20;
  char* bytes = malloc(capacity);
  *size = 0;
  ssize_t n;
  while (bytes != NULL && (n = read(STDIN_FILENO, bytes + *size, capacity - *size)) > 0) {
    *size += (size_t)n;
    if (*size == capacity) bytes = realloc(bytes, capacity *= 2);
  }
  return bytes;
}

/* A new file at name, or at temporary for replace, as the options say; -1 on a failure. */
static int makeFile(const char* name, const char* temporary, int replace, int unnamed,
                    const char* script, int length) {
  const int fd = unnamed   ? open(".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600)
                 : replace ? open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                           : open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, script, (size_t)length) != length) return -1;
  if (unnamed && linkat(fd, "", AT_FDCWD, replace ? temporary : name, AT_EMPTY_PATH) != 0)
    return -1;
  if (replace && rename(temporary, name) != 0) return -1;
  return close(fd);
}

int main(int argc, char** argv) {
  int replace = 0;
  int unnamed = 0;
  for (int i = 3; i < argc; ++i) {
    replace |= strcmp(argv[i], "--replace") == 0;
    unnamed |= strcmp(argv[i], "--unnamed") == 0;
  }
  if (argc < 3 || argc != 3 + replace + unnamed) {
    fprintf(stderr, "usage: floor ID PASSWORD [--replace] [--unnamed] < ANSWERS\n");
    return 2;
  }
  size_t size = 0;
  char* answers = readInput(&size);
  if (answers == NULL) {
    perror("standard input");
    return 1;
  }
  const char* id = argv[1];
  const char* password = argv[2];
  char* field[kAnswersPerPass];
  int filled = 0;
  char* start = answers;
  for (char* end = answers; end < answers + size; ++end) {
    if (*end != '\r') continue;
    *end = '\0';
    field[filled++] = start;
    start = end + 1;
    if (filled < kAnswersPerPass) continue;
    filled = 0;
    char name[32];
    char script[1024];
    snprintf(name, sizeof name, "%04X%04X.SCR", atoi(field[0]), atoi(field[1]));
    const int length = snprintf(script, sizeof script,
                                "@~~\r\nD\r\n|TERMINAL=|D1\r\n|@|~C D/%s/%s,%s\r\n"
                                "|PASSWORD = |%s\r\n|CONNECTED\r\n|~ATZ\r\n|OK\r\n|\005\r\n"
                                "|*|D%s\r\n|DIALING...|\r\n|*|R\r\n|RETRIES|2\r\n|ANSWER TONE\r\n",
                                field[3], field[2], id, password, field[4]);
    char temporary[48];
    snprintf(temporary, sizeof temporary, ".%s.new", name);
    if (makeFile(name, temporary, replace, unnamed, script, length) != 0) {
      perror(name);
      return 1;
    }
  }
  free(answers);
  return 0;
}
