#pragma once
// The fixed table of connection slots of the single-threaded host: five connections at most, as
// the host serves them all on one thread; a sixth peer is refused by the caller. A slot is found
// by its index, which stays the connection's until it is freed.
#include <array>
#include <cstddef>
#include <memory>

#include "service95/slotconnection.h"

namespace bvk {

constexpr size_t kSessionSlots = 5;

class SlotTable {
 public:
  // The first free slot takes the connection: its index, or -1 when all are taken (the
  // connection is then released).
  int Add(std::unique_ptr<SlotConnection> connection);
  SlotConnection* At(int index);
  // Releases the connection (its session, files and uploads); the socket is the caller's.
  void Free(int index);
  void FreeAll();
  size_t OpenCount() const;
  bool Full() const { return OpenCount() == kSessionSlots; }

 private:
  std::array<std::unique_ptr<SlotConnection>, kSessionSlots> slots_;
};

// Open connections plus running feed jobs; the tray shows busy while it is above 0.
class ActiveCount {
 public:
  void Add() { ++count_; }
  void Remove() { if (count_ > 0) --count_; }
  int Value() const { return count_; }
  bool Busy() const { return count_ > 0; }

 private:
  int count_ = 0;
};

}  // namespace bvk
