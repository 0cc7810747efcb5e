// The process: the record of what one run of textio owns (the machine it runs on, the text pool,
// the console, the channel table and the failure trap), and the process's life: its start, the
// handler or the untrapped path after a failure, and the common end where every end meets, which
// tells the caller how the run ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "textio/channels.h"
#include "textio/console.h"
#include "textio/failure.h"
#include "textio/text.h"

namespace textio {

// What a failure is routed to, and how the run is to end.
struct Trap {
  std::function<void()> failureHandler;
  bool handlingFailure = false;
  Failure handled;  // the failure the handler runs for
  platform::Outcome outcome = platform::Outcome::success;
  std::string cause;
};

// One run's state, from a clean start. The texts of the run give their room back to its pool, so
// the process outlives them.
struct Process {
  // The platform's faces go to the parts that use them; the machine is the hosts' unless given.
  explicit Process(platform::Platform& platform, platform::DosMachine machineOfRun = {})
      : host(platform), machine(machineOfRun), console(platform), channels(platform, machine) {}
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  platform::HostProcess& host;
  platform::DosMachine machine;
  TextPool pool;
  Console console;
  Channels channels;
  Trap trap;
};

void startProcess(Process& process);
void armFailureTrap(Process& process, std::function<void()> handler);
// The number of the failure that the handler runs for; 0 for a fatal failure.
uint8_t handledFailure(const Process& process);
// failureReason of the failure that the handler runs for.
std::string handledFailureReason(const Process& process);
// The run has failed: its end gives exit status 1 and writes the cause to standard error. Without
// it the end of the help screen is a success, as a break is.
void reportFailure(Process& process, std::string cause);
[[noreturn]] void endProgram(Process& process);
// The end shared by endProgram, the untrapped path, a break and a termination request.
[[noreturn]] void commonEnd(Process& process, EndCause cause);
// The last step of every end: the platform is told the outcome, and the run unwinds to
// runProcess, which returns the exit status (0 for a success, 1 otherwise).
[[noreturn]] void exitProcess(Process& process);

// Runs the process: startProcess, then program, which never returns; every failure is routed to
// the handler or the untrapped path. Returns the exit status.
int runProcess(Process& process, const std::function<void()>& program);

}  // namespace textio
