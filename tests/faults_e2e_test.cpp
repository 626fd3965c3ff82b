// Whatever the files hold and whatever happens around it, the program shows a quote or a
// clear message, exits 0, leaves QUOTES.BBS alone, leaves no partial index and no temporary
// file, and gives the terminal back as it found it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "e2e_fixture.hpp"
#include "index_bytes.hpp"
#include "quotes/index_file.hpp"

namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;

// Prepares a directory holding a collection and sometimes an index, runs the real program there in
// an emulated terminal, then judges the screen rows, the raw standard output and the files left
// behind. A table of cases supplies its own preparation and two predicates, one for the screen and
// one for the output. Other tests starve the run of memory, make one read fail, resize the
// terminal or break standard output. They share `expect_sound_run`, which needs the state of the
// index from just before the run. Where the clock chooses the quote, the checks accept whichever
// one was drawn.
std::string noise(std::size_t size, unsigned seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on each run and a
  // failure can be repeated.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The index as it stands, if it is a file.
std::optional<std::string> index_file(const std::string& dir) {
  // A missing index and a directory in its place both give no value, so `read_file` is reached
  // only for a regular file.
  struct stat info {};
  const std::string index = dir + "/QUOTES.IDX";
  if (::stat(index.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return read_file(index);
}

// What every run must leave behind, whatever it was given: an index that was there is
// unchanged, one that was built is whole.
void expect_sound_run(const TerminalResult& result, const std::string& dir,
                      const std::optional<std::string>& index_before) {
  EXPECT_TRUE(result.exited_zero()) << result.wait_status;
  EXPECT_TRUE(result.settings_restored);
  EXPECT_FALSE(has_temporary_index(dir)) << "temporary file left";
  const auto index_after = index_file(dir);
  // Comparing the optionals also catches a deleted index, because no value differs from any
  // content, even from an empty string.
  if (index_before) {
    EXPECT_EQ(index_after, index_before);
  } else if (index_after) {
    // Only the size is judged here: 8 bytes pass as two entries, 7 fail. Tests that know the right
    // entries must compare the content themselves.
    EXPECT_EQ(index_after->size() % quotes::kEntrySize, 0u) << "partial index";
  }
}

using ScreenCheck = std::function<bool(const Strings& rows)>;

// One row of the table: `prepare` fills the directory before the run, then `screen_ok` sees the
// rows and `output_ok` the bytes of standard output.
struct InputCase {
  const char* name;
  std::function<void(EndToEnd&, const std::string& dir)> prepare;
  ScreenCheck screen_ok;
  std::function<bool(const std::string&)> output_ok;
  // Needed where a case relies on file modes, since root reads a file whatever its mode says. The
  // default lets the other cases leave it out.
  bool as_unprivileged_user = false;
  // GoogleTest finds this by argument-dependent lookup and prints the case by name instead of
  // dumping its bytes.
  friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};

// The screen shows `text` as a row.
ScreenCheck row(std::string text) {
  // The text is captured by copy because the check runs long after this call has returned.
  return [text](const Strings& rows) { return shows(rows, text); };
}

// The pick's status lines name one of `entries` and that entry, whichever the clock chose.
ScreenCheck picks_one_of(std::vector<std::int32_t> entries) {
  return [entries](const Strings& rows) {
    const std::string of = " / " + std::to_string(entries.size());
    // The bound keeps `rows[i + 1]` in range and, written as an addition, also holds for an empty
    // screen.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
      std::size_t number = 0;
      // sscanf returns 1 as soon as the number is read, even if the rest of the row differs. The
      // comparison with the rebuilt row below is what checks the total and the row's end.
      if (std::sscanf(rows[i].c_str(), "Quote# = %zu / ", &number) != 1) continue;
      // The range test must come first: a 0 would wrap the subscript. With six entries and a pick
      // of 3, the rows must be "Quote# = 3 / 6" and "IdxPtr = " with the third entry. The first
      // row that parses decides the result.
      return number >= 1 && number <= entries.size() &&
             rows[i] == "Quote# = " + std::to_string(number) + of &&
             rows[i + 1] == "IdxPtr = " + std::to_string(entries[number - 1]);
    }
    return false;
  };
}

std::vector<std::int32_t> entries_of(const std::string& index) {
  std::vector<std::int32_t> entries;
  // Bytes after the last whole entry are dropped: with 10 bytes, entries are read at 0 and 4, and
  // 8 + 4 exceeds the size.
  for (std::size_t at = 0; at + quotes::kEntrySize <= index.size(); at += quotes::kEntrySize) {
    unsigned char bytes[quotes::kEntrySize];
    std::memcpy(bytes, index.data() + at, sizeof bytes);
    entries.push_back(quotes::decode_entry(bytes));
  }
  return entries;
}

std::string joined_rows(const Strings& rows) {
  std::string all;
  for (const auto& text : rows) all += text + "\n";
  return all;
}

bool nothing(const std::string& out) {
  return out.empty();
}
bool anything(const std::string&) {
  return true;
}

// The using-declaration makes `write_collection` public here, so that the free function
// `collection` can call it for the table's lambdas.
class Faults : public EndToEnd, public ::testing::WithParamInterface<InputCase> {
 public:
  using EndToEnd::write_collection;
};

TEST_P(Faults, InputsGiveAQuoteOrAClearMessage) {
  GetParam().prepare(*this, dir_.path());
  // Taken after the preparation and before the run, so an index planted by the case is the one
  // that must survive.
  const auto index_before = index_file(dir_.path());
  TerminalOptions options;
  options.as_unprivileged_user = GetParam().as_unprivileged_user;
  const auto result = run_in_terminal(dir_.path(), options);
  expect_sound_run(result, dir_.path(), index_before);
  EXPECT_TRUE(GetParam().screen_ok(result.rows)) << joined_rows(result.rows);
  EXPECT_TRUE(GetParam().output_ok(result.stdout_bytes)) << result.stdout_bytes.substr(0, 200);
}

const ScreenCheck kNotFound = row("QUOTES.BBS not found!");
const ScreenCheck kNoQuotes = row("No quotes in QUOTES.BBS!");
// An index that was there holds no entry, whatever the collection holds.
const ScreenCheck kNoEntries = [](const Strings& rows) {
  // Both messages matter: reporting the collection as empty would be wrong here, since the index
  // is what lacks entries.
  return shows(rows, "No quotes in QUOTES.IDX!") && !kNoQuotes(rows);
};
// Entries count bytes from 1, so 0 and the negative ones lie before the file. "Next" and its line
// end fill offsets 22 to 27, so 29 is offset 28, the first position after them. Whichever is
// drawn, no text may come out.
const std::vector<std::int32_t> kWildEntries = {0, -5, 29, 1000000, INT32_MAX, INT32_MIN};
// 4 MiB, or 1048576 entries. The same string is written to disk and decoded for the screen check,
// so the two cannot disagree.
const std::string kLargeIndex = noise(4 << 20, 9);

// The downcast holds only because `prepare` is called with a `Faults` object; a table entry used
// from another fixture must not come through here.
void collection(EndToEnd& t, const std::string& bytes) {
  static_cast<Faults&>(t).write_collection(bytes);
}

// The last argument turns the case's name into part of the test's name, so names must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Faults,
    ::testing::Values(InputCase{"EmptyCollection", [](auto& t, auto&) { collection(t, ""); },
                                kNoQuotes, nothing},
                      InputCase{"OnlyEmptyLines",
                                [](auto& t, auto&) { collection(t, "\r\n\r\n\n\r\n"); }, kNoQuotes,
                                nothing},
                      InputCase{"OnlyCarriageReturns",
                                [](auto& t, auto&) { collection(t, "\r\r\r\r\r"); }, kNoQuotes,
                                nothing},
                      InputCase{"BinaryNoise",
                                [](auto& t, auto&) { collection(t, noise(200000, 3)); },
                                row("Done!"), anything},
                      InputCase{"NulBytes",
                                [](auto& t, auto&) {
                                  // The explicit count is needed to put NULs in the string; a
                                  // literal converted from a pointer would end at the first one.
                                  collection(t, std::string(5000, '\0') + "\r\n\r\n");
                                },
                                kNoQuotes, nothing},
                      InputCase{"HundredMegabyteLineWithoutEnd",
                                [](auto& t, auto&) { collection(t, std::string(100 << 20, 'a')); },
                                row("IdxPtr = 1"),
                                [](const std::string& out) {
                                  // The length is compared before the content, so a lost tail or
                                  // an added line end fails: exactly 104857600 bytes must come
                                  // out.
                                  return out.size() == (100u << 20) &&
                                         out.find_first_not_of('a') == std::string::npos;
                                }},
                      InputCase{"CollectionIsADirectory",
                                [](auto&, const std::string& dir) {
                                  ::mkdir((dir + "/QUOTES.BBS").c_str(), 0755);
                                },
                                kNotFound, nothing},
                      InputCase{"CollectionIsAFifo",
                                [](auto&, const std::string& dir) {
                                  ::mkfifo((dir + "/QUOTES.BBS").c_str(), 0644);
                                },
                                kNotFound, nothing},
                      InputCase{"CollectionIsASymlinkLoop",
                                [](auto&, const std::string& dir) {
                                  (void)::symlink("QUOTES.BBS", (dir + "/QUOTES.BBS").c_str());
                                },
                                kNotFound, nothing},
                      InputCase{"CollectionIsUnreadable",
                                [](auto& t, const std::string& dir) {
                                  // The collection loses all its permission bits while the
                                  // directory is opened to everyone, so only reading the
                                  // collection stands in the way of the unprivileged run.
                                  collection(t, kTwoQuotes);
                                  ::chmod((dir + "/QUOTES.BBS").c_str(), 0);
                                  ::chmod(dir.c_str(), 0777);
                                },
                                kNotFound, nothing, true},
                      InputCase{"IndexIsADirectory",
                                [](auto& t, const std::string& dir) {
                                  collection(t, kTwoQuotes);
                                  ::mkdir((dir + "/QUOTES.IDX").c_str(), 0755);
                                },
                                row("Cannot write QUOTES.IDX!"),
                                [](const std::string& out) {
                                  // No index can be stored, yet a quote is still expected. The
                                  // clock picks it, so either one is accepted, but only complete.
                                  return out == "Next\r\n" || out == "First line\r\nsecond\r\n";
                                }},
                      InputCase{"IndexEmpty",
                                [](auto& t, const std::string& dir) {
                                  collection(t, kTwoQuotes);
                                  // An existing index is used as it is, even when empty: the run
                                  // must report it and leave it empty, not build a new one.
                                  write_file(dir + "/QUOTES.IDX", "");
                                },
                                kNoEntries, nothing},
                      InputCase{"IndexOfThreeBytes",
                                [](auto& t, const std::string& dir) {
                                  collection(t, kTwoQuotes);
                                  // One byte short of a single entry, so there is nothing to draw
                                  // from.
                                  write_file(dir + "/QUOTES.IDX", "\x01\x02\x03");
                                },
                                kNoEntries, nothing},
                      InputCase{"IndexOfTenBytes",
                                [](auto& t, const std::string& dir) {
                                  collection(t, kTwoQuotes);
                                  // Two whole entries and two stray bytes. Both entries are 23, so
                                  // the result is the same whichever is drawn, and the strays must
                                  // not count as a third.
                                  write_file(dir + "/QUOTES.IDX", index_bytes({23, 23}) + "zz");
                                },
                                row("IdxPtr = 23"),
                                [](const std::string& out) { return out == "Next\r\n"; }},
                      InputCase{"EntriesBeforeAndBeyondTheFile",
                                [](auto& t, const std::string& dir) {
                                  collection(t, kTwoQuotes);
                                  write_file(dir + "/QUOTES.IDX", index_bytes(kWildEntries));
                                },
                                picks_one_of(kWildEntries), nothing},
                      InputCase{"IndexMuchLargerThanTheCollection",
                                [](auto& t, const std::string& dir) {
                                  collection(t, kTwoQuotes);
                                  write_file(dir + "/QUOTES.IDX", kLargeIndex);
                                },
                                picks_one_of(entries_of(kLargeIndex)), anything}),
    [](const auto& info) { return std::string(info.param.name); });

// The entry of the quote drawn cannot be read from the index: nothing names a quote, nothing
// is shown. (Where no index could be written, pick_test reads the collection again and fails.)
class UnreadableEntry : public EndToEnd {};

TEST_F(UnreadableEntry, ShowsTheFailureAndNoQuote) {
  write_collection(kTwoQuotes);
  // Entry 23 follows from the first quote: 12 bytes for "First line", 8 for "second", both with
  // line ends, and 2 for the blank line put "Next" at offset 22, counted from 1.
  write_file(dir_.file("QUOTES.IDX"), index_bytes({1, 23}));
  // Only the first pread64 on the index fails; the path filter leaves reads of the collection
  // alone.
  const auto result = run_under_strace(
      dir_.path(), {"-P", dir_.file("QUOTES.IDX"), "-e", "inject=pread64:error=EIO:when=1"});
  expect_sound_run(result, dir_.path(), index_bytes({1, 23}));
  // The neighbouring blank rows are compared too, so a status line next to the message would fail
  // the test.
  EXPECT_EQ(rows_from(result, 5, 3), (Strings{"", "Cannot read QUOTES.IDX!", ""}));
  EXPECT_EQ(result.stdout_bytes, "");
}

// The index's size cannot be had (fstat fails with EIO, as FUSE and network file systems can
// give): the pick says it cannot read the index, rather than take it for an empty one. The
// size is the run's last fstat, of an index that existed or of one just built: a first run
// under strace finds which call that is (the C library and a sanitizer's runtime each make
// their own), a second, the same run, makes it fail.
struct UnknownSizeCase {
  const char* name;
  std::optional<std::string> index;  // none: the run builds it
  Strings rows;                      // from the row below the title box
  friend void PrintTo(const UnknownSizeCase& c, std::ostream* os) { *os << c.name; }
};

class UnknownIndexSize : public EndToEnd, public ::testing::WithParamInterface<UnknownSizeCase> {
 protected:
  // strace's injection of EIO into the last fstat of the program's main thread: the call's
  // name, and its number among the calls of that name.
  std::string failing_last_fstat() {
    const std::string trace = dir_.file("trace");
    run_under_strace(dir_.path(), {"-o", trace, "-e", "trace=newfstatat,fstat,statx"});
    std::istringstream lines(read_file(trace));
    ::unlink(trace.c_str());
    std::string line;
    std::string main_thread;
    std::string last;
    std::map<std::string, int> calls;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string pid;
      std::string call;
      words >> pid >> call;
      if (main_thread.empty()) main_thread = pid;
      const auto name_end = call.find('(');
      if (pid != main_thread || name_end == std::string::npos) continue;  // "<... resumed>"
      last = call.substr(0, name_end);
      ++calls[last];
    }
    return "inject=" + last + ":error=EIO:when=" + std::to_string(calls[last]);
  }
  void prepare() {
    write_collection(kTwoQuotes);
    ::unlink(dir_.file("QUOTES.IDX").c_str());
    if (GetParam().index) write_file(dir_.file("QUOTES.IDX"), *GetParam().index);
  }
};

TEST_P(UnknownIndexSize, SaysTheIndexCannotBeRead) {
  prepare();
  const std::string injection = failing_last_fstat();
  ASSERT_EQ(injection.find("inject=:"), std::string::npos) << "no fstat traced";
  prepare();
  const auto result = run_under_strace(dir_.path(), {"-e", injection});
  expect_sound_run(result, dir_.path(), index_bytes({1, 23}));
  EXPECT_EQ(rows_from(result, 5, GetParam().rows.size()), GetParam().rows) << injection;
  EXPECT_EQ(result.stdout_bytes, "");
}

INSTANTIATE_TEST_SUITE_P(Fstat, UnknownIndexSize,
                         ::testing::Values(UnknownSizeCase{"OfAnExistingIndex",
                                                           index_bytes({1, 23}),
                                                           {"", "Cannot read QUOTES.IDX!", ""}},
                                           UnknownSizeCase{
                                               "OfTheIndexJustBuilt",
                                               std::nullopt,
                                               {"", "QUOTES.IDX not found!", "Creating index...",
                                                "Quote# = 2 / 2", "IdxPtr = 23", "Done!", "",
                                                "Cannot read QUOTES.IDX!", ""}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Short of memory, anywhere from too little to start to enough for everything: the build and
// the pick go on with less, and a run that cannot go on says so. Each limit is tried with a
// small collection and with one large enough to be split into stripes over worker threads.
struct MemoryCase {
  const char* name;
  std::string collection;
  std::vector<std::int32_t> entries;
  std::function<bool(const std::string&)> a_whole_quote;
  rlim_t most;  // the limits go up to this many bytes, in steps of a 64th of it
  friend void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }
};

class ShortOfMemory : public EndToEnd, public ::testing::WithParamInterface<MemoryCase> {};

// The last row with text on it.
std::string last_words(const Strings& rows) {
  // Searches from the bottom up; a blank screen gives an empty string, which matches no message.
  const auto last =
      std::find_if(rows.rbegin(), rows.rend(), [](const auto& r) { return !r.empty(); });
  return last == rows.rend() ? std::string() : *last;
}

TEST_P(ShortOfMemory, EveryRunEndsWithAQuoteOrSaysWhy) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than these limits";
#endif
  write_collection(GetParam().collection);
  // 64 runs for each case: 4 MiB gives steps of 64 KiB, 6 MiB steps of 96 KiB.
  const rlim_t step = GetParam().most / 64;
  for (rlim_t limit = step; limit <= GetParam().most; limit += step) {
    // The index of the previous round is removed first; otherwise later limits would only read it
    // and never try the build.
    SCOPED_TRACE(testing::Message() << "at most " << limit / 1024 << " KiB");
    ::unlink(dir_.file("QUOTES.IDX").c_str());
    TerminalOptions options;
    options.address_space_limit = limit;
    const auto result = run_in_terminal(dir_.path(), options);
    // The title is the sign that the program itself got going; without it, the later checks on
    // messages and exit status would not apply.
    if (std::none_of(result.rows.begin(), result.rows.end(),
                     [](const auto& r) { return r.find("Aphorizmator v2.0") != r.npos; })) {
      // Too little for the C library to start the program (it dies, or says so and exits):
      // nothing of the program's own was done. With a little more the title box is drawn,
      // in plain characters where the character set cannot be looked up.
      EXPECT_EQ(result.stdout_bytes, "");
      EXPECT_EQ(files(), (Strings{"QUOTES.BBS"}));
      continue;
    }
    expect_sound_run(result, dir_.path(), std::nullopt);
    // The index may be absent when it could not be written, but one that exists must hold exactly
    // the right entries; `expect_sound_run` checks only its size.
    if (const auto index = index_file(dir_.path())) {
      EXPECT_EQ(*index, index_bytes(GetParam().entries));
    }
    const std::string ending = last_words(result.rows);
    // Giving up for lack of memory is an accepted ending, so no quote is demanded after it.
    if (ending == "Not enough memory!") continue;
    // From here a quote is due, whether the index reached the disk or the pick had to do without
    // it.
    EXPECT_TRUE(shows(result.rows, "Done!") || shows(result.rows, "Cannot write QUOTES.IDX!"))
        << joined_rows(result.rows);
    EXPECT_TRUE(GetParam().a_whole_quote(result.stdout_bytes))
        << result.stdout_bytes.substr(0, 200) << joined_rows(result.rows);
  }
}

const ShortQuotes kManyQuotes(700000);

// "quote N" of kManyQuotes and its line end.
bool one_of_many(const std::string& out) {
  // Skips the six characters of "quote "; the clamp keeps `substr` from throwing on shorter
  // output. The line end stays in `number`.
  const std::string number = out.substr(std::min(out.size(), std::size_t{6}));
  // The order protects `stol`: by then there are one to six digits followed by the line end.
  // "quote 42" leaves 4 characters with the first non-digit at 2, which is 4 - 2. 699999 passes,
  // 700000 does not.
  return out.starts_with("quote ") && out.ends_with("\r\n") && number.size() > 2 &&
         number.size() <= 8 && number.find_first_not_of("0123456789") == number.size() - 2 &&
         std::stol(number) < 700000;
}

// In the larger case the entries alone take 2.8 MB, at 4 bytes for each of 700000 quotes, nearly
// half of the highest limit.
INSTANTIATE_TEST_SUITE_P(Limits, ShortOfMemory,
                         ::testing::Values(MemoryCase{"TwoQuotes",
                                                      kTwoQuotes,
                                                      {1, 23},
                                                      [](const std::string& out) {
                                                        return out == "Next\r\n" ||
                                                               out == "First line\r\nsecond\r\n";
                                                      },
                                                      rlim_t{4} << 20},
                                           MemoryCase{"ElevenMegabytes",
                                                      kManyQuotes.bytes,
                                                      {kManyQuotes.entries.begin(),
                                                       kManyQuotes.entries.end()},
                                                      one_of_many,
                                                      rlim_t{6} << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

class Disturbed : public EndToEnd {};

TEST_F(Disturbed, TinyTerminalsStillShowTheQuote) {
  write_collection(kTwoQuotes);
  // A single entry leaves the clock no choice, so the exact output can be demanded at every size.
  write_file(dir_.file("QUOTES.IDX"), index_bytes({23}));
  for (const auto& [width, height] : {std::pair{10, 25}, std::pair{80, 1}, std::pair{1, 1}}) {
    TerminalOptions options;
    options.width = width;
    options.height = height;
    const auto result = run_in_terminal(dir_.path(), options);
    expect_sound_run(result, dir_.path(), index_bytes({23}));
    EXPECT_EQ(result.stdout_bytes, "Next\r\n") << width << "x" << height;
  }
}

TEST_F(Disturbed, ResizingWhileRunningChangesNothingElse) {
  std::string bytes;
  // So many quotes keep the build busy long enough for resizes to fall into it.
  for (int i = 0; i < 2000000; ++i) bytes += "quote " + std::to_string(i) + "\r\n\r\n";
  write_collection(bytes);
  TerminalOptions options;
  int resizes = 0;
  // Every turn of the harness resizes, from the start until well into the build.
  options.while_running = [&](pid_t, int master) {
    if (resizes >= 50) return;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(10 + resizes % 20);
    // The width grows from 30 to 79, so no two sizes in a row are equal; Linux sends the signal
    // only when the size changes.
    size.ws_col = static_cast<unsigned short>(30 + resizes);
    ::ioctl(master, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH
    ++resizes;
  };
  const auto result = run_in_terminal(dir_.path(), options);
  expect_sound_run(result, dir_.path(), std::nullopt);
  // Without this the test could pass with the callback never having run.
  EXPECT_GT(resizes, 0);
  // One 4-byte entry per quote, 8000000 bytes in all; a build cut short at a whole entry would get
  // past `expect_sound_run`.
  EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")).size(), 2000000u * 4);
  EXPECT_TRUE(result.stdout_bytes.starts_with("quote ")) << result.stdout_bytes;
}

TEST_F(Disturbed, ClosedOrBrokenStandardOutputIsNoFailure) {
  write_collection(kTwoQuotes);
  for (const auto where : {StandardOutput::closed, StandardOutput::broken_pipe}) {
    TerminalOptions options;
    options.standard_output = where;
    // Read anew in each round: the first starts without an index and builds one, the second must
    // leave that one unchanged.
    const auto index_before = index_file(dir_.path());
    const auto result = run_in_terminal(dir_.path(), options);
    expect_sound_run(result, dir_.path(), index_before);
    // Standard output cannot be inspected here, so the status line on the screen has to show that
    // a quote was picked.
    EXPECT_TRUE(shows(result.rows, "IdxPtr = 23") || shows(result.rows, "IdxPtr = 1"));
  }
}

}  // namespace
