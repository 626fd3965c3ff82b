#include "quotes/index_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support.hpp"

namespace {

using quotes::IndexFile;
using testing_support::ChangeDir;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::TempDir;

struct EncodingCase {
  std::int32_t value;
  std::string bytes;
  friend void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.value; }
};

class EntryEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EntryEncoding, IsLittleEndianTwosComplement) {
  unsigned char bytes[quotes::kEntrySize];
  quotes::encode_entry(GetParam().value, bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), GetParam().bytes);
  EXPECT_EQ(quotes::decode_entry(bytes), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Values, EntryEncoding,
                         ::testing::Values(EncodingCase{1, std::string("\x01\0\0\0", 4)},
                                           EncodingCase{23, std::string("\x17\0\0\0", 4)},
                                           EncodingCase{0x12345678, "\x78\x56\x34\x12"},
                                           EncodingCase{-1, "\xff\xff\xff\xff"},
                                           EncodingCase{INT32_MIN, std::string("\0\0\0\x80", 4)},
                                           EncodingCase{INT32_MAX, "\xff\xff\xff\x7f"}));

class IndexFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ChangeDir here_{dir_.path()};
};

TEST_F(IndexFileTest, PublishedFileHoldsEveryEntryUnderItsName) {
  const mode_t old_mask = ::umask(022);
  {
    IndexFile index = IndexFile::create_beside("QUOTES.IDX");
    for (std::int32_t i = 1; i <= 20000; ++i) index.append(i);
    EXPECT_TRUE(list_dir(dir_.path()).empty()) << "an unfinished index is seen";
    EXPECT_EQ(index.size(), 80000);
    ASSERT_TRUE(index.publish("QUOTES.IDX"));
    EXPECT_EQ(index.entry(20000), 20000);
  }
  ::umask(old_mask);
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"QUOTES.IDX"}));
  const std::string bytes = read_file("QUOTES.IDX");
  ASSERT_EQ(bytes.size(), 80000u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x01\0\0\0\x02\0\0\0", 8));
  struct stat info {};
  ASSERT_EQ(::stat("QUOTES.IDX", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(IndexFileTest, UnpublishedFileIsRemoved) {
  {
    IndexFile index = IndexFile::create_beside("QUOTES.IDX");
    index.append(5);
    IndexFile moved = std::move(index);
    moved.append(6);
    EXPECT_EQ(moved.entry(2), 6);
  }
  EXPECT_TRUE(list_dir(dir_.path()).empty());
}

TEST_F(IndexFileTest, AMovedFromIndexIsEmpty) {
  for (const char* name : {"QUOTES.IDX", "missing/QUOTES.IDX"}) {
    SCOPED_TRACE(name);
    IndexFile index = IndexFile::create_beside(name);
    index.append(5);
    index.append(6);
    IndexFile moved = std::move(index);
    IndexFile assigned;
    assigned = std::move(moved);
    for (IndexFile* empty : {&index, &moved}) {
      EXPECT_FALSE(empty->is_open());
      EXPECT_FALSE(empty->on_disk());
      EXPECT_EQ(empty->size(), 0);
      EXPECT_EQ(empty->entry(1), std::nullopt);
    }
    EXPECT_TRUE(assigned.is_open());
    EXPECT_EQ(assigned.size(), 8);
  }
}

TEST_F(IndexFileTest, AnIndexPublishedMeanwhileByAnotherRunCountsAsPublished) {
  IndexFile index = IndexFile::create_beside("QUOTES.IDX");
  index.append(7);
  testing_support::write_file("QUOTES.IDX", std::string("\x07\0\0\0", 4));
  EXPECT_TRUE(index.publish("QUOTES.IDX"));
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"QUOTES.IDX"}));
  EXPECT_EQ(index.entry(1), 7);
}

// Whatever stands under the name: the next run takes a regular file there for its index.
TEST_F(IndexFileTest, PublishNeverReplacesWhatStandsThereAndKeepsTheEntriesReadable) {
  for (const bool an_index : {true, false}) {
    SCOPED_TRACE(an_index ? "a file" : "a directory");
    if (an_index) {
      testing_support::write_file("QUOTES.IDX", "old!");
    } else {
      ASSERT_EQ(::mkdir("QUOTES.IDX", 0755), 0);
    }
    IndexFile index = IndexFile::create_beside("QUOTES.IDX");
    index.append(7);
    index.append(9);
    EXPECT_EQ(index.publish("QUOTES.IDX"), an_index);
    if (an_index) {
      EXPECT_EQ(read_file("QUOTES.IDX"), "old!");
    }
    EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"QUOTES.IDX"}));
    EXPECT_TRUE(index.on_disk());
    EXPECT_EQ(index.size(), 8);
    EXPECT_EQ(index.entry(2), 9);
    ::unlink("QUOTES.IDX");
    ::rmdir("QUOTES.IDX");
  }
}

TEST_F(IndexFileTest, WithoutAFileTheEntriesAreOnlyCounted) {
  IndexFile index = IndexFile::create_beside("missing/QUOTES.IDX");
  EXPECT_TRUE(index.is_open());
  EXPECT_FALSE(index.on_disk());
  index.append(1);
  index.append(50);
  EXPECT_EQ(index.size(), 8);
  EXPECT_EQ(index.entry(1), std::nullopt);
  EXPECT_FALSE(index.publish("QUOTES.IDX"));
  EXPECT_TRUE(list_dir(dir_.path()).empty());
}

TEST_F(IndexFileTest, OnlyRegularFilesOpenForUpdate) {
  EXPECT_FALSE(IndexFile::open_for_update("QUOTES.IDX").is_open());
  ASSERT_EQ(::mkdir("QUOTES.IDX", 0755), 0);
  EXPECT_FALSE(IndexFile::open_for_update("QUOTES.IDX").is_open());
  testing_support::write_file("OTHER.IDX", std::string("\x17\0\0\0\x01", 5));
  IndexFile index = IndexFile::open_for_update("OTHER.IDX");
  ASSERT_TRUE(index.is_open());
  EXPECT_EQ(index.size(), 5);
  EXPECT_EQ(index.entry(1), 23);
  EXPECT_EQ(index.entry(2), std::nullopt);
}

}  // namespace
