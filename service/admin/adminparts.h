#pragma once
// The sub-commands of the administration channel, one group per file, called by the gate of
// adminchannel.cpp with the text after the sub-command word. Stores answer "200 OK" (no line
// end) or kStoreFailedReply, and write nothing unless the whole request is sound.
#include <string_view>

#include "service/engine/answer.h"
#include "service/engine/servicehooks.h"
#include "service/engine/session.h"

namespace bvk {

constexpr const char* kStoreOkReply = "200 OK";
constexpr const char* kStoreFailedReply = "500 Store failed\r\n";
constexpr const char* kDoneReply = ">";

// Users, feeds and client entries, stamps (adminentries.cpp).
Answer PutUser(Session& session, std::string_view fields);
Answer GetUser(Session& session, std::string_view fields);
Answer PutFeed(Session& session, std::string_view fields);
Answer GetFeed(Session& session, std::string_view fields);
Answer PutStamp(Session& session, std::string_view fields);
Answer GetStamp(Session& session, std::string_view fields);

// Groups (admingroups.cpp).
Answer PutGroup(Session& session, std::string_view fields);
Answer GetGroup(Session& session, std::string_view fields);

// Settings and the service itself (adminsettings.cpp).
Answer PutSettings(const ServiceHooks& service, Session& session, std::string_view fields);
Answer GetSettings(Session& session, std::string_view fields);
Answer GetSystem(Session& session, std::string_view fields);
Answer PutReload(const ServiceHooks& service, Session& session, std::string_view fields);
Answer PutSave(Session& session, std::string_view fields);
Answer PutStart(Session& session, std::string_view fields);
Answer PutStop(const ServiceHooks& service, Session& session, std::string_view fields);
Answer GetState(const ServiceHooks& service, Session& session, std::string_view fields);

// Log files, directories and drives (adminfiles.cpp).
Answer GetLogs(Session& session, std::string_view fields);
Answer GetFile(Session& session, std::string_view fields);
Answer GetDeleteFile(Session& session, std::string_view fields);
Answer GetDirectory(Session& session, std::string_view fields);
Answer GetDrives(Session& session, std::string_view fields);

// Queries of the host and the support message (adminsystem.cpp).
Answer GetDialupEntries(Session& session, std::string_view fields);
Answer GetAccountGroups(Session& session, std::string_view fields);
Answer PutSupport(Session& session, std::string_view fields);

}  // namespace bvk
