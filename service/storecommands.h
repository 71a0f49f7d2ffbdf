#pragma once
// POST and IHAVE: the go-ahead replies, and the store behind the upload that follows them.
#include <string>
#include <string_view>

#include "service/dispatcher.h"
#include "service/servicehooks.h"
#include "service/session.h"

namespace bvk {

Answer PostCommand(Session& session, std::string_view text);
Answer IhaveCommand(Session& session, std::string_view text);

// Stores a received upload with the session's rights (the engine's store hook).
UploadResult StoreUpload(const StoreRequest& request, std::string& error);

// Installs the store behind the engine's uploads.
void RegisterStoreHook();
// Installs the POST and IHAVE go-ahead handlers.
void RegisterStoreCommands();
// Both of the above: the store behind uploads and the POST and IHAVE handlers.
void RegisterArticleStore();

}  // namespace bvk
