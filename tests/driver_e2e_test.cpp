// The program in a terminal: the title box, the messages for missing files, and where things
// stand on the screen afterwards.
#include <gtest/gtest.h>

#include "e2e_fixture.hpp"

namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;

// The index that belongs to kTwoQuotes, with entries 1 and 23. The explicit length keeps the NUL
// bytes in the string.
const std::string kIndex("\x01\0\0\0\x17\0\0\0", 8);

class Driver : public EndToEnd {};

// Messages go to the terminal and leave standard output empty, since that carries only the quote.
// Without a collection no index may be created either.
TEST_F(Driver, NeitherFileShowsTheBoxAndTheMissingCollection) {
  const auto result = run_in_terminal(dir_.path());
  EXPECT_EQ(rows_from(result, 1, 7), joined(kBox, Strings{"", "QUOTES.BBS not found!", ""}));
  EXPECT_EQ(result.cursor, (Position{1, 7}));
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(result.exited_zero());
  EXPECT_TRUE(result.settings_restored);
}

TEST_F(Driver, IndexWithoutCollectionIsLeftAlone) {
  write_file(dir_.file("QUOTES.IDX"), kIndex);
  const auto result = run_in_terminal(dir_.path());
  EXPECT_EQ(rows_from(result, 5, 3), (Strings{"", "QUOTES.BBS not found!", ""}));
  EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")), kIndex);
  EXPECT_EQ(files(), (Strings{"QUOTES.IDX"}));
  EXPECT_TRUE(result.exited_zero());
}

// The run uses the real clock, so either quote may be picked, and the test accepts both but
// requires status and output to agree. The build's own status is always the second quote's, as it
// is drawn over the first. The 14 rows checked leave the cursor on row 15.
TEST_F(Driver, CollectionWithoutIndexBuildsItThenPicks) {
  write_collection(kTwoQuotes);
  const auto result = run_in_terminal(dir_.path());
  const Strings first = {"Quote# = 1 / 2", "IdxPtr = 1"};
  const Strings second = {"Quote# = 2 / 2", "IdxPtr = 23"};
  const Strings pick = rows_from(result, 12, 2);
  ASSERT_TRUE(pick == first || pick == second) << pick[0];
  EXPECT_EQ(rows_from(result, 1, 14),
            joined(kBox, Strings{"", "QUOTES.IDX not found!", "Creating index..."}, second,
                   Strings{"Done!", ""}, pick, Strings{""}));
  EXPECT_EQ(result.stdout_bytes, pick == first ? "First line\r\nsecond\r\n" : "Next\r\n");
  EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")), kIndex);
  EXPECT_EQ(files(), (Strings{"QUOTES.BBS", "QUOTES.IDX"}));
  EXPECT_EQ(result.cursor, (Position{1, 15}));
  EXPECT_TRUE(result.exited_zero());
}

// With an index in place there are no build messages, so the pick's status follows the box and the
// empty row directly, on rows 6 and 7 (elements 5 and 6, counted from 0).
TEST_F(Driver, BothPresentGoStraightToThePick) {
  write_collection(kTwoQuotes);
  write_file(dir_.file("QUOTES.IDX"), kIndex);
  const auto result = run_in_terminal(dir_.path());
  EXPECT_EQ(rows_from(result, 1, 5), joined(kBox, Strings{""}));
  EXPECT_TRUE(result.rows[5].starts_with("Quote# = ")) << result.rows[5];
  EXPECT_TRUE(result.rows[6].starts_with("IdxPtr = ")) << result.rows[6];
  EXPECT_EQ(result.rows[7], "");
  EXPECT_EQ(result.cursor, (Position{1, 9}));
  EXPECT_EQ(read_file(dir_.file("QUOTES.IDX")), kIndex);
}

TEST_F(Driver, ArgumentsChangeNothing) {
  write_collection(kTwoQuotes);
  // An index with a single entry makes the pick certain: it can only be "Quote# = 1 / 1" at 23,
  // which is "Next". It also shows that an existing index is used as it stands, although the
  // collection has two quotes.
  write_file(dir_.file("QUOTES.IDX"), std::string("\x17\0\0\0", 4));
  TerminalOptions options;
  options.args = {"--help", "-x", "QUOTES.BBS"};
  const auto result = run_in_terminal(dir_.path(), options);
  EXPECT_EQ(rows_from(result, 1, 8),
            joined(kBox, Strings{"", "Quote# = 1 / 1", "IdxPtr = 23", ""}));
  EXPECT_EQ(result.stdout_bytes, "Next\r\n");
  EXPECT_TRUE(result.exited_zero());
}

// The 24 old lines leave the cursor on row 25. The program then ends six lines: four of the box,
// an empty one and the message. The screen scrolls by six, so "old 7" comes to the top and "old
// 24" to row 18.
TEST_F(Driver, StartedOnTheLastRowTheBoxScrollsTheScreen) {
  TerminalOptions options;
  for (int i = 1; i <= 24; ++i) options.prefill += "old " + std::to_string(i) + "\r\n";
  options.start_row = 25;
  const auto result = run_in_terminal(dir_.path(), options);
  EXPECT_EQ(result.rows[0], "old 7");
  EXPECT_EQ(result.rows[17], "old 24");
  EXPECT_EQ(rows_from(result, 19, 7), joined(kBox, Strings{"", "QUOTES.BBS not found!", ""}));
  EXPECT_EQ(result.cursor, (Position{1, 25}));
}

TEST_F(Driver, NarrowScreenWrapsEagerlyAsTheConsoleDoes) {
  TerminalOptions options;
  // Half the width of the box, so each of its lines takes two rows and a gap. The message breaks
  // after "QUOTES.BBS not", exactly 14 characters, but leaves no gap there because its text goes
  // on in the next row. All of it ends on row 16, so a height of 18 avoids scrolling.
  options.width = 14;
  options.height = 18;
  const auto result = run_in_terminal(dir_.path(), options);
  // 28 columns fill two rows exactly; the wrap already moved down, so CR LF leaves a gap.
  EXPECT_EQ(rows_from(result, 1, 16),
            (Strings{"\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
                     "\u2550\u2550",
                     "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
                     "\u2550\u2557",
                     "", "\u2551 Aphorizmator", " v2.0        \u2551", "", "\u2551 Wisdom of ma",
                     "ny ages      \u2551", "",
                     "\u255A\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
                     "\u2550\u2550",
                     "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
                     "\u2550\u255D",
                     "", "", "QUOTES.BBS not", " found!", ""}));
  EXPECT_EQ(result.cursor, (Position{1, 16}));
}

TEST_F(Driver, AsciiLocaleDrawsTheBoxWithPlainCharacters) {
  TerminalOptions options;
  // LC_ALL overrides the other locale variables, so the outcome does not depend on what else the
  // environment sets.
  options.env = {"LANG=C", "LC_ALL=C"};
  const auto result = run_in_terminal(dir_.path(), options);
  EXPECT_EQ(rows_from(result, 1, 4),
            (Strings{"+==========================+", "| Aphorizmator v2.0        |",
                     "| Wisdom of many ages      |", "+==========================+"}));
}

TEST_F(Driver, TypeAheadDoesNotDisturbTheCursorReply) {
  TerminalOptions options;
  options.start_row = 3;
  // The up arrow is an escape sequence, as is the terminal's reply to the cursor query, and both
  // arrive on the same input; the program has to find the reply behind the typed keys.
  options.stdin_text = "ls -l\x1b[A";
  const auto result = run_in_terminal(dir_.path(), options);
  // The terminal may echo the keys before the program turns echo off; the box then starts
  // right after them, where the cursor really stood.
  EXPECT_TRUE(result.rows[2] == kBox[0] || result.rows[2] == "ls -l^[[A" + kBox[0])
      << result.rows[2];
  EXPECT_EQ(rows_from(result, 4, 6), joined(Strings(kBox.begin() + 1, kBox.end()),
                                            Strings{"", "QUOTES.BBS not found!", ""}));
  EXPECT_EQ(result.cursor, (Position{1, 9}));
  EXPECT_TRUE(result.settings_restored);
}

// Without cursor control the console writes plain lines to standard error, which in these
// cases is the terminal itself.
struct PlainCase {
  const char* name;
  std::vector<std::string> env;
  // False makes the terminal stay silent when asked where the cursor is.
  bool answer_cursor_query;
  Strings box;
  friend void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from EndToEnd.
class DriverPlain : public EndToEnd, public ::testing::WithParamInterface<PlainCase> {};

// The text must look the same as with cursor control, starting from row 2, and the terminal
// settings must be put back even though the console fell back.
TEST_P(DriverPlain, ConsoleFallsBackToLinesOnStandardError) {
  TerminalOptions options;
  options.env = GetParam().env;
  options.answer_cursor_query = GetParam().answer_cursor_query;
  options.start_row = 2;
  const auto result = run_in_terminal(dir_.path(), options);
  EXPECT_EQ(rows_from(result, 2, 7),
            joined(GetParam().box, Strings{"", "QUOTES.BBS not found!", ""}));
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_TRUE(result.exited_zero());
  EXPECT_TRUE(result.settings_restored);
}

// Each case has one reason to fall back. The dumb terminal would answer the query, so its type
// alone decides, and its C locale gives the ASCII box. The silent terminal keeps the default
// environment and therefore the line-drawing box.
INSTANTIATE_TEST_SUITE_P(
    Terminals, DriverPlain,
    ::testing::Values(PlainCase{"DumbTerminal",
                                {"TERM=dumb", "LANG=C"},
                                true,
                                {"+==========================+", "| Aphorizmator v2.0        |",
                                 "| Wisdom of many ages      |", "+==========================+"}},
                      PlainCase{"NoCursorReply", {}, false, kBox}),
    [](const auto& info) { return std::string(info.param.name); });

// Here lines on standard error end in a bare line feed, while the quote on standard output keeps
// its CR LF.
TEST_F(Driver, WithoutATerminalMessagesGoToStandardError) {
  const auto missing = run_detached(dir_.path());
  EXPECT_EQ(missing.stderr_bytes, kBox[0] + "\n" + kBox[1] + "\n" + kBox[2] + "\n" + kBox[3] +
                                      "\n\nQUOTES.BBS not found!\n");
  EXPECT_EQ(missing.stdout_bytes, "");
  EXPECT_TRUE(missing.exited_zero());

  write_collection(kTwoQuotes);
  const auto built = run_detached(dir_.path());
  // The text sought is one unbroken piece, so it also proves that the first quote's status was not
  // written as a line of its own. It stops at "Quote# = " because the number that follows depends
  // on the pick.
  EXPECT_NE(built.stderr_bytes.find("QUOTES.IDX not found!\nCreating index...\nQuote# = 2 / 2\n"
                                    "IdxPtr = 23\nDone!\n\nQuote# = "),
            std::string::npos)
      << built.stderr_bytes;
  EXPECT_TRUE(built.stdout_bytes == "Next\r\n" || built.stdout_bytes == "First line\r\nsecond\r\n")
      << built.stdout_bytes;
  EXPECT_TRUE(built.exited_zero());
}

}  // namespace
