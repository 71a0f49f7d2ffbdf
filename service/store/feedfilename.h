#pragma once
// Names of a feed's working files in NewsPath ("<feed>.idx", "<feed>.snt"). A feed name is
// free text for import feeds, so "/", "\" and control characters become "_": the name always
// stays one plain file name. Host names and addresses (IPv6 ":" included) are unchanged.
#include <string>
#include <string_view>

namespace bvk {

std::string FeedFileName(std::string_view feedName, std::string_view suffix);

}  // namespace bvk
