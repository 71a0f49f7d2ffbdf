#pragma once
// The new message-id index of a rebuild, built in sorted chunks "newidx.%03lx" in NewsPath
// (the index-file form) and merged once into index.dat at the end. A record goes into chunk
// (index bytes written / 350000), so each chunk holds 807 records and the cost per article stays
// the same however large the database grows. A chunk is kept in memory and written whole,
// sorted, when the next one begins.
#include <cstdint>
#include <string>
#include <vector>

#include "common/msgindex.h"

namespace bvk {

constexpr int64_t kIndexChunkBytes = 350000;

// "newidx.%03lx"
std::string IndexChunkName(long number);

// Encoded index records (a multiple of 434 bytes) put into index order; records of equal ids
// keep the order they had.
void SortIndexRecords(std::string& records);

class IndexChunkWriter {
 public:
  // False when a finished chunk could not be written (its records are lost, the rest go on).
  bool Add(IndexRecord record);
  // Writes the chunk still held; false when that fails.
  bool Finish();
  // Number of the last chunk written, -1 when none.
  long LastChunk() const { return last_; }
  int64_t BytesWritten() const { return written_; }
  // False once a chunk could not be written: an index made of the others would lack its records.
  bool Complete() const { return complete_; }

 private:
  bool WriteHeld();
  std::string held_;
  long heldChunk_ = -1;
  long last_ = -1;
  int64_t written_ = 0;
  bool complete_ = true;
};

// Merges sorted index files (missing ones are empty) into `output`, written and flushed; among
// equal ids the records of earlier inputs come first. False when an input cannot be read or the
// output cannot be written (the output is then removed).
bool MergeIndexFiles(const std::vector<std::string>& inputs, const std::string& output);

// Before the walk of an index rebuild: the chunks and work files of an earlier, broken rebuild
// are deleted, every leftover feed index "*.idx" is merged into index.dat (its origin feeds are
// looked up by the walk), and index.dat's side list is folded in.
void PrepareIndexRebuild();

// Deletes every chunk and work file "newidx.*" in NewsPath.
void DropIndexChunks();

// After the walk: chunks 0..lastChunk merged into a work file that replaces index.dat by
// rename; the side list of the old index and the chunks go. With no chunk (no article indexed)
// the database is left without index.dat. False when the new index could not be written (the
// old one then stays).
bool AssembleIndex(long lastChunk);

}  // namespace bvk
