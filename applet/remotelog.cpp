#include "applet/remotelog.h"

#include <cstdio>
#include <fstream>

#include "admindlg/adminchannel.h"
#include "applet/appletstate.h"
#include "common/adminrecords.h"
#include "platform/fs.h"

namespace bvk::applet {

namespace {
constexpr std::string_view kTerminator = "\r\n.\r\n";

std::string CopyPath(const admin::AdminChannel& channel, const std::string& fileName) {
  return JoinPath(RemoteCacheDir(channel.Host()), fileName);
}
}  // namespace

std::string FetchRemoteLog(admin::AdminChannel& channel, const std::string& logPath, const std::string& fileName) {
  const std::string copy = CopyPath(channel, fileName);
  long long have = 0;
  if (auto bytes = ReadWholeFile(copy)) have = static_cast<long long>(bytes->size());
  // The service sends at most one piece a request: ask again from the new size until a piece
  // comes short, so that a log of any size arrives in replies the session can hold.
  std::ofstream out(copy, std::ios::binary | std::ios::app);
  for (;;) {
    auto reply = channel.Exchange("GETSTREAM FILE " + JoinPath(logPath, fileName) + "|" + std::to_string(have),
                                  admin::ReplyKind::kListing);
    if (!reply) return {};
    const size_t end = reply->rfind(kTerminator);
    // The piece's lines that begin with "." came stuffed; its size in the file sets the next offset.
    const std::string part = end == std::string::npos ? std::string() : UnstuffLogPiece(reply->substr(0, end));
    out << part;
    out.flush();
    have += static_cast<long long>(part.size());
    if (part.size() < kLogPieceBytes) break;
  }
  return copy;
}

bool DeleteRemoteLog(admin::AdminChannel& channel, const std::string& logPath, const std::string& fileName) {
  auto reply = channel.Exchange("GETSTREAM DELFILE " + JoinPath(logPath, fileName), admin::ReplyKind::kPiece);
  std::remove(CopyPath(channel, fileName).c_str());
  return reply && reply->starts_with("OK");
}

}  // namespace bvk::applet
