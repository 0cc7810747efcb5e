#include "generator/generator.h"
#include "textio/channels.h"
#include "textio/field_entry.h"

namespace generator {
namespace {

// A name with one of these is the host's own path; on Windows a backslash is a slash too.
#ifdef _WIN32
constexpr const char* kHostPathSlashes = "/\\";
#else
constexpr const char* kHostPathSlashes = "/";
#endif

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
  textio::storeText(process.pool, run.credentials.networkId, textio::readTextField(process, 2));
  run.progress.step = Step::readingPassword;
  textio::storeText(process.pool, run.credentials.networkPassword,
                    textio::readTextField(process, 2));
  textio::closeChannels(process.channels, {2});
}

}  // namespace generator
