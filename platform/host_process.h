// The process's life on its host: its end, the interrupt vectors it takes over, a request from
// outside to end it, Ctrl-Break checking, and the messages of its own on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A message of the program's own on standard error: UTF-8 text whose lines end in "\n", written
// as the host's consoles and files take it.
void writeMessage(std::string_view text);

// How a run ends for its caller.
enum class Outcome : uint8_t {
  success,     // exit status 0
  failure,     // exit status 1, with a cause on standard error
  terminated,  // a termination request ended it: the process ends as that request asks
};

class HostProcess {
 public:
  virtual ~HostProcess() = default;

  // The end (DOS 4Ch; interrupt 20h under DOS 1), the last call of every run, once the console
  // is given back: the input is given back, the cause of a failure goes to standard error (an
  // empty one: nothing, its faults were named already), and a terminated run ends here as the
  // termination request asks; any other ends with the outcome's status once the run has
  // unwound.
  virtual void endProcess(Outcome outcome, std::string_view cause) = 0;
  // Interrupt vectors (DOS 25h, 35h): the fault, critical-error, keyboard and timer vectors
  // taken over at start and given back at the end.
  virtual void takeOverInterrupts() = 0;
  virtual void restoreInterrupts() = 0;
  // A request from outside to end the run (on Linux a termination signal) has arrived.
  virtual bool terminationRequested() = 0;

  // Ctrl-Break checking (DOS 3300h, 3301h).
  virtual bool breakChecking() = 0;
  virtual void setBreakChecking(bool on) = 0;
};

}  // namespace platform
