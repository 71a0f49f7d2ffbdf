#pragma once
// A group's article list "group.dat": 172-byte ArticleRecords in ascending number order, in the
// group's directory below NewsPath. Writers hold the file's PathLock and keep the order (readers
// search the file by number, service/grouplist): the store appends in number order, an append
// below the last number is put in its place, rewrites list the files sorted by number.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace bvk {

constexpr size_t kArticleRecordSize = 172;

struct ArticleRecord {
  int32_t number = 0;     // 0
  std::string messageId;  // 4, 128
  std::string fileName;   // 132, 32
  int32_t body = 0;       // 164: 0 = header only
  uint16_t date = 0;      // 168, local DOS date
  uint16_t time = 0;      // 170
};

std::vector<uint8_t> EncodeArticleRecord(const ArticleRecord& record);
ArticleRecord DecodeArticleRecord(const uint8_t* bytes);

// NewsPath + the group's lower-case directory; empty for an invalid group name.
std::string GroupDirectoryPath(std::string_view group);
std::string GroupDatPath(std::string_view group);
// A group's files made anew (its list and overview files) are no more open than its article files
// under the service's umask; a file written in place of one keeps that one's owner and mode.
constexpr unsigned kGroupFileMode = 0640;
// Writes the list whole in place of the old one (or as a new list), never half.
bool WriteGroupList(const std::string& path, std::string_view content);
// "%08x.in"
std::string ArticleFileName(int32_t number);
// Whether the name is ArticleFileName(number), without making that name.
bool IsArticleFileNameOf(std::string_view fileName, int32_t number);
// "1a.in" is 26: the name before its last "." (at most 8 characters) read as hexadecimal; 0
// when that is no number.
int32_t ArticleNumberOfFile(std::string_view fileName);
// Article files in number order (a stable sort: name order among equal numbers), the order of the
// records a rewrite of the list gives them.
void SortArticleFiles(std::vector<DirEntry>& files);

// False with group.dat as it was when the record cannot be written. A number below the last one
// listed (not made by the service's stores, which list in number order) goes to its place.
// `overviewEntry`: the article's overview entry made from its text (the store's), or null to make
// it from the article's file.
bool AppendArticleRecord(std::string_view group, const ArticleRecord& record,
                         const std::string* overviewEntry = nullptr);
// Takes the record of that number out again (the undo of a failed store); true when found.
bool RemoveArticleRecord(std::string_view group, int32_t number);
// Every record in file order; false when group.dat cannot be opened. Reads the whole list: not
// for a reader's command.
bool ReadArticleRecords(std::string_view group, std::vector<ArticleRecord>& records);
// The first record with the number, or (an id given) the record of the id: its number comes from
// the message-id index (the file name filed there), and the record is the one of that number when
// it carries the id.
bool FindArticleRecord(std::string_view group, int32_t number, const std::string* messageId,
                       ArticleRecord& out);
// The record of the article that the message-id index files under `fileName` in the group, when it
// carries the id (for a caller that looked the id up already).
bool FindFiledArticleRecord(std::string_view group, std::string_view fileName,
                            std::string_view messageId, ArticleRecord& out);
// Sets the body indicator of the record of the id to 1; true when group.dat opened.
bool MarkArticleComplete(std::string_view group, std::string_view messageId);

}  // namespace bvk
