#pragma once
// POST and IHAVE: the go-ahead replies, and the continuation that stores the finished upload
// with the session's rights and answers its final reply (mailing the administrator when the
// article could not be stored).
#include <cstdint>
#include <string>
#include <string_view>

#include "service/engine/answer.h"
#include "service/engine/dispatcher.h"
#include "service/engine/session.h"
#include "service/store/storepipeline.h"

namespace bvk {

Answer PostCommand(Session& session, std::string_view text);
Answer IhaveCommand(Session& session, std::string_view text);

enum class UploadResult {
  kStored,
  kRefused,  // the article is not wanted (POST 441, IHAVE 437)
  kFailed,   // it could not be stored here now (POST 441, IHAVE 436)
};

// The store options of an upload of this session (after POST or IHAVE, by its upload kind).
StoreOptions UploadStoreOptions(const Session& session);

// The final reply of an upload: 240 or 235 with the byte count and the time, else 441 after POST,
// 437 or 436 after IHAVE, with the error text.
std::string UploadReply(bool post, UploadResult result, int64_t receivedBytes, uint32_t elapsedMs,
                        std::string_view error);

// The continuation of POST and IHAVE: stores the finished upload and answers the final reply.
Answer StoreFinishedUpload(Session& session, const FinishedUpload& upload);
// The same, with the administrator's mail about a failed store only when asked for (the
// Windows 95 host sends none).
Answer StoreUpload(Session& session, const FinishedUpload& upload, bool mailFailures);

// Installs the POST and IHAVE handlers.
void RegisterStoreCommands(CommandTable& table);

}  // namespace bvk
