#include <string>
#include <string_view>

#include "generator/generator.h"
#include "textio/channels.h"
#include "textio/failure.h"
#include "textio/field_entry.h"

namespace generator {
namespace {

// A name with one of these is the host's own path; on Windows a backslash is a slash too.
#ifdef _WIN32
constexpr const char* kHostPathSlashes = "/\\";
#else
constexpr const char* kHostPathSlashes = "/";
#endif

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// How to make the file that every editor can: the cause of a refused one ends with it.
constexpr std::string_view kHowToMakeIt = "printf 'ID\\r\\npassword\\r\\n' > config.qx";
// Enough of the start of the file to tell UTF-16 by its NULs.
constexpr size_t kBytesLookedForNuls = 16;

// What the start of the file tells of its form.
struct Form {
  bool utf16 =
      false;  // either byte order mark, or a NUL in every other byte and in none of the others
  bool byteOrderMark = false;   // UTF-8's, which an editor may put in front of the network id
  bool lineFeedsAlone = false;  // the first field ends in a line feed without a CR
};

bool nulInEveryOtherByte(std::string_view start) {
  start = start.substr(0, kBytesLookedForNuls);
  if (start.size() < 4) return false;
  for (const size_t nul : {size_t{0}, size_t{1}}) {
    bool alternates = true;
    for (size_t i = 0; i + 1 < start.size(); i += 2) {
      alternates = alternates && start[i + nul] == '\0' && start[i + 1 - nul] != '\0';
    }
    if (alternates) return true;
  }
  return false;
}

// The form of the file by its first bytes, as far as its first read brought them; they stay
// unread.
Form formOfStart(textio::Channels& channels) {
  textio::selectInputChannel(channels, 2);
  Form form;
  if (textio::readChannelByte(channels)) {
    textio::unreadChannelByte(channels);
    const textio::Channel& channel = *channels.input;
    const std::string_view start(
        reinterpret_cast<const char*>(channel.buffer.data()) + channel.position,
        channel.filled - channel.position);
    form.utf16 = start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF") ||
                 nulInEveryOtherByte(start);
    form.byteOrderMark = start.starts_with(kByteOrderMark);
    const size_t end = start.find_first_of(",\r\n");
    form.lineFeedsAlone = end != std::string_view::npos && start[end] == '\n';
  }
  textio::deselectChannels(channels);
  return form;
}

}  // namespace

// The network id and the password are the first two fields of config.qx.
void loadCredentials(Run& run) {
  textio::Process& process = run.process;
  const std::string& configName = run.settings.configName;
  run.progress.step = Step::readingNetworkId;
  if (configName.find_first_of(kHostPathSlashes) != std::string::npos) {
    textio::openHostChannel(process.channels, 2, configName);
  } else {
    textio::openChannel(process.channels, "i", 2, std::string_view(configName), -1);
  }
  // UTF-16 is refused, as its NULs would be dropped and its mark kept; UTF-8's mark is passed over.
  const Form form = formOfStart(process.channels);
  if (form.utf16) {
    textio::raiseCallFailure(
        textio::kBadFileMode,
        "UTF-16 text: save it as UTF-8, or make it with " + std::string(kHowToMakeIt));
  }
  if (form.byteOrderMark) {
    textio::selectInputChannel(process.channels, 2);
    for (size_t i = 0; i < kByteOrderMark.size(); ++i) textio::readChannelByte(process.channels);
    textio::deselectChannels(process.channels);
  }
  textio::storeText(process.pool, run.credentials.networkId, textio::readTextField(process, 2));
  run.progress.step = Step::readingPassword;
  try {
    textio::storeText(process.pool, run.credentials.networkPassword,
                      textio::readTextField(process, 2));
  } catch (const textio::Failure& failure) {
    // A line feed alone separates no fields: the id took both lines.
    if (failure.number != textio::kInputPastEndOfFile || !form.lineFeedsAlone) throw;
    textio::raiseCallFailure(failure.number, "its lines end in LF alone; end them with CR LF (" +
                                                 std::string(kHowToMakeIt) +
                                                 ") or put a comma between the fields");
  }
  textio::closeChannels(process.channels, {2});
}

}  // namespace generator
