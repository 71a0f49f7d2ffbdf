#pragma once
// The parsed header of a received article's text, completed as the store pipeline completes it
// before it hands the header on to the group stores.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "service/store/headercheck.h"

namespace bvk {

inline HeaderRecord ReceivedHeader(const std::string& text) {
  HeaderRecord header;
  std::string_view headerPart;
  bool hasEmptyLine = false;
  EXPECT_TRUE(SplitReceivedHeader(text, headerPart, hasEmptyLine));
  ParseReceivedHeader(headerPart, header);
  header.Path = header.Xref = header.NntpPostingHost = "h";
  header.Date = "d";
  return header;
}

}  // namespace bvk
