#pragma once
// The on-demand body fetch: before ARTICLE or BODY send a header-only article, the body is
// fetched by message-id from the pull feed that brought this group's copy, when that feed
// fetches bodies on demand (0x40). The body is received into a temporary file; only a whole
// body is appended, under the lock of the group's article list, after an empty line when the
// file lacks one and in the file's scrambled form when it has one, and the article is then
// marked complete. A broken fetch leaves the file as it was.
//
// One fetch per article at a time: a second request waits for the running one and then takes
// the file as it stands. One fetch per origin feed at a time: while one runs (a slow or
// unreachable origin), a request for another of its articles gets the article as it stands at
// once, so one origin cannot hold its readers' answers.
//
// A fetch runs off the connection engine's workers (ARTICLE and BODY answer later). Its connect,
// its waits for replies and a wait for another fetch of the same article all end soon once
// `stop` is set, so a stop never waits for a slow or unreachable origin.
#include <atomic>
#include <string>

namespace bvk {

// True when the session ran to its end; false when the article or its feed does not qualify,
// the fetch was passed over, or the server could not be reached or answer in time.
bool FetchArticleBody(const std::string& group, const std::string& messageId,
                      const std::atomic<bool>& stop);

}  // namespace bvk
