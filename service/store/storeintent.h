#pragma once
// The intent record of a store. Before a store changes the database it writes, into a file in
// TempPath, what it is about to add: the message-id, the index file, and per group the
// slot it reserved (number, file, the counters it changes). The slot is written before the catalog
// counts it (and so before the article file is made exclusively), and the file is cleared once the
// article is stored whole or taken back. A slot whose file holds another article is left alone: the
// store passed over that number, whose file existed already. Each thread keeps one such file for its stores (made by
// the first, removed when the thread ends; a store nested in another makes one of its own and
// removes it). So only a killed store leaves a record, and
// RecoverStoreIntents (at the service's start, before a rebuild) takes every such store back: an
// article that was never acknowledged is then whole or gone, never listed without its index
// record or its file. The file is not flushed to the disk: a killed process's writes stay in the
// system's cache, and none of the store's other writes are flushed either (a flush per article
// halved the store rate or worse).
//
// The file is text, one line per entry: "id <message-id>", "index <index file>", then
// "slot <group> <number> <size> <low> <high> <date> <time>" (the counters before the slot) per
// group, and "undone <n>" for each slot taken back (by the store itself, when the number's file
// turned out to exist, or by the recovery once every step of the slot held). The recovery notes
// its own steps before it takes them, so that one cut off (or one whose write failed, which keeps
// the file for the next start) ends the same when run again: "unindex <n>" before it removes the
// slot's index record (a removal cut off leaves a record twice, which the next run removes),
// "unlist <n>" before it removes a listed record (the number may have been seen: it is not
// given again), "uncount <n> <count> <bytes> <stored count> <stored bytes>" with the catalog's
// counters before it gives the slot's back (counters that differ from these were given back). Values are %XX-escaped. The text ends at the first NUL byte: a thread's file is not
// truncated after a store but written over with zeros (truncating and growing the file again
// cost the store more than all of its other writes to it), so all of it past the text is zeros.
// A line without its line end, torn by the kill, does not count; a file without text takes nothing
// back. The file's thread (or store) holds an flock on it for its life; the recovery passes over a
// file whose lock is held.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/store/groupstore.h"

namespace bvk {

// The name of an intent file ("store" + digits + ".int").
bool IsIntentFileName(std::string_view name);

struct IntentRecord {
  std::string messageId;
  std::string indexFile;
  std::vector<ArticleSlot> reserved;  // group, number, file name and path, size, previous counters
  std::vector<bool> undone;           // per slot
  // The recovery's notes, per slot (see above).
  std::vector<bool> unindexing, unlisted;
  struct Counters {
    int64_t count = 0, bytes = 0, storedCount = 0, storedBytes = 0;
    bool operator==(const Counters&) const = default;
  };
  std::vector<std::optional<Counters>> uncounting;
};

std::string EncodeIntentHead(std::string_view messageId, std::string_view indexFile);
std::string EncodeIntentSlot(const ArticleSlot& slot);
std::string EncodeIntentUndone(size_t slot);
std::string EncodeIntentUnindex(size_t slot);
std::string EncodeIntentUnlist(size_t slot);
std::string EncodeIntentUncount(size_t slot, const IntentRecord::Counters& before);
// The text of an intent in the bytes of its file: up to the first NUL.
std::string_view IntentText(std::string_view file);
// False when the text does not begin with a whole id and index line. Slots whose group or
// number is not one a store could have made are left out.
bool DecodeIntent(std::string_view text, IntentRecord& out);

class StoreIntent {
 public:
  // Nothing is written before the first slot.
  StoreIntent(std::string messageId, std::string indexFile);
  ~StoreIntent();  // Done()
  StoreIntent(const StoreIntent&) = delete;
  StoreIntent& operator=(const StoreIntent&) = delete;

  // Opens the file ahead of the first slot, so that the slots (added under the catalogs' locks)
  // cost one write each, the first with the head. False, errno set, when it cannot; AddSlot then
  // tries again.
  bool Prepare();
  // Appends the slot (Prepare first when that has not been done); false, errno set, when it cannot.
  bool AddSlot(const ArticleSlot& slot);
  // Takes the last slot added out again (its reservation was given up).
  void DropSlot();
  // Marks the slot (added before, not necessarily the last) as taken back by the store itself,
  // so that a recovery passes over it; the last one is dropped instead.
  void TakeBack(const ArticleSlot& slot);
  // Zeros the thread's file (removes a store's own): the store is whole or taken back.
  void Done();
  const std::string& Path() const { return path_; }

 private:
  bool Open();

  std::string messageId_;
  std::string indexFile_;
  std::string path_;
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t beforeLastSlot_ = 0;
  std::vector<std::pair<std::string, int32_t>> slots_;  // group and number of each slot line
  bool threadFile_ = false;  // fd_ is the thread's intent file, zeroed by Done
};

// Takes back the store of every intent file left in TempPath (and GroupPath, where temporary
// files go when TempPath cannot be made) whose lock is free, then removes the file. Returns how
// many stores were taken back. The caller holds the database: nothing is being stored. A store
// whose taking back failed at a write keeps its file, which the next start takes up again; the
// service goes on meanwhile: the slot's number is not given again (the catalog's last number
// stays at it), and what is left of it (an index record, a record, a file) stays until then.
int RecoverStoreIntents();
// The same for one file; true when it held a store that was taken back (false also when the
// file is in use or cannot be read, or a step failed; such a file stays).
bool RecoverStoreIntent(const std::string& path);

}  // namespace bvk
