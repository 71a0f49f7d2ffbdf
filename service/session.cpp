/*
 * Builds and ends client sessions. A new session gets its starting rights from the global settings
 * flags, its addresses cut to fixed field widths, and a connect line in the event log, and
 * ApplyClientRights later replaces those rights with the client's own.
 */
#include "service/session.h"

#include "common/eventlog.h"
#include "common/recordcodec.h"
#include "common/settings.h"

namespace bvk {

// A width of zero returns empty before width - 1 could wrap around in size_t. Otherwise at most
// width - 1 bytes are kept, cut by CutUtf8.
std::string CutToField(std::string_view text, size_t width) {
  if (width == 0) return std::string();
  return std::string(CutUtf8(text, width - 1));
}

std::unique_ptr<Session> CreateSession(std::string_view peerAddress,
                                       std::string_view localAddress, int connectionId) {
  auto session = std::make_unique<Session>();
  auto settings = Settings();
  // A session starts connected with posting allowed; group creation and subgroup limits follow the
  // settings flags.
  session->state = sessionstate::kConnected;
  session->postingAllowed = true;
  session->entryPostingRight = true;
  session->createGroups = (settings->Flags & flags::kCreateGroups) != 0;
  session->subgroupsOnly = (settings->Flags & flags::kSubgroupsOnly) != 0;
  session->peerAddress = CutToField(peerAddress, kSessionAddressWidth);
  session->localAddress = CutToField(localAddress, kSessionAddressWidth);
  session->connectionId = connectionId;
  WriteLog(kLogInfo, connectionId, session->peerAddress, "***",
           "NNTP-User " + session->peerAddress + " connect\r\n");
  return session;
}

void FreeSession(std::unique_ptr<Session>& session) { session.reset(); }

void ApplyClientRights(Session& s, const ClientRights& r) {
  s.entryPostingRight = r.postingAllowed;
  s.postingAllowed = r.postingAllowed;
  s.loginRequired = r.loginRequired;
  s.serverModeAllowed = r.serverModeAllowed;
  s.createGroups = r.createGroups;
  s.subgroupsOnly = r.subgroupsOnly;
  s.noHeaderCheck = r.noHeaderCheck;
  // A client that must log in stays connected until AUTHINFO succeeds; any other client is ready
  // at once.
  s.state = r.loginRequired ? sessionstate::kConnected : sessionstate::kReady;
}

}  // namespace bvk
