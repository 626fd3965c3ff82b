// Runs the driver inside the test process, in a temporary directory, on an 80 x 25 screen
// model whose rows the test reads back.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "app/run_state.hpp"
#include "console/console.hpp"
#include "quotes/quote_out.hpp"
#include "support.hpp"
#include "sys/io.hpp"

namespace testing_support {

// The seeds that make the draw pick quote 1 or quote 2 of two: rand() after srand(1) is 346,
// after srand(4) it is odd.
inline constexpr std::time_t kPicksFirstOfTwo = 1;
inline constexpr std::time_t kPicksSecondOfTwo = 4;

class InProcessRun {
 public:
  // An 80 x 25 screen with the cursor at the top left, unless told otherwise.
  explicit InProcessRun(int width = 80, int height = 25, console::Cursor start = {1, 1});
  InProcessRun(const InProcessRun&) = delete;
  InProcessRun& operator=(const InProcessRun&) = delete;

  void write_collection(const std::string& bytes) { write_file(dir.file("QUOTES.BBS"), bytes); }
  void write_index(const std::vector<std::int32_t>& entries);
  std::vector<std::int32_t> index_entries() const;

  // The whole program, with the clock standing at `now`.
  void run(std::time_t now = kPicksFirstOfTwo);
  // What the driver does before it starts the builder, with the index built beside
  // `index_name`: the collection opened, the entry set, the new index made.
  void prepare_build(const char* index_name);
  // The clock that seeds the pick stands at `now`.
  void stop_clock_at(std::time_t now);

  // Screen rows as bytes, trailing blanks dropped.
  std::string row(int y) const;
  std::vector<std::string> rows(int first, int count) const;
  // What the last run wrote to standard output.
  const std::string& output() const { return output_; }

  console::Console& con() { return *con_; }
  quotes::QuoteOut& out() { return *out_; }
  // What was written to `out()` since the last take, for functions run directly.
  std::string take_output();

  TempDir dir;

 private:
  ChangeDir here_;

 public:
  app::RunState st;  // closed before the directory is left: it may hold a temporary file

 private:
  sys::UniqueFd null_fd_;
  sys::UniqueFd out_fd_;
  std::unique_ptr<console::Console> con_;
  std::unique_ptr<quotes::QuoteOut> out_;
  std::string output_;
};

}  // namespace testing_support
