#include "textio/channels.h"

#include <algorithm>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "textio/console.h"
#include "textio/dos_files.h"
#include "textio/failure.h"

namespace textio {
namespace {

struct ModeLetter {
  char letter;
  ChannelMode mode;
};
constexpr ModeLetter kModeLetters[] = {
    {'I', ChannelMode::input},  {'O', ChannelMode::output}, {'A', ChannelMode::append},
    {'R', ChannelMode::random}, {'B', ChannelMode::binary},
};

constexpr int16_t kDefaultRecordLength = -1;
constexpr uint16_t kDefaultBufferSize = 512;
constexpr uint8_t kCtrlZ = 26;

Channel* findChannel(Channels& channels, int16_t number) {
  for (const auto& channel : channels.open) {
    if (channel->number == number) return channel.get();
  }
  return nullptr;
}

// Closes the channel's handle and releases its record, which is kept as the spare; the status of
// the close.
platform::DosStatus releaseChannel(Channels& channels, Channel& channel) {
  const platform::DosStatus closed = channels.files.closeFile(channel.handle);
  if (channels.input == &channel) channels.input = nullptr;
  const auto entry = std::find_if(channels.open.begin(), channels.open.end(),
                                  [&](const auto& open) { return open.get() == &channel; });
  if (entry != channels.open.end()) {
    channels.spare = std::move(*entry);
    channels.open.erase(entry);
  }
  return closed;
}

// A record for a new channel: the spare as new, its buffer kept, or else a new one.
std::unique_ptr<Channel> newChannelRecord(Channels& channels) {
  if (!channels.spare) return std::make_unique<Channel>();
  std::unique_ptr<Channel> channel = std::move(channels.spare);
  std::vector<uint8_t> buffer = std::move(channel->buffer);
  *channel = Channel();
  channel->buffer = std::move(buffer);
  return channel;
}

// A termination request, which ends any wait on the file, ends the run; the channel goes first,
// so that the end does not wait on it again.
void endIfTerminated(Channels& channels, Channel& channel) {
  if (!channels.host.terminationRequested()) return;
  static_cast<void>(releaseChannel(channels, channel));  // the end matters more than the close
  endIfTerminationRequested(channels.host);
}

// A failed flush loses the waiting bytes, the cut's failure too: written later over the old
// content, they would leave a file that is neither the old one nor the beginning of the new.
void flush(Channels& channels, Channel& channel) {
  const uint16_t count = channel.position;
  channel.position = 0;
  if (channel.truncatePending) {
    channel.truncatePending = false;
    const auto cut = channels.files.writeFile(channel.handle, {});
    endIfTerminated(channels, channel);
    if (!cut.status.done())
      raiseDosFailure(channels.files, channels.machine, cut.status, channel.isDevice);
  }
  if (count == 0) return;
  const auto written =
      channels.files.writeFile(channel.handle, std::span(channel.buffer.data(), count));
  endIfTerminated(channels, channel);
  if (!written.status.done())
    raiseDosFailure(channels.files, channels.machine, written.status, channel.isDevice);
  if (written.value < count) {
    const bool isDevice = channel.isDevice;
    static_cast<void>(releaseChannel(channels, channel));  // the short write is the failure
    raiseFailure(isDevice ? kDeviceIoError : kDiskFull);
  }
}

// The bytes go into the buffer as they fit; a full buffer is flushed when the next byte comes.
void putBytes(Channels& channels, Channel& channel, std::string_view bytes) {
  while (!bytes.empty()) {
    if (channel.position == channel.bufferSize) flush(channels, channel);
    const size_t taken = std::min<size_t>(bytes.size(), channel.bufferSize - channel.position);
    std::copy_n(bytes.data(), taken, channel.buffer.data() + channel.position);
    channel.position = static_cast<uint16_t>(channel.position + taken);
    bytes.remove_prefix(taken);
  }
}

// What is left of a file named by its host path is read, so that a program writing it into a
// pipe is not cut short; its errors are of no concern.
void readToEnd(Channels& channels, Channel& channel) {
  for (;;) {
    const auto read = channels.files.readFile(channel.handle,
                                              std::span(channel.buffer.data(), channel.bufferSize));
    endIfTerminated(channels, channel);
    if (!read.status.done() || read.value == 0) return;
  }
}

// A failure of the closing is raised only once the handle is closed and the record released.
void closeChannel(Channels& channels, Channel& channel) {
  const uint8_t number = channel.number;
  const bool isDevice = channel.isDevice;
  if (channel.hostPath) readToEnd(channels, channel);
  if (channel.mode == ChannelMode::output) {
    try {
      flush(channels, channel);
    } catch (const Failure&) {
      // A short write released the channel already; else the write's failure is the one raised.
      if (Channel* left = findChannel(channels, number))
        static_cast<void>(releaseChannel(channels, *left));
      throw;
    }
  }
  const platform::DosStatus closed = releaseChannel(channels, channel);
  // A file that a termination request kept from its name is not reported as written.
  endIfTerminationRequested(channels.host);
  if (!closed.done()) raiseDosFailure(channels.files, channels.machine, closed, isDevice);
}

// Opens the file for the mode and enters the channel in the table.
void addChannel(Channels& channels, int16_t channelNumber, ChannelMode mode, std::string path,
                int16_t recordLength, bool hostPath) {
  if (channelNumber < 1 || channelNumber > 255) raiseFailure(kBadFileNameOrNumber);
  if (findChannel(channels, channelNumber) != nullptr) raiseFailure(kFileAlreadyOpen);

  if (recordLength == 0 || recordLength < kDefaultRecordLength) raiseFailure(kIllegalFunctionCall);
  const uint16_t bufferSize = recordLength == kDefaultRecordLength
                                  ? kDefaultBufferSize
                                  : static_cast<uint16_t>(recordLength);

  // Held here until the channel is open: a failure on the way releases it.
  std::unique_ptr<Channel> channel;
  try {
    channel = newChannelRecord(channels);
    channel->buffer.resize(bufferSize);
    channel->path = std::move(path);
  } catch (const std::bad_alloc&) {
    raiseFailure(kOutOfMemory);
  }
  channel->number = static_cast<uint8_t>(channelNumber);
  channel->bufferSize = bufferSize;

  if (mode == ChannelMode::output || mode == ChannelMode::append) {
    for (const auto& open : channels.open) {
      if (!open->isDevice && open->path == channel->path) raiseFailure(kFileAlreadyOpen);
    }
  }

  // Append, Random and Binary pass the checks above, but the system never uses them and the
  // platform offers no way to position a file, so they open nothing.
  if (mode == ChannelMode::input) {
    channel->handle = hostPath ? openHostForInput(channels.files, channels.machine, channel->path)
                               : openForInput(channels.files, channels.machine, channel->path);
    channel->hostPath = hostPath;
  } else if (mode == ChannelMode::output) {
    channel->handle = openForOutput(channels.files, channels.machine, channel->path);
  } else {
    raiseFailure(kBadFileMode);
  }
  channel->hasData = true;

  // A failure from here on leaves the handle open; the end of the run closes every handle.
  const auto information = channels.files.deviceInformation(channel->handle);
  if (!information.status.done())
    raiseDosFailure(channels.files, channels.machine, information.status, false);
  if (information.value.isDevice) {
    channel->isDevice = true;
    if (!channels.files.setRawMode(channel->handle).done()) {
      raiseCallFailure(kDeviceIoError, channels.files.failureReason());
    }
    channel->bufferSize = 1;
  }

  channel->mode = mode;
  channel->truncatePending = mode == ChannelMode::output && !channel->isDevice;
  channels.open.push_back(std::move(channel));
}

}  // namespace

void openChannel(Channels& channels, TextArg modeText, int16_t channelNumber, TextArg fileName,
                 int16_t recordLength) {
  if (modeText.bytes().empty()) raiseFailure(kBadFileMode);
  const char letter = foldToUpper(modeText.bytes()[0]);
  const auto modeLetter =
      std::find_if(std::begin(kModeLetters), std::end(kModeLetters),
                   [&](const ModeLetter& entry) { return entry.letter == letter; });
  if (modeLetter == std::end(kModeLetters)) raiseFailure(kBadFileMode);
  const ChannelMode mode = modeLetter->mode;
  modeText.consume();

  if (fileName.bytes().empty()) raiseFailure(kBadFileNameOrNumber);
  // The system never names a device (KYBD: and the others), so it has no device to open.
  if (isDeviceName(fileName.bytes())) raiseFailure(kDeviceUnavailable);
  std::string path = resolveFileName(channels.files, channels.machine, fileName.bytes());
  fileName.consume();
  addChannel(channels, channelNumber, mode, std::move(path), recordLength, false);
}

void openHostChannel(Channels& channels, int16_t channelNumber, const std::string& hostPath) {
  addChannel(channels, channelNumber, ChannelMode::input, hostPath, kDefaultRecordLength, true);
}

void writeTextLine(Channels& channels, int16_t channelNumber, TextArg text) {
  Channel* channel = findChannel(channels, channelNumber);
  if (channel == nullptr) raiseFailure(kBadFileNameOrNumber);
  if (channel->mode == ChannelMode::input) raiseFailure(kBadFileMode);
  putBytes(channels, *channel, text.bytes());
  putBytes(channels, *channel, "\r\n");
  text.consume();
}

std::string channelFileName(Channels& channels, int16_t channelNumber) {
  Channel* channel = findChannel(channels, channelNumber);
  if (channel == nullptr) raiseFailure(kBadFileNameOrNumber);
  std::string name = channels.files.hostName(channel->handle);
  if (name.empty()) name = channel->path.substr(channel->path.find_last_of("\\/:") + 1);
  return name;
}

void selectInputChannel(Channels& channels, int16_t channelNumber) {
  Channel* channel = findChannel(channels, channelNumber);
  if (channel == nullptr) raiseFailure(kBadFileNameOrNumber);
  if (channel->mode == ChannelMode::output || channel->mode == ChannelMode::append) {
    raiseFailure(kInputPastEndOfFile);
  }
  if (channel->mode == ChannelMode::binary) raiseFailure(kBadFileMode);
  channels.input = channel;
}

std::optional<uint8_t> readChannelByte(Channels& channels) {
  if (channels.input == nullptr) raiseFailure(kBadFileNameOrNumber);
  Channel& channel = *channels.input;
  if (!channel.hasData) return std::nullopt;
  if (channel.position == channel.filled) {
    const auto read = channels.files.readFile(channel.handle,
                                              std::span(channel.buffer.data(), channel.bufferSize));
    endIfTerminated(channels, channel);
    if (!read.status.done())
      raiseDosFailure(channels.files, channels.machine, read.status, channel.isDevice);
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

void unreadChannelByte(Channels& channels) { --channels.input->position; }

void closeChannels(Channels& channels, std::initializer_list<int16_t> numbers) {
  for (const int16_t number : numbers) {
    if (Channel* channel = findChannel(channels, number)) closeChannel(channels, *channel);
  }
}

void closeAllChannels(Channels& channels) {
  while (!channels.open.empty()) closeChannel(channels, *channels.open.front());
}

void deselectChannels(Channels& channels) { channels.input = nullptr; }

}  // namespace textio
