#pragma once
// In-place edits of a file of fixed-size records (the message-id index, the group catalogs, the
// article lists) that never leave it torn: the file only ever holds whole records, and a failed
// write (a full disk) leaves the records it held before.
//
// An insert first extends the file by one record and only then moves records up, from the end
// backwards; space the move needs is reserved before anything moves. A removal moves records
// down over the gap and then shortens the file, which needs no new space. A trailing partial
// record (left by an older writer) is not a record: it is overwritten or cut.
#include <cstddef>
#include <cstdint>

namespace bvk::recordslots {

// Whole records in the file.
int64_t Count(int fd, size_t recordSize);
// Writes the record after the n whole records; on failure the file is cut back to them.
bool Append(int fd, size_t recordSize, int64_t n, const uint8_t* record);
// Moves records [slot, n) up by one and writes the record at slot; false with the file as it was
// when the space cannot be had.
bool InsertAt(int fd, size_t recordSize, int64_t n, int64_t slot, const uint8_t* record);
// Removes records [first, end) of n, moving the later ones down.
bool RemoveRange(int fd, size_t recordSize, int64_t n, int64_t first, int64_t end);
// Finishes a removal of one record that was cut off (a kill or a failed write between the moves
// and the cut): such a file holds one record twice, side by side, where the move stopped. The
// first such pair at or after `from` loses its second record. False when the file cannot be read
// or the removal fails; true also when there is no pair.
bool FinishCutRemoval(int fd, size_t recordSize, int64_t from);

}  // namespace bvk::recordslots
