#pragma once
// The support message's rules apart from its dialog: when Show and Send may be pressed, the
// report sections of the check boxes, and where the support address comes from.
#include <cstdint>
#include <string>
#include <string_view>

namespace bvk::applet {

// An address looks like one with more than 5 characters and an at sign.
bool LooksLikeAddress(std::string_view text);
bool CanSendSupport(std::string_view sender, std::string_view recipient, std::string_view server,
                    std::string_view problem);
// 0x1 system, 0x2 configuration, 0x4 users and groups, 0x8 logs; 0x40 is added for Send.
uint32_t SupportSections(bool system, bool configuration, bool users, bool logs, bool send);

constexpr const char* kDefaultSupportAddress = "support@veldra.example";
// The value SupportAddress of the service's key, else the default.
std::string SupportRecipient();

}  // namespace bvk::applet
