#pragma once
// The protocol state of one NNTP connection: login state, rights, current group and article,
// and the bookkeeping of an article upload. Owned by its connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/engine/clientrights.h"

namespace bvk {

namespace sessionstate {
constexpr int32_t kConnected = 0;  // not yet authenticated
constexpr int32_t kUserGiven = 1;  // AUTHINFO USER seen
constexpr int32_t kReady = 2;
constexpr int32_t kQuit = 4;  // the connection closes after the current reply
}  // namespace sessionstate

// Widths of the fixed text fields (with their NUL): texts are held at most width - 1 bytes.
constexpr size_t kSessionUserWidth = 128;
constexpr size_t kSessionAddressWidth = 46;  // an IPv6 address as inet_ntop writes it
constexpr size_t kSessionPathWidth = 260;

struct Session {
  int32_t state = sessionstate::kConnected;
  std::string userName;
  std::string peerAddress;
  std::string localAddress;
  int uploadFile = -1;
  uint32_t articleCount = 0;
  uint32_t lowNumber = 0;
  uint32_t highNumber = 0;
  int32_t currentArticle = 0;
  bool postingAllowed = true;  // now: the entry's right and the current group's posting flag
  bool uploadIsPost = false;  // true after POST, false after IHAVE
  std::string offeredId;      // after IHAVE: the id offered as given, which the article must carry
  // Run once the connection has closed after its last reply (state kQuit): what must not
  // happen before that reply is out, such as stopping the service.
  std::function<void()> afterQuit;
  bool serverMode = false;  // "MODE SERVER" given
  // The client entry's rights; until an entry is applied, server mode is not allowed.
  ClientRights rights{.serverModeAllowed = false};
  std::string currentGroup;
  std::string tempFileName;
  std::optional<std::string> accessList;  // none: every group
  uint32_t uploadStart = 0;               // ms tick of the go-ahead
  int64_t receivedBytes = 0;  // an upload may pass 2 GiB
  bool administrator = false;
  int32_t loginFailures = 0;  // failed logins on this connection
  int connectionId = 0;  // the socket number shown in the traffic log
};

// Cuts a text to a fixed field (width includes the NUL) without splitting a UTF-8 character.
std::string CutToField(std::string_view text, size_t width);

// A session with the defaults; logs "NNTP-User <peer> connect".
std::unique_ptr<Session> CreateSession(std::string_view peerAddress,
                                       std::string_view localAddress, int connectionId = 0);
void FreeSession(std::unique_ptr<Session>& session);

// Applies a client entry's rights and moves the session to ready unless a login is required.
void ApplyClientRights(Session& session, const ClientRights& rights);

}  // namespace bvk
