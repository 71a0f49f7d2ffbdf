// The new index in sorted chunks and its one merge into index.dat.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/msgindex.h"
#include "platform/fs.h"
#include "rebuild/indexchunks.h"
#include "rebuild/tests/rebuild_fixture.h"

namespace bvk {
namespace {

using testing::RebuildDatabase;

// Every test record has the same file name, so order depends only on the id and, for equal ids, on
// insertion order.
IndexRecord Record(const std::string& id, const std::string& group) {
  IndexRecord r;
  r.messageId = id;
  r.group = group;
  r.fileName = "00000001.in";
  return r;
}

// Reads whole fixed-size records. A missing file gives none, and a trailing partial record is
// dropped.
std::vector<IndexRecord> FileRecords(const std::string& name) {
  std::vector<IndexRecord> out;
  const auto data = ReadWholeFile(IndexFilePath(name));
  for (size_t at = 0; data && at + kIndexRecordSize <= data->size(); at += kIndexRecordSize)
    out.push_back(DecodeIndexRecord(reinterpret_cast<const uint8_t*>(data->data()) + at));
  return out;
}

// id/group pairs joined into one string, so a whole order is compared at once.
std::string Ids(const std::vector<IndexRecord>& records) {
  std::string out;
  for (const auto& r : records) out += r.messageId + "/" + r.group + " ";
  return out;
}

TEST(IndexChunks, SortKeepsTheOrderOfEqualIds) {
  std::string records;
  for (const auto& [id, group] : std::vector<std::pair<std::string, std::string>>{
           {"b@x", "g1"}, {"A@x", "g1"}, {"B@x", "g2"}, {"a@X", "g2"}, {"b@x", "g3"}}) {
    const auto enc = EncodeIndexRecord(Record(id, group));
    records.append(enc.begin(), enc.end());
  }
  SortIndexRecords(records);
  std::vector<IndexRecord> sorted;
  for (size_t at = 0; at < records.size(); at += kIndexRecordSize)
    sorted.push_back(DecodeIndexRecord(reinterpret_cast<const uint8_t*>(records.data()) + at));
  // Ids compare without case, and equal ones keep their input order. "A@x" came before "a@X", and
  // b@x/g1, B@x/g2 and b@x/g3 stay as given.
  EXPECT_EQ(Ids(sorted), "A@x/g1 a@X/g2 b@x/g1 B@x/g2 b@x/g3 ");
}

// 808 records fill one chunk of 807 and put one more in a second chunk. LastChunk is then 1, the
// number of the last chunk written.
TEST(IndexChunks, EightHundredSevenRecordsPerChunk) {
  RebuildDatabase db;
  IndexChunkWriter chunks;
  for (int i = 0; i < 808; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "<%05d@x>", 807 - i);  // descending: each chunk sorts itself
    ASSERT_TRUE(chunks.Add(Record(id, "g")));
  }
  ASSERT_TRUE(chunks.Finish());
  EXPECT_EQ(chunks.LastChunk(), 1);
  // Added in descending order, the first chunk takes ids 807 down to 1 and sorts them. Id 0, the
  // 808th record, alone fills the second chunk.
  const auto first = FileRecords("newidx.000");
  const auto second = FileRecords("newidx.001");
  ASSERT_EQ(first.size(), 807u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first.front().messageId, "00001@x");  // stripped of its brackets and sorted
  EXPECT_EQ(first.back().messageId, "00807@x");
  EXPECT_EQ(second.front().messageId, "00000@x");

  // One merge gives the whole sorted index and removes the chunks and the old side list.
  ASSERT_TRUE(WriteFileAtomic(IndexFilePath("index.dat.pend"), std::string(kIndexRecordSize, 'z')));
  ASSERT_TRUE(AssembleIndex(chunks.LastChunk()));
  const auto index = FileRecords("index.dat");
  ASSERT_EQ(index.size(), 808u);
  // The merged index must run from 00000@x to 00807@x without a gap, so both chunks are
  // interleaved into one order.
  for (size_t i = 0; i < index.size(); ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "%05zu@x", i);
    ASSERT_EQ(index[i].messageId, id);
  }
  EXPECT_FALSE(PathExists(IndexFilePath("index.dat.pend")));
  EXPECT_FALSE(PathExists(IndexFilePath("newidx.000")));
  EXPECT_FALSE(PathExists(IndexFilePath("newidx.001")));
}

TEST(IndexChunks, ManyChunksMergeInRoundsWithEarlierChunksFirst) {
  RebuildDatabase db;
  // 300 chunks of one record each, every one the same id: the merge must keep chunk order.
  for (int i = 0; i < 300; ++i) {
    // Chunk files are written directly under their IndexChunkName names, so the count reaches 300
    // without 300 × 807 records.
    const auto enc = EncodeIndexRecord(Record("same@x", "g" + std::to_string(i)));
    ASSERT_TRUE(WriteFileAtomic(IndexFilePath(IndexChunkName(i)), std::string(enc.begin(), enc.end())));
  }
  ASSERT_TRUE(AssembleIndex(299));
  const auto index = FileRecords("index.dat");
  ASSERT_EQ(index.size(), 300u);
  // Group gN must be at position N: equal ids keep chunk order through every merge round.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(index[i].group, "g" + std::to_string(i));
  // Any newidx file left in the news folder fails the test and is named.
  for (const DirEntry& e : ListDirectory(db.News(), "newidx*")) ADD_FAILURE() << e.name;
}

TEST(IndexChunks, NoChunkLeavesNoIndex) {
  RebuildDatabase db;
  db.AddIndexEntry("old@x", "g", "00000001.in");
  // -1 means no chunk was written. The merge still succeeds, and the index.dat written before is
  // gone afterwards.
  ASSERT_TRUE(AssembleIndex(-1));
  EXPECT_FALSE(PathExists(IndexFilePath("index.dat")));
}

TEST(IndexChunks, PrepareRemovesStaleChunksAndMergesFeedIndexes) {
  RebuildDatabase db;
  db.AddIndexEntry("local@x", "g", "00000001.in");
  IndexRecord fed = Record("fed@x", "g");
  fed.feed = "peer.example.com";
  ASSERT_GE(IndexInsert("peer.example.com.idx", fed, -1), 0);
  ASSERT_TRUE(WriteFileAtomic(IndexFilePath("newidx.003"), std::string(kIndexRecordSize, 'q')));
  // A leftover chunk is expected to be deleted, and the feed's own index file folded into
  // index.dat with its feed field kept.
  PrepareIndexRebuild();
  EXPECT_FALSE(PathExists(IndexFilePath("newidx.003")));
  EXPECT_FALSE(PathExists(IndexFilePath("peer.example.com.idx")));
  IndexRecord found;
  ASSERT_GE(IndexFind("fed@x", "index.dat", found, -1), 0);
  EXPECT_EQ(found.feed, "peer.example.com");
}

}  // namespace
}  // namespace bvk
