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

// A list file built line by line and handed over as a file: a temporary file, or for lists made
// kMemory an anonymous file in memory up to the limit (a temporary file beyond it). A long list
// goes out to its file in pieces as it grows, so that its lines are never all held at once; a
// temporary file that cannot be made or written (a full disk) gives way to an anonymous file in
// memory, with what it held so far, so that reading never needs room on the disk.
enum class ListSend { kTemporaryFile, kMemory };
constexpr size_t kListInMemoryLimit = 16 << 20;
constexpr size_t kListPiece = 256 << 10;
class ListFile {
 public:
  explicit ListFile(ListSend send = ListSend::kTemporaryFile) : send_(send) {}
  ~ListFile();
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;
  void Line(std::string_view text);  // appends CR LF and the text
  bool Empty() const { return data_.empty() && written_ == 0; }
  // The lines not yet written out: all of a list shorter than a piece.
  const std::string& Data() const { return data_; }
  std::string& Buffer() { return data_; }

  // Answers with the reply line (no line end of its own) and the list: the file rewound, a
  // temporary file's name in the session for deletion after the transfer (code 4); an empty list
  // as the reply and the terminator (code 2); 500 when not even a file in memory can hold it.
  Answer ToAnswer(Session& session, std::string_view replyLine);

 private:
  // Writes the lines held to the file (made first when there is none); false on a failure.
  bool WriteOut();
  bool OpenFile();
  // The file written so far copied into an anonymous file in memory, which replaces it.
  bool MoveIntoMemory();

  std::string data_;
  ListSend send_;
  int fd_ = -1;
  std::string name_;  // the temporary file's, when fd_ is one
  int64_t written_ = 0;
  int error_ = 0;
};

}  // namespace bvk
