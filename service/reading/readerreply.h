#pragma once
// Pieces shared by the reader command handlers: argument taking, the access rule, the fixed
// error replies and the reply-plus-list-file form.
#include <string>
#include <string_view>

#include "service/engine/dispatcher.h"
#include "service/engine/session.h"

namespace bvk {

namespace reply {
constexpr const char* kSyntaxError = "501 Syntax error\r\n";
constexpr const char* kNoSuchGroup = "411 No such newsgroup\r\n";
constexpr const char* kNoGroupSelected = "412 No newsgroup has been selected\r\n";
constexpr const char* kNoCurrentArticle = "420 No current article has been selected\r\n";
constexpr const char* kNoNextArticle = "421 No next article is in the group\r\n";
constexpr const char* kNoPreviousArticle = "422 No previous article is in the group\r\n";
constexpr const char* kNoSuchNumber = "423 No such article number is in the group\r\n";
constexpr const char* kNoSuchArticle = "430 No such article found\r\n";
}  // namespace reply

// The text after the first `wordLength` characters, leading blanks skipped.
std::string_view ArgumentAfter(std::string_view text, size_t wordLength);

// The session's newsgroup access list admits the group (no list: every group).
bool GroupAdmitted(const Session& session, std::string_view group);

// "500 General failure on server (<code>)\r\n", refused.
Answer GeneralFailure(int errorCode);

// Numbers read as C's atol does: leading blanks, an optional sign, then digits; anything else 0.
long ReadNumber(std::string_view text);

// A list file accumulated in memory and handed over as a file: a temporary file, or for lists
// made kMemory an anonymous file in memory up to the limit (a temporary file beyond it).
enum class ListSend { kTemporaryFile, kMemory };
constexpr size_t kListInMemoryLimit = 16 << 20;
class ListFile {
 public:
  explicit ListFile(ListSend send = ListSend::kTemporaryFile) : send_(send) {}
  void Line(std::string_view text);  // appends CR LF and the text
  bool Empty() const { return data_.empty(); }
  const std::string& Data() const { return data_; }
  std::string& Buffer() { return data_; }

  // Answers with the reply line (no line end of its own) and the list: the file rewound, a
  // temporary file's name in the session for deletion after the transfer (code 4); an empty list as the reply
  // and the terminator (code 2); 500 when the temporary file cannot be made.
  Answer ToAnswer(Session& session, std::string_view replyLine) const;

 private:
  std::string data_;
  ListSend send_;
};

}  // namespace bvk
