#include "textio/channels.h"

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textio/console.h"
#include "textio/dos_files.h"
#include "textio/failure.h"
#include "textio/os.h"

namespace textio {
namespace {

enum class Mode : uint8_t { input, output, append, random, binary };

struct ModeLetter {
  char letter;
  Mode mode;
};
constexpr ModeLetter kModeLetters[] = {
    {'I', Mode::input},  {'O', Mode::output}, {'A', Mode::append},
    {'R', Mode::random}, {'B', Mode::binary},
};

constexpr int16_t kDefaultRecordLength = -1;
constexpr uint16_t kDefaultBufferSize = 512;
constexpr uint8_t kCtrlZ = 26;

struct Channel {
  uint8_t number = 0;
  Mode mode = Mode::input;
  platform::Handle handle = 0;
  bool isDevice = false;
  bool hasData = false;
  bool truncatePending = false;
  std::vector<uint8_t> buffer;
  uint16_t bufferSize = 0;
  uint16_t filled = 0;
  uint16_t position = 0;
  std::string path;
  bool hostPath = false;  // named by the host's own path: read to its end before the close
};

// The open channels, in the order they were opened.
std::vector<std::unique_ptr<Channel>> channelTable;
Channel* inputChannel = nullptr;  // the source of the field entry in progress

Channel* findChannel(int16_t number) {
  for (const auto& channel : channelTable) {
    if (channel->number == number) return channel.get();
  }
  return nullptr;
}

// Closes the channel's handle and releases its record; the status of the close.
platform::DosStatus releaseChannel(Channel& channel) {
  const platform::DosStatus closed = os().closeFile(channel.handle);
  if (inputChannel == &channel) inputChannel = nullptr;
  std::erase_if(channelTable, [&](const auto& open) { return open.get() == &channel; });
  return closed;
}

// A termination request, which ends any wait on the file, ends the run; the channel goes first,
// so that the end does not wait on it again.
void endIfTerminated(Channel& channel) {
  if (!os().terminationRequested()) return;
  static_cast<void>(releaseChannel(channel));  // the end matters more than the close
  endIfTerminationRequested();
}

// A failed flush loses the waiting bytes, the cut's failure too: written later over the old
// content, they would leave a file that is neither the old one nor the beginning of the new.
void flush(Channel& channel) {
  const uint16_t count = channel.position;
  channel.position = 0;
  if (channel.truncatePending) {
    channel.truncatePending = false;
    const auto cut = os().writeFile(channel.handle, {});
    endIfTerminated(channel);
    if (!cut.status.done()) raiseDosFailure(cut.status, channel.isDevice);
  }
  if (count == 0) return;
  const auto written = os().writeFile(channel.handle, std::span(channel.buffer.data(), count));
  endIfTerminated(channel);
  if (!written.status.done()) raiseDosFailure(written.status, channel.isDevice);
  if (written.value < count) {
    const bool isDevice = channel.isDevice;
    static_cast<void>(releaseChannel(channel));  // the short write is the failure
    raiseFailure(isDevice ? kDeviceIoError : kDiskFull);
  }
}

// The bytes go into the buffer as they fit; a full buffer is flushed when the next byte comes.
void putBytes(Channel& channel, std::string_view bytes) {
  while (!bytes.empty()) {
    if (channel.position == channel.bufferSize) flush(channel);
    const size_t taken = std::min<size_t>(bytes.size(), channel.bufferSize - channel.position);
    std::copy_n(bytes.data(), taken, channel.buffer.data() + channel.position);
    channel.position = static_cast<uint16_t>(channel.position + taken);
    bytes.remove_prefix(taken);
  }
}

// What is left of a file named by its host path is read, so that a program writing it into a
// pipe is not cut short; its errors are of no concern.
void readToEnd(Channel& channel) {
  for (;;) {
    const auto read =
        os().readFile(channel.handle, std::span(channel.buffer.data(), channel.bufferSize));
    endIfTerminated(channel);
    if (!read.status.done() || read.value == 0) return;
  }
}

// A failure of the closing is raised only once the handle is closed and the record released.
void closeChannel(Channel& channel) {
  const uint8_t number = channel.number;
  const bool isDevice = channel.isDevice;
  if (channel.hostPath) readToEnd(channel);
  if (channel.mode == Mode::output) {
    try {
      flush(channel);
    } catch (const Failure&) {
      // A short write released the channel already; else the write's failure is the one raised.
      if (Channel* left = findChannel(number)) static_cast<void>(releaseChannel(*left));
      throw;
    }
  }
  const platform::DosStatus closed = releaseChannel(channel);
  if (!closed.done()) raiseDosFailure(closed, isDevice);
}

// Opens the file for the mode and enters the channel in the table.
void addChannel(int16_t channelNumber, Mode mode, std::string path, int16_t recordLength,
                bool hostPath) {
  if (channelNumber < 1 || channelNumber > 255) raiseFailure(kBadFileNameOrNumber);
  if (findChannel(channelNumber) != nullptr) raiseFailure(kFileAlreadyOpen);

  if (recordLength == 0 || recordLength < kDefaultRecordLength) raiseFailure(kIllegalFunctionCall);
  const uint16_t bufferSize = recordLength == kDefaultRecordLength
                                  ? kDefaultBufferSize
                                  : static_cast<uint16_t>(recordLength);

  // Held here until the channel is open: a failure on the way releases it.
  std::unique_ptr<Channel> channel;
  try {
    channel = std::make_unique<Channel>();
    channel->buffer.resize(bufferSize);
    channel->path = std::move(path);
  } catch (const std::bad_alloc&) {
    raiseFailure(kOutOfMemory);
  }
  channel->number = static_cast<uint8_t>(channelNumber);
  channel->bufferSize = bufferSize;

  if (mode == Mode::output || mode == Mode::append) {
    for (const auto& open : channelTable) {
      if (!open->isDevice && open->path == channel->path) raiseFailure(kFileAlreadyOpen);
    }
  }

  // Append, Random and Binary pass the checks above, but the system never uses them and the
  // platform offers no way to position a file, so they open nothing.
  if (mode == Mode::input) {
    channel->handle = hostPath ? openHostForInput(channel->path) : openForInput(channel->path);
    channel->hostPath = hostPath;
  } else if (mode == Mode::output) {
    channel->handle = openForOutput(channel->path);
  } else {
    raiseFailure(kBadFileMode);
  }
  channel->hasData = true;

  // A failure from here on leaves the handle open; the end of the run closes every handle.
  const auto information = os().deviceInformation(channel->handle);
  if (!information.status.done()) raiseDosFailure(information.status, false);
  if (information.value.isDevice) {
    channel->isDevice = true;
    if (!os().setRawMode(channel->handle).done()) raiseFailure(kDeviceIoError);
    channel->bufferSize = 1;
  }

  channel->mode = mode;
  channel->truncatePending = mode == Mode::output && !channel->isDevice;
  channelTable.push_back(std::move(channel));
}

}  // namespace

void openChannel(TextArg modeText, int16_t channelNumber, TextArg fileName, int16_t recordLength) {
  if (modeText.bytes().empty()) raiseFailure(kBadFileMode);
  const char letter = foldToUpper(modeText.bytes()[0]);
  const auto modeLetter =
      std::find_if(std::begin(kModeLetters), std::end(kModeLetters),
                   [&](const ModeLetter& entry) { return entry.letter == letter; });
  if (modeLetter == std::end(kModeLetters)) raiseFailure(kBadFileMode);
  const Mode mode = modeLetter->mode;
  modeText.consume();

  if (fileName.bytes().empty()) raiseFailure(kBadFileNameOrNumber);
  // The system never names a device (KYBD: and the others), so it has no device to open.
  if (isDeviceName(fileName.bytes())) raiseFailure(kDeviceUnavailable);
  std::string path = resolveFileName(fileName.bytes());
  fileName.consume();
  addChannel(channelNumber, mode, std::move(path), recordLength, false);
}

void openHostChannel(int16_t channelNumber, const std::string& hostPath) {
  addChannel(channelNumber, Mode::input, hostPath, kDefaultRecordLength, true);
}

void writeTextLine(int16_t channelNumber, TextArg text) {
  Channel* channel = findChannel(channelNumber);
  if (channel == nullptr) raiseFailure(kBadFileNameOrNumber);
  if (channel->mode == Mode::input) raiseFailure(kBadFileMode);
  putBytes(*channel, text.bytes());
  putBytes(*channel, "\r\n");
  text.consume();
}

void selectInputChannel(int16_t channelNumber) {
  Channel* channel = findChannel(channelNumber);
  if (channel == nullptr) raiseFailure(kBadFileNameOrNumber);
  if (channel->mode == Mode::output || channel->mode == Mode::append) {
    raiseFailure(kInputPastEndOfFile);
  }
  if (channel->mode == Mode::binary) raiseFailure(kBadFileMode);
  inputChannel = channel;
}

std::optional<uint8_t> readChannelByte() {
  if (inputChannel == nullptr) raiseFailure(kBadFileNameOrNumber);
  Channel& channel = *inputChannel;
  if (!channel.hasData) return std::nullopt;
  if (channel.position == channel.filled) {
    const auto read =
        os().readFile(channel.handle, std::span(channel.buffer.data(), channel.bufferSize));
    endIfTerminated(channel);
    if (!read.status.done()) raiseDosFailure(read.status, channel.isDevice);
    if (read.value == 0) {
      channel.hasData = false;
      return std::nullopt;
    }
    channel.filled = read.value;
    channel.position = 0;
  }
  const uint8_t byte = channel.buffer[channel.position++];
  if (byte == kCtrlZ && !channel.isDevice) {
    // The end of a file's data: the Ctrl-Z stays unread and nothing after it is ever read.
    --channel.position;
    channel.hasData = false;
    return std::nullopt;
  }
  return byte;
}

void unreadChannelByte() { --inputChannel->position; }

void closeChannels(std::initializer_list<int16_t> numbers) {
  for (const int16_t number : numbers) {
    if (Channel* channel = findChannel(number)) closeChannel(*channel);
  }
}

void closeAllChannels() {
  while (!channelTable.empty()) closeChannel(*channelTable.front());
}

void deselectChannels() { inputChannel = nullptr; }

void discardChannels() {
  inputChannel = nullptr;
  channelTable.clear();
}

int openChannelCount() { return static_cast<int>(channelTable.size()); }

}  // namespace textio
