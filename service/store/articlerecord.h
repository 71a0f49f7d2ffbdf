#pragma once
// A group's article list "group.dat": 172-byte ArticleRecords in the order they were appended,
// in the group's directory below NewsPath. Writers hold the file's PathLock.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// "%08x.in"
std::string ArticleFileName(int32_t number);

// False with group.dat as it was when the record cannot be written.
bool AppendArticleRecord(std::string_view group, const ArticleRecord& record);
// Takes the record of that number out again (the undo of a failed store); true when found.
bool RemoveArticleRecord(std::string_view group, int32_t number);
// Every record in file order; false when group.dat cannot be opened.
bool ReadArticleRecords(std::string_view group, std::vector<ArticleRecord>& records);
// The first record with the message-id, or (no id given) with the number.
bool FindArticleRecord(std::string_view group, int32_t number, const std::string* messageId,
                       ArticleRecord& out);
// Sets the body indicator of the first record of the id to 1; true when group.dat opened.
bool MarkArticleComplete(std::string_view group, std::string_view messageId);

}  // namespace bvk
