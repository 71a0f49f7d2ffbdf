// The installer's entry points: plain C functions looked up by name.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/hostinfo.h"
#include "common/recordcodec.h"
#include "platform/dialup.h"
#include "platform/fs.h"
#include "platform/version.h"
#include "setup/createfeed.h"

namespace {

constexpr size_t kHostBuffer = 128;
constexpr size_t kMaxDialEntries = 50;
constexpr size_t kMaxEntryName = 256;
constexpr size_t kVersionBuffer = 128;
// The program texts are English (United States).
constexpr const char* kLanguage = "0409";

void CopyOut(char* out, std::string_view text, size_t size) {
  std::string_view cut = bvk::CutUtf8(text, size - 1);
  std::memcpy(out, cut.data(), cut.size());
  out[cut.size()] = '\0';
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int GetNameOfHost(char* buffer) {
  if (!buffer) return 0;
  // The name the service takes for its HostName by default.
  const std::string name = bvk::LocalComputerName();
  if (name.empty()) return 0;
  CopyOut(buffer, name, kHostBuffer);
  return 1;
}

__attribute__((visibility("default"))) int IsRasInstalled() { return bvk::IsDialupInstalled() ? 1 : 0; }

// The buffer holds 50 entries of 256 characters, each followed by ";".
__attribute__((visibility("default"))) int LoadRasProfiles(char* buffer) {
  if (!buffer) return 0;
  buffer[0] = '\0';
  std::vector<std::string> entries;
  if (!bvk::ListDialupEntries(entries)) return 0;
  std::string list;
  for (size_t i = 0; i < entries.size() && i < kMaxDialEntries; ++i) {
    list += bvk::CutUtf8(entries[i], kMaxEntryName);
    list += ';';
  }
  std::memcpy(buffer, list.c_str(), list.size() + 1);
  return 1;
}

// The text is cut into its fields in place, as the installer expects; the result is always 0.
__attribute__((visibility("default"))) int CreateFeed(char* request) {
  if (!request) return 0;
  const std::string copy = request;
  for (char* p = request; *p; ++p) {
    if (*p == ';') *p = '\0';
  }
  // The installer reads no result; a link in the place of a file it would have written is
  // named on its error output, so that whoever runs it learns why nothing was written.
  bvk::ForgetRefusedLinks();
  if (!bvk::CreateFeedsFromFields(copy)) {
    const std::string links = bvk::RefusedLinksText();
    if (!links.empty()) std::fprintf(stderr, "lib_bvkinst: %s", links.c_str());
  }
  return 0;
}

__attribute__((visibility("default"))) int GetFileVersion(const char* path, char* version, char* language) {
  if (!path || !version || !language) return 0;
  std::string text;
  if (!bvk::ReadProgramVersion(path, text)) return 0;
  // The caller's buffer size is not passed; a version text is short, a longer one is cut.
  CopyOut(version, text, kVersionBuffer);
  std::strcpy(language, kLanguage);
  return 1;
}

}  // extern "C"
