#include "generator/generator.h"
#include "textio/channels.h"
#include "textio/field_entry.h"

namespace generator {

// The network id and the password are the first two fields of config.qx.
void loadCredentials() {
  textio::openChannel("i", 2, "config.qx", -1);
  textio::storeText(credentials.networkId, textio::readTextField(2));
  textio::storeText(credentials.networkPassword, textio::readTextField(2));
  textio::closeChannels({2});
}

}  // namespace generator
