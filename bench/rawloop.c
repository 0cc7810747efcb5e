/* The least a raw-mode console loop does for a keystroke: print a prompt, then echo each key
   as it comes, a backspace as "\b \b", until Ctrl-C. */
#include <termios.h>
#include <unistd.h>

int main(void) {
  struct termios saved, raw;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return 1;
  raw = saved;
  cfmakeraw(&raw);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  static const char kPrompt[] = "Enter net number: (Ctl-C to end) ";
  ssize_t written = write(STDOUT_FILENO, kPrompt, sizeof kPrompt - 1);
  char key;
  while (written >= 0 && read(STDIN_FILENO, &key, 1) == 1 && key != 3) {
    if (key == 127 || key == 8) {
      written = write(STDOUT_FILENO, "\b \b", 3);
    } else {
      written = write(STDOUT_FILENO, &key, 1);
    }
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return 0;
}
