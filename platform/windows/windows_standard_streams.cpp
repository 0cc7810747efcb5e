/*
 * Wraps the process's standard input and output, with a read-ahead block for the one and a
 * collecting buffer for the other. Both go to the host late: a block is read only when the last
 * one is used up, and output leaves when the buffer is full, before a host read, at a close or on
 * request. Errors of output are therefore kept until close. The reading side works with the
 * signals, so that a termination request can end a read that waits.
 */
#include "platform/windows/windows_standard_streams.h"

#include <algorithm>

#include "platform/contract.h"
#include "platform/conventions.h"
#include "platform/windows/windows_errors.h"

namespace platform {
namespace {

std::optional<OpenHandle> standardHandle(DWORD which, Streams streams) {
  const HANDLE host = GetStdHandle(which);
  // Null means the process has no such handle; either value leaves the stream closed.
  if (host == nullptr || host == INVALID_HANDLE_VALUE) return std::nullopt;
  switch (GetFileType(host)) {
    case FILE_TYPE_CHAR:
      // With plain streams even a real console counts as a device, which keeps the terminal from
      // using it.
      return OpenHandle{host, streams == Streams::console && isConsoleHandle(host)
                                  ? OpenHandle::Kind::console
                                  : OpenHandle::Kind::device};
    case FILE_TYPE_DISK:
      return OpenHandle{host, OpenHandle::Kind::file};
    case FILE_TYPE_PIPE:
      return OpenHandle{host, OpenHandle::Kind::pipe};
    default:
      return OpenHandle{host, OpenHandle::Kind::device};
  }
}

// Writes everything out; the error of a write that failed, or ERROR_SUCCESS.
DWORD writeOut(HANDLE handle, std::string& bytes) {
  size_t done = 0;
  DWORD error = ERROR_SUCCESS;
  while (handle != nullptr && done < bytes.size()) {
    DWORD written = 0;
    // If each write is taken whole, 100000 bytes go out as 65536 and 34464.
    const auto count = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 65536));
    if (!WriteFile(handle, bytes.data() + done, count, &written, nullptr)) {
      error = GetLastError();
      break;
    }
    // A write that succeeds with no bytes would otherwise repeat forever.
    if (written == 0) {
      error = ERROR_WRITE_FAULT;
      break;
    }
    done += written;
  }
  // The bytes are dropped after a failure too, and when there is no handle, so no later flush
  // sends them again.
  bytes.clear();
  return error;
}

}  // namespace

WindowsStandardStreams::WindowsStandardStreams(Streams streams) : text_(streams == Streams::plain) {
  if (streams == Streams::none) return;
  standard_[kStandardInput] = standardHandle(STD_INPUT_HANDLE, streams);
  standard_[kStandardOutput] = standardHandle(STD_OUTPUT_HANDLE, streams);
}

WindowsStandardStreams::~WindowsStandardStreams() {
  giveBackUnreadInput();
  flush();
}

const OpenHandle* WindowsStandardStreams::find(Handle handle) const {
  return handle < standard_.size() && standard_[handle] ? &*standard_[handle] : nullptr;
}

bool WindowsStandardStreams::isConsole(Handle handle) const {
  const OpenHandle* const open = find(handle);
  return open != nullptr && open->kind == OpenHandle::Kind::console;
}

DWORD WindowsStandardStreams::close(Handle handle) {
  // The flush finds its handle through standard_, so it has to come before the reset.
  if (handle == kStandardOutput) flush();
  if (handle < standard_.size()) standard_[handle].reset();
  return handle == kStandardOutput ? outputError_ : ERROR_SUCCESS;
}

HostTransfer WindowsStandardStreams::read(std::span<uint8_t> buffer, WindowsSignals& signals) {
  const OpenHandle* const standardInput = find(kStandardInput);
  expects(standardInput != nullptr);
  // Bytes left over are returned without a new host read: with 96 left, a request for 200 gets 96.
  if (input_.position == input_.filled) {
    input_.filled = input_.position = 0;
    flush();
    // A termination request cancels the read, whether it comes before the read or during it.
    signals.startCancellableRead();
    DWORD read = 0;
    // The read is announced before the request is checked, so a request coming in between still
    // finds a read to cancel.
    const bool done = !signals.terminationRequested() &&
                      ReadFile(standardInput->host, input_.bytes.data(),
                               static_cast<DWORD>(input_.bytes.size()), &read, nullptr);
    const DWORD error = done ? ERROR_SUCCESS : GetLastError();
    signals.endCancellableRead();
    if (signals.terminationRequested()) return {};
    // A broken pipe means the writer has closed its end: nothing was read, and the program gets a
    // count of 0.
    if (!done && error != kWinBrokenPipe) return {error};
    input_.filled = read;
  }
  const size_t taken = std::min(buffer.size(), input_.filled - input_.position);
  std::copy_n(input_.bytes.data() + input_.position, taken, buffer.data());
  input_.position += taken;
  return {ERROR_SUCCESS, static_cast<uint16_t>(taken)};
}

void WindowsStandardStreams::giveBackUnreadInput() {
  const OpenHandle* const standardInput = find(kStandardInput);
  // With 4096 bytes read and 100 taken, the file goes back by 3996. Pipes and devices cannot go
  // back.
  const auto unread = static_cast<LONGLONG>(input_.filled - input_.position);
  if (standardInput != nullptr && standardInput->kind == OpenHandle::Kind::file && unread > 0) {
    LARGE_INTEGER back{};
    back.QuadPart = -unread;
    SetFilePointerEx(standardInput->host, back, nullptr, FILE_CURRENT);
  }
  // Emptied, so that a second call, as from the destructor, moves nothing.
  input_.filled = input_.position = 0;
}

void WindowsStandardStreams::write(std::span<const uint8_t> bytes) {
  for (const uint8_t byte : bytes) {
    if (text_ && byte == '\n') output_ += '\r';
    output_ += static_cast<char>(byte);
  }
  // Checked after the whole run, so the buffer may grow past the limit first.
  if (output_.size() >= kBurstLimit) flush();
}

void WindowsStandardStreams::writeCharacter(uint8_t character) {
  output_.push_back(static_cast<char>(character));
  if (isConsole(kStandardOutput) || output_.size() >= kBurstLimit) flush();
}

void WindowsStandardStreams::flush() {
  const OpenHandle* const standardOutput = find(kStandardOutput);
  const DWORD error = writeOut(standardOutput != nullptr ? standardOutput->host : nullptr, output_);
  // Only the first error is kept; later ones do not replace it.
  if (outputError_ == ERROR_SUCCESS) outputError_ = error;
}

}  // namespace platform
