#include "quotes/status_lines.hpp"

#include <cstdio>

namespace quotes {
namespace {

constexpr char kQuoteLine[] = "Quote# = %i / %i\r\n";
constexpr char kPointerLine[] = "IdxPtr = %ld\r\n";

// The rows the cursor moves down over a line of `length` bytes that ends in CR LF, from
// column `from`: the wraps, then the line feed.
int rows_of(int from, int length, int width) {
  return (from - 1 + length - 2) / width + 1;
}

}  // namespace

void ptr_stat(SharedState& st, console::Console& con) {
  con.gotoxy(st.col, st.row);
  con.cprintf(kQuoteLine, st.quote, st.q);
  con.cprintf(kPointerLine, st.idxptr);
  con.end_frame();
}

int status_rows(const SharedState& st, int width) {
  const int quote_line = std::snprintf(nullptr, 0, kQuoteLine, st.quote, st.q);
  const int pointer_line = std::snprintf(nullptr, 0, kPointerLine, st.idxptr);
  return rows_of(st.col, quote_line, width) + rows_of(1, pointer_line, width);
}

}  // namespace quotes
