// Sequential text files reached through channel numbers 1 to 255: opening for input or output,
// writing a Text as one line through a 512-byte buffer, reading byte by byte up to the end of
// the data (the physical end or the first Ctrl-Z), and closing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "textio/text.h"

namespace textio {

void openChannel(TextArg modeText, int16_t channelNumber, TextArg fileName, int16_t recordLength);
// Opens a channel for input on a file named by the host's own path, not by a DOS name; what the
// reads leave of it is read before its close.
void openHostChannel(int16_t channelNumber, const std::string& hostPath);
void writeTextLine(int16_t channelNumber, TextArg text);
void selectInputChannel(int16_t channelNumber);
// The next byte of the selected input channel; empty at the end of the data.
std::optional<uint8_t> readChannelByte();
void unreadChannelByte();
void closeChannels(std::initializer_list<int16_t> numbers);
void closeAllChannels();
// Ends any selection of a channel for input or output (after a failure).
void deselectChannels();
// Forgets every channel without closing its handle: what a run cut short by a test left behind.
// A run that ends has closed them all.
void discardChannels();
// Number of channels open now.
int openChannelCount();

}  // namespace textio
