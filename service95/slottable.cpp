/*
 * Keeps connections in a fixed array whose index is the slot number, filling the lowest free index
 * first.
 */
#include "service95/slottable.h"

namespace bvk {

int SlotTable::Add(std::unique_ptr<SlotConnection> connection) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) {
      slots_[i] = std::move(connection);
      return static_cast<int>(i);
    }
  }
  // No slot is free; callers check Full beforehand.
  return -1;
}

SlotConnection* SlotTable::At(int index) {
  // Indices out of range, such as -1, read as an empty slot.
  if (index < 0 || static_cast<size_t>(index) >= slots_.size()) return nullptr;
  return slots_[static_cast<size_t>(index)].get();
}

void SlotTable::Free(int index) {
  // Resetting destroys the connection, and with it the session.
  if (index >= 0 && static_cast<size_t>(index) < slots_.size()) slots_[static_cast<size_t>(index)].reset();
}

void SlotTable::FreeAll() {
  for (auto& s : slots_) s.reset();
}

size_t SlotTable::OpenCount() const {
  size_t n = 0;
  for (const auto& s : slots_) n += s ? 1 : 0;
  return n;
}

}  // namespace bvk
