#pragma once
// Reading and checking the header of a received article: the header ends at the first empty
// line, wherever it lies, up to kMaxHeaderBytes (a longer header counts as none); the required
// fields are From, Newsgroups and Subject.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/store/articleheader.h"

namespace bvk {

constexpr const char* kNoHeaderError = "No header found";
constexpr const char* kMissingFromError = "Required header field 'From:' is missing";
constexpr const char* kMissingNewsgroupsError = "Required header field 'Newsgroups:' is missing";
constexpr const char* kMissingSubjectError = "Required header field 'Subject' is missing";
constexpr const char* kMessageIdTooLongError = "Message-ID too long";
constexpr const char* kMalformedMessageIdError =
    "Malformed Message-ID; it must be <left@right>, without blanks";
constexpr const char* kMissingMessageIdError = "Required header field 'Message-ID:' is missing";
constexpr const char* kRepeatedMessageIdError = "More than one Message-ID header field";
constexpr const char* kRepeatedNewsgroupsError = "More than one Newsgroups header field";
constexpr const char* kNewsgroupsTooLongError = "Newsgroups header field too long (over 1023 bytes)";
constexpr const char* kOfferedIdMismatchError = "Message-ID differs from the one offered";
constexpr const char* kDuplicateIdError = "Message-ID already exists";
constexpr const char* kCannotSaveError = "Cannot save article";
constexpr const char* kBareLineFeedError = "Header lines end in LF alone; they must end in CR LF";
constexpr const char* kIdInFlightError =
    "Message-ID is being stored by another connection; try again later";
// The record fields count an article's bytes in 32 bits; the header the store completes (Path,
// Xref, Date, Message-ID, posting host) must fit in what is left.
constexpr int64_t kMaxArticleBytes = 2147483647 - 65536;
constexpr const char* kArticleTooLargeError = "Article too large (over 2147418111 bytes)";
constexpr const char* kCannotSaveNoNewsgroupsError =
    "Cannot save article; Required header field 'Newsgroups:' is missing";

// The header part of an article text (before the empty line, or all of a text without one).
// hasEmptyLine tells whether the text holds the empty line. False for an empty text and for one
// whose header runs past kMaxHeaderBytes.
bool SplitReceivedHeader(std::string_view text, std::string_view& headerPart, bool& hasEmptyLine);

// Reads the header part of an article file from its start (the descriptor's position is kept).
bool ReadReceivedHeader(int fd, std::string& headerPart, bool& hasEmptyLine);

// Reads the whole article file from its start (the descriptor's position is kept); false at a
// read error. `size` is what the file is expected to hold.
bool ReadWholeArticle(int fd, size_t size, std::string& text);

// Fills From, To, Date, Newsgroups, Subject, Message-ID (without angle brackets), Path and
// NNTP-Posting-Host from the header's fields, each unfolded and cut to its field; of a field given
// twice, the first. Xref is not taken over.
void ParseReceivedHeader(std::string_view headerPart, HeaderRecord& header);

// The value of each field `name` (without its colon) of the header, unfolded and without the
// blanks and tabs around it.
std::vector<std::string> HeaderFieldValues(std::string_view headerPart, std::string_view name);

// Why the header's Newsgroups cannot be filed as readers see it: given twice, or longer than its
// field, which would cut a name; empty when it can (or there is none).
std::string CheckNewsgroupsField(std::string_view headerPart);

// The longest Message-ID the index and article records hold.
constexpr size_t kMaxMessageIdLength = 127;

// The value of each Message-ID field of the header, unfolded (its continuation lines joined)
// and without the blanks and tabs around it.
std::vector<std::string> MessageIdFields(std::string_view headerPart);

// Whether a Message-ID value names no id: empty, or "<>". Such an article gets an id made by
// the store, as one without the field.
bool IsEmptyMessageIdValue(std::string_view value);

// The id of an article's header, for the store: `id` is the text between the angle brackets,
// or empty when the header has none (no field, an empty value or "<>"). An id is
// "<" left "@" right ">" (RFC 5536), both parts not empty, of printable US-ASCII other than
// "<" and ">" (no blank, tab, control or 8-bit byte), at most kMaxMessageIdLength between the
// brackets. Empty result for a usable header, else the reason it is refused: a malformed id,
// one too long, or two Message-ID fields.
std::string CheckMessageId(std::string_view headerPart, std::string& id);

// Whether a line of the text ends in LF without CR before it. An article written with such
// lines has no header lines to read, which is the reason to give rather than a missing field.
bool HasBareLineFeed(std::string_view text);

// The first missing required field, in the order From, Newsgroups, Subject; empty when none.
std::string CheckRequiredHeaders(const HeaderRecord& header);

}  // namespace bvk
