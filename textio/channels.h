// Sequential text files reached through channel numbers 1 to 255: opening for input or output,
// writing a Text as one line through a 512-byte buffer, reading byte by byte up to the end of
// the data (the physical end or the first Ctrl-Z), and closing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "textio/text.h"

namespace textio {

enum class ChannelMode : uint8_t { input, output, append, random, binary };

struct Channel {
  uint8_t number = 0;
  ChannelMode mode = ChannelMode::input;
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

// The channel table of a run. A run that ends has closed every channel.
struct Channels {
  // Holds the faces of the platform that it uses.
  Channels(platform::Platform& platform, const platform::DosMachine& machineOfRun)
      : files(platform), host(platform), machine(machineOfRun) {}

  platform::Files& files;
  platform::HostProcess& host;                 // for the termination requests that end its waits
  const platform::DosMachine& machine;         // whose DOS its files' errors are those of
  std::vector<std::unique_ptr<Channel>> open;  // in the order they were opened
  Channel* input = nullptr;                    // the source of the field entry in progress
  // The record of the channel closed last, with its buffer, for the next opening to take.
  std::unique_ptr<Channel> spare;
};

void openChannel(Channels& channels, TextArg modeText, int16_t channelNumber, TextArg fileName,
                 int16_t recordLength);
// Opens a channel for input on a file named by the host's own path, not by a DOS name; what the
// reads leave of it is read before its close.
void openHostChannel(Channels& channels, int16_t channelNumber, const std::string& hostPath);
void writeTextLine(Channels& channels, int16_t channelNumber, TextArg text);
// The last part of the name of the channel's file as the host spells it: the file really
// written, whose name may differ from the one asked for in case.
std::string channelFileName(Channels& channels, int16_t channelNumber);
void selectInputChannel(Channels& channels, int16_t channelNumber);
// The next byte of the selected input channel; empty at the end of the data.
std::optional<uint8_t> readChannelByte(Channels& channels);
void unreadChannelByte(Channels& channels);
void closeChannels(Channels& channels, std::initializer_list<int16_t> numbers);
void closeAllChannels(Channels& channels);
// Ends any selection of a channel for input or output (after a failure).
void deselectChannels(Channels& channels);

}  // namespace textio
