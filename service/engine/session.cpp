/*
 * Builds the state a new connection starts with, cuts the peer and local address texts to their
 * fixed field width, and logs the connect. The rights start from the global settings flags;
 * ApplyClientRights later replaces them whole with a client entry's rights.
 */
#include "service/engine/session.h"

#include "common/eventlog.h"
#include "common/recordcodec.h"
#include "common/settings.h"

namespace bvk {

std::string CutToField(std::string_view text, size_t width) {
  // Width 0 leaves no room even for the NUL, and width - 1 would wrap to the largest size_t.
  if (width == 0) return std::string();
  // For example, width 46 keeps at most 45 bytes.
  return std::string(CutUtf8(text, width - 1));
}

std::unique_ptr<Session> CreateSession(std::string_view peerAddress,
                                       std::string_view localAddress, int connectionId) {
  auto session = std::make_unique<Session>();
  auto settings = Settings();
  session->state = sessionstate::kConnected;
  session->postingAllowed = true;
  session->rights.createGroups = (settings->Flags & flags::kCreateGroups) != 0;
  session->rights.subgroupsOnly = (settings->Flags & flags::kSubgroupsOnly) != 0;
  session->peerAddress = CutToField(peerAddress, kSessionAddressWidth);
  session->localAddress = CutToField(localAddress, kSessionAddressWidth);
  session->connectionId = connectionId;
  WriteLog(kLogInfo, connectionId, session->peerAddress, "***",
           "NNTP-User " + session->peerAddress + " connect\r\n");
  return session;
}

void FreeSession(std::unique_ptr<Session>& session) { session.reset(); }

void ApplyClientRights(Session& s, const ClientRights& r) {
  s.rights = r;
  s.postingAllowed = r.postingAllowed;
  s.state = r.loginRequired ? sessionstate::kConnected : sessionstate::kReady;
}

}  // namespace bvk
