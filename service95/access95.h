#pragma once
// Admission on the single-threaded host: a client entry gives four of its rights (posting, login
// required, server mode, creation of groups); the store under it neither limits creation to
// subgroups nor skips the header check. The greeting names the Windows 95 server.
#include <string>

#include "common/feedrecord.h"
#include "service/engine/clientrights.h"
#include "service/engine/session.h"

namespace bvk {

ClientRights Rights95(const FeedRecord& clientEntry);
std::string FormatGreeting95(const Session& session, const std::string& localDate);

}  // namespace bvk
