/* The least a C console program does at start: make a prompt, print it and read an answer. */
#include <stdio.h>

int main(void) {
  char prompt[64];
  snprintf(prompt, sizeof prompt, "Enter %s number: (Ctl-C to end) ", "net");
  fputs(prompt, stdout);
  fflush(stdout);
  getchar();
  return 0;
}
