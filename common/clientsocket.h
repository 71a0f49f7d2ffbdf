#pragma once
// Line input and output of the client sockets (feed clients, administration sessions):
// a receive that waits with a time-out and collects one answer, and a send of a whole request.
#include <cstddef>
#include <string_view>

namespace bvk {

constexpr int kReceivePieceSize = 512;
constexpr int kNextPieceWaitMs = 2000;

// Empties the buffer and collects received text into it (NUL-terminated), waiting up to
// firstWaitMs for the first piece. Without line mode it returns after the first piece; with
// line mode after a piece holding CR LF, or when kNextPieceWaitMs pass without data. A closed
// peer ends the wait at once. Bytes that do not fit stay in the socket for the next call.
// Returns the number of bytes placed in the buffer (0 when nothing arrived in time).
int ReceiveLine(int socket, char* buffer, size_t bufferSize, bool lineMode, int firstWaitMs);

// Sends every byte, riding out a full send buffer; 1 on success, 0 on an error.
int SendAll(int socket, const char* data, size_t length);
inline int SendAll(int socket, std::string_view data) { return SendAll(socket, data.data(), data.size()); }

}  // namespace bvk
