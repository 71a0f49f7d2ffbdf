/*
 * Builds and clears the rebuild tests' database under a TestRoot. The constructor writes the
 * service key into the root's registry file, reads the settings, creates the news and group
 * folders and fixes the clock. The destructor resets the clock and the settings. Helpers place
 * article files of chosen ages, catalog records and index entries. Run calls the real RebuildMain
 * with a printer that gathers its output.
 */
#include "rebuild/tests/rebuild_fixture.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

#include "common/settings.h"
#include "platform/fs.h"
#include "platform/time.h"
#include "rebuild/rebuildmain.h"
#include "service/store/articledb.h"
#include "service/store/articlerecord.h"

namespace bvk::testing {

RebuildDatabase::RebuildDatabase(uint32_t expirationDays) {
  char days[16];
  // A REGEDIT4 dword value is eight hex digits, so 5 is written as "00000005".
  std::snprintf(days, sizeof days, "%08x", expirationDays);
  root_.WriteFile("/etc/brantovik/registry.reg",
                  std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\"
                              "Services\\BrantovikNntp\\Parameters]\n\"ExpirationTime\"=dword:") +
                      days + "\n");
  // Settings are read after the key exists, so News() and Groups() already point below the root
  // when the folders are made.
  ReadParameters();
  MakeDirectories(News());
  MakeDirectories(Groups());
  // The clock is fixed at kRebuildNow, so file ages and expiry cutoffs come out the same in every
  // run.
  SetNowForTesting(kRebuildNow);
}

RebuildDatabase::~RebuildDatabase() {
  SetNowForTesting(0);
  ReplaceSettings(ServiceSettings{});
}

std::string RebuildDatabase::News() const { return Settings()->NewsPath; }
std::string RebuildDatabase::Groups() const { return Settings()->GroupPath; }

std::string RebuildDatabase::ArticleText(const std::string& group, const std::string& id) {
  return "From: a@example.com\r\nDate: Mon, 01 Jun 2020 12:00:00 GMT\r\nNewsgroups: " + group +
         "\r\nSubject: about " + id + "\r\nMessage-ID: <" + id + ">\r\n\r\nbody of " + id + "\r\n";
}

std::string RebuildDatabase::AddFile(const std::string& group, const std::string& fileName,
                                     int64_t age, const std::string& text) {
  // An empty group puts the file directly in NewsPath.
  const std::string dir = group.empty() ? News() : GroupDirectoryPath(group);
  MakeDirectories(dir);
  const std::string path = JoinPath(dir, fileName);
  WriteFileAtomic(path, text);
  // Access and modification times are both set to kRebuildNow minus age. A 10-day-old file gets
  // kRebuildNow - 864000.
  const timeval times[2] = {{kRebuildNow - age, 0}, {kRebuildNow - age, 0}};
  ::utimes(path.c_str(), times);
  return path;
}

std::string RebuildDatabase::AddArticle(const std::string& group, int number,
                                        const std::string& id, int64_t age) {
  return AddFile(group, ArticleFileName(number), age, ArticleText(group, id));
}

void RebuildDatabase::AddIndexEntry(const std::string& id, const std::string& group,
                                    const std::string& file, const std::string& feed) {
  IndexRecord r;
  r.messageId = id;
  r.group = group;
  r.fileName = file;
  r.feed = feed;
  IndexInsert("index.dat", r, -1);
}

void RebuildDatabase::AddGroup(const std::string& group, uint32_t flags, int32_t ownDays) {
  GroupRecord r;
  r.name = group;
  // A nonzero ownDays also sets kOwnExpiry, so the days are stored only together with the flag.
  r.flags = flags | (ownDays ? groupflags::kOwnExpiry : 0);
  r.expiryDays = ownDays;
  CatalogStoreGroup(r, false);
}

GroupRecord RebuildDatabase::Group(const std::string& group) const {
  GroupRecord r;
  // FindGroup's result is not checked; the caller gets whatever record it leaves.
  FindGroup(group, r, false);
  return r;
}

std::vector<IndexRecord> RebuildDatabase::Index() const {
  std::vector<IndexRecord> out;
  const auto data = ReadWholeFile(IndexFilePath("index.dat"));
  if (!data) return out;
  for (size_t at = 0; at + kIndexRecordSize <= data->size(); at += kIndexRecordSize)
    out.push_back(DecodeIndexRecord(reinterpret_cast<const uint8_t*>(data->data()) + at));
  return out;
}

int RebuildDatabase::Run(const std::vector<std::string>& args, std::string* output) const {
  std::string text;
  // Each printed piece is appended in order, so the text matches what the console would show.
  const int code = RebuildMain(args, [&](std::string_view t) { text += t; });
  // The text is copied out only when a buffer is given, so callers may pass nullptr.
  if (output) *output = text;
  return code;
}

}  // namespace bvk::testing
