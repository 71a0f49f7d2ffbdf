/*
 * Holds the support dialog's rules without its widgets: the field checks behind Show and Send, the
 * sections bit mask, and the recipient address taken from the registry.
 */
#include "applet/supportform.h"

#include "common/settings.h"
#include "platform/registry.h"

namespace bvk::applet {

bool LooksLikeAddress(std::string_view text) {
  return text.size() > 5 && text.find('@') != std::string_view::npos;
}

bool CanSendSupport(std::string_view sender, std::string_view recipient, std::string_view server,
                    std::string_view problem) {
  return !server.empty() && LooksLikeAddress(sender) && LooksLikeAddress(recipient) && !problem.empty();
}

uint32_t SupportSections(bool system, bool configuration, bool users, bool logs, bool send) {
  return (system ? 0x1u : 0) | (configuration ? 0x2u : 0) | (users ? 0x4u : 0) | (logs ? 0x8u : 0) |
         (send ? 0x40u : 0);
}

std::string SupportRecipient() {
  RegistryKey key;
  std::string address;
  // An empty stored value counts as absent.
  if (key.Open(Hive::kLocalMachine, kParametersKey) && key.QueryString("SupportAddress", address) && !address.empty())
    return address;
  return kDefaultSupportAddress;
}

}  // namespace bvk::applet
