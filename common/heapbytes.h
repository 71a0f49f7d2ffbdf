#pragma once
// What blocks of the heap really take, for the caches' budgets: glibc's allocator gives each
// block its size plus a word of header, rounded up to 16 bytes, at least 32. A cache adds up its
// blocks through these (its strings' buffers, vectors, nodes), not an estimate per item.
#include <cstddef>
#include <string>
#include <vector>

namespace bvk {

constexpr size_t HeapBlockBytes(size_t requested) {
  if (requested == 0) return 0;
  const size_t chunk = (requested + sizeof(size_t) + 15) & ~size_t{15};
  return chunk < 32 ? 32 : chunk;
}

// The buffer of a string beyond its own object (none while it fits the object).
inline size_t StringHeapBytes(const std::string& s) {
  return s.capacity() > 15 ? HeapBlockBytes(s.capacity() + 1) : 0;
}

template <typename T>
size_t VectorHeapBytes(const std::vector<T>& v) {
  return HeapBlockBytes(v.capacity() * sizeof(T));
}

// One node of an unordered map or set of `Value` (a pointer and the cached hash beside it), and
// its share of the bucket array.
template <typename Value>
constexpr size_t HashNodeBytes() {
  return HeapBlockBytes(sizeof(void*) + sizeof(Value) + sizeof(size_t)) + sizeof(void*);
}

}  // namespace bvk
