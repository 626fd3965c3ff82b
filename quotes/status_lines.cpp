#include "quotes/status_lines.hpp"

#include <limits>

namespace quotes {
namespace {

constexpr int kIntDigits = std::numeric_limits<int>::digits10 + 1;
// "Quote# = " and " / " around two counts; the pointer line, with one entry, is shorter.
constexpr int kWidestStatusLine = 9 + kIntDigits + 3 + kIntDigits;

}  // namespace

void ptr_stat(SharedState& st, console::Console& con) {
  con.gotoxy(st.col, st.row);
  con.cprintf("Quote# = %i / %i\r\n", st.quote, st.q);
  con.cprintf("IdxPtr = %ld\r\n", st.idxptr);
  con.end_frame();
}

bool status_lines_fit(const SharedState& st, int width) {
  return st.col - 1 + kWidestStatusLine < width;
}

}  // namespace quotes
