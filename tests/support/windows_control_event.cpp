// Delivers a console control event to one process as the console does: a thread started in
// that process at the system's control routine, with the event as its argument. Waits for the
// routine to return (the handlers have run) or the process to end.
//   velmora_control_event PROCESS-ID EVENT   (0 Ctrl-C, 1 Ctrl-Break, 2 close, 5 logoff,
//                                            6 shutdown)
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: velmora_control_event PROCESS-ID EVENT\n", stderr);
    return 2;
  }
  const auto id = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
  const auto event = static_cast<uintptr_t>(std::strtoul(argv[2], nullptr, 10));
  // The routine lies at the same address in every process of the session.
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
  const HANDLE process =
      OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                      PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE,
                  FALSE, id);
  if (routine == nullptr || process == nullptr) {
    std::fprintf(stderr, "velmora_control_event: cannot reach process %lu\n", id);
    return 1;
  }
  const HANDLE thread =
      CreateRemoteThread(process, nullptr, 0, routine, reinterpret_cast<void*>(event), 0, nullptr);
  if (thread == nullptr) {
    std::fprintf(stderr, "velmora_control_event: no thread started: error %lu\n", GetLastError());
    return 1;
  }
  const HANDLE ends[] = {thread, process};
  WaitForMultipleObjects(2, ends, FALSE, 10000);
  return 0;
}
