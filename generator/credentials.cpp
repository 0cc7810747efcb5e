#include "generator/generator.h"
#include "textio/channels.h"
#include "textio/field_entry.h"

namespace generator {

// The network id and the password are the first two fields of config.qx.
void loadCredentials() {
  progress.step = Step::readingNetworkId;
  if (settings.configName.find('/') != std::string::npos) {
    textio::openHostChannel(2, settings.configName);
  } else {
    textio::openChannel("i", 2, std::string_view(settings.configName), -1);
  }
  textio::storeText(credentials.networkId, textio::readTextField(2));
  progress.step = Step::readingPassword;
  textio::storeText(credentials.networkPassword, textio::readTextField(2));
  textio::closeChannels({2});
}

}  // namespace generator
