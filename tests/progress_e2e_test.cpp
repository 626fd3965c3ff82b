// The build's progress on a collection that reads slowly: the status lines follow the quotes
// found while the build still runs, not only at its end, and only whole frames are seen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e_fixture.hpp"

namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;

constexpr int kQuotes = 6;

class SlowCollection : public EndToEnd {};

TEST_F(SlowCollection, StatusLinesFollowTheQuotesWhileTheBuildRuns) {
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace";
  // Each quote runs over more than one read of the collection.
  std::string bytes;
  for (int i = 1; i <= kQuotes; ++i) {
    bytes += "quote " + std::to_string(i) + "\r\n";
    for (int line = 0; line < 5000; ++line) bytes += std::string(70, 'a' + i) + "\r\n";
    bytes += "\r\n";
  }
  write_collection(bytes);

  TerminalOptions options;
  std::vector<int> seen_while_building;
  options.while_running_on_screen = [&](pid_t, int, EmulatedScreen& screen) {
    const auto rows = screen.rows();
    if (shows(rows, "Done!")) return;
    for (int quote = 1; quote <= kQuotes; ++quote) {
      const std::string line = "Quote# = " + std::to_string(quote) + " / " + std::to_string(quote);
      if (shows(rows, line) &&
          (seen_while_building.empty() || seen_while_building.back() != quote)) {
        seen_while_building.push_back(quote);
      }
    }
  };
  // Every read of a file takes a fifth of a second.
  const auto result = run_slowly(dir_.path(), options, std::chrono::milliseconds(200));
  EXPECT_TRUE(result.exited_zero());
  EXPECT_TRUE(shows(result.rows, "Done!"));
  EXPECT_TRUE(
      shows(result.rows, "Quote# = " + std::to_string(kQuotes) + " / " + std::to_string(kQuotes)));
  // The first quote is drawn at once; later ones as the reads bring them, before the end.
  ASSERT_FALSE(seen_while_building.empty());
  EXPECT_EQ(seen_while_building.front(), 1);
  EXPECT_GE(seen_while_building.size(), 3u) << ::testing::PrintToString(seen_while_building);
}

// What is wrong with the screen as one frame: status lines whose IdxPtr is not the entry of
// the quote they number, or, while the build runs, the cursor not below them where the next
// output goes. Empty when nothing is.
std::string fault_of_frame(const EmulatedScreen& screen, const std::vector<long>& entries) {
  const Strings rows = screen.rows();
  const bool building = !shows(rows, "Done!");
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    int quote = 0;
    int count = 0;
    if (std::sscanf(rows[i].c_str(), "Quote# = %d / %d", &quote, &count) != 2) continue;
    if (quote < 1 || quote > static_cast<int>(entries.size())) return "no such quote: " + rows[i];
    if (rows[i + 1] != "IdxPtr = " + std::to_string(entries[quote - 1])) {
      return rows[i] + " above " + rows[i + 1];
    }
    const Position below{1, static_cast<int>(i) + 3};
    if (building && screen.cursor() != below) {
      return "cursor at row " + std::to_string(screen.cursor().y) + ", column " +
             std::to_string(screen.cursor().x) + " below " + rows[i];
    }
  }
  return "";
}

TEST_F(SlowCollection, EveryOutputShowsAWholeFrame) {
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace";
  const ShortQuotes collection(120000);
  write_collection(collection.bytes);
  TerminalOptions options;
  std::set<std::string> counts_while_building;
  Strings faults;
  options.while_running_on_screen = [&](pid_t, int, EmulatedScreen& screen) {
    const std::string fault = fault_of_frame(screen, collection.entries);
    if (!fault.empty()) faults.push_back(fault);
    const Strings rows = screen.rows();
    if (shows(rows, "Done!")) return;
    for (const auto& row : rows) {
      if (row.starts_with("Quote# = ")) counts_while_building.insert(row);
    }
  };
  const auto result = run_slowly(dir_.path(), options);
  EXPECT_TRUE(result.exited_zero());
  EXPECT_TRUE(shows(result.rows, "Done!"));
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  EXPECT_GE(counts_while_building.size(), 3u) << "frames seen while the build ran";
}

// Every byte the process has read so far, from any file.
long bytes_read_by(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long count = 0;
  while (io >> name >> count) {
    if (name == "rchar:") return count;
  }
  return -1;
}

TEST_F(SlowCollection, FirstStatusLinesShowThroughAStretchWithoutQuotes) {
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace";
  // Forty reads without a quote start after the first quote.
  const std::size_t size = std::size_t{10} << 20;
  write_collection("the only quote\r\n\r\n" + std::string(size, '\0'));
  TerminalOptions options;
  std::optional<long> read_when_shown;
  options.while_running_on_screen = [&](pid_t pid, int, EmulatedScreen& screen) {
    const Strings rows = screen.rows();
    if (!read_when_shown && shows(rows, "Quote# = 1 / 1") && shows(rows, "IdxPtr = 1")) {
      read_when_shown = bytes_read_by(pid);
    }
  };
  const auto result = run_slowly(dir_.path(), options);
  EXPECT_TRUE(result.exited_zero());
  EXPECT_TRUE(shows(result.rows, "Done!"));
  ASSERT_TRUE(read_when_shown.has_value());
  EXPECT_GE(*read_when_shown, 0);
  // Workers read a stripe or two ahead of the one reported first.
  EXPECT_LT(*read_when_shown, static_cast<long>(size / 2)) << "shown only as the build ended";
}

// The rows a console `width` columns wide and `height` rows high shows at the end for `lines`,
// each ended by CR LF, written from its top row: a line wraps as soon as it fills the last
// column, and the screen scrolls at its last row. Trailing blanks are dropped.
Strings console_rows(const Strings& lines, int width, int height) {
  Strings rows;
  for (const std::string& line : lines) {
    std::string row;
    int cells = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      row += line[i];
      const bool ends_a_character = i + 1 == line.size() || (line[i + 1] & 0xC0) != 0x80;
      if (ends_a_character && ++cells == width) {
        rows.push_back(row);
        row.clear();
        cells = 0;
      }
    }
    rows.push_back(row);
  }
  rows.push_back("");  // the cursor's
  if (static_cast<int>(rows.size()) > height) rows.erase(rows.begin(), rows.end() - height);
  rows.resize(static_cast<std::size_t>(height));
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);  // as the screen's
  return rows;
}

class NarrowTerminal : public SlowCollection, public ::testing::WithParamInterface<int> {};

// However the status lines wrap, they are redrawn where they stand: the screen ends as if the
// last ones alone had been drawn, and what goes to the terminal does not grow with the quotes.
TEST_P(NarrowTerminal, EndsWithOnePairOfStatusLines) {
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace";
  constexpr int kMany = 120000;  // counts of one to six digits
  const ShortQuotes collection(kMany);
  write_collection(collection.bytes);
  TerminalOptions options;
  options.width = GetParam();
  const auto result = run_slowly(dir_.path(), options);
  ASSERT_TRUE(result.exited_zero());
  ASSERT_TRUE(result.stdout_bytes.starts_with("quote ")) << result.stdout_bytes;
  const int picked = std::stoi(result.stdout_bytes.substr(6));
  const std::string count = std::to_string(kMany);
  const Strings lines =
      joined(kBox, Strings{"", "QUOTES.IDX not found!", "Creating index...",
                           "Quote# = " + count + " / " + count,
                           "IdxPtr = " + std::to_string(collection.entries.back()), "Done!", "",
                           "Quote# = " + std::to_string(picked + 1) + " / " + count,
                           "IdxPtr = " + std::to_string(collection.entries[picked]), ""});
  EXPECT_EQ(result.rows, console_rows(lines, options.width, options.height));
  EXPECT_LT(result.output.size(), std::size_t{64} << 10) << "a frame per quote";
  EXPECT_TRUE(result.settings_restored);
}

INSTANTIATE_TEST_SUITE_P(Widths, NarrowTerminal, ::testing::Values(1, 2, 10, 20, 23, 30, 80));

}  // namespace
