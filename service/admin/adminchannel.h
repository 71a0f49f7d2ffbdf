#pragma once
// service/admin/ holds the administration channel's server: this command pair and its parts on
// entries, files, groups, settings and the system (adminparts.h). It may use reading, the
// store and the engine, never the feeds or the shell.
//
// The administration channel inside the NNTP port: PUTSTREAM (change something) and GETSTREAM
// (fetch something), each followed by a sub-command word and "|"-separated fields in the record
// lines of common/adminrecords.h. Nothing but "PUTSTREAM LOGIN" and "PUTSTREAM QUIT" is answered
// before an administrator has logged in on the connection; the rest is refused with 480.
// Neither requests nor replies are logged (their answers are of the unlogged kinds).
#include <string_view>

#include "service/engine/answer.h"
#include "service/engine/dispatcher.h"
#include "service/engine/servicehooks.h"
#include "service/engine/session.h"

namespace bvk {

// `service`: what the channel may ask of the running service (reload, stop, its state).
Answer HandlePutStream(const ServiceHooks& service, Session& session, std::string_view text);
Answer HandleGetStream(const ServiceHooks& service, Session& session, std::string_view text);

// Registers both words in the table; the hooks must outlive it.
void RegisterAdminChannel(CommandTable& commands, const ServiceHooks& service);

}  // namespace bvk
