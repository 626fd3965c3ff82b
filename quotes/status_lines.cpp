#include "quotes/status_lines.hpp"

#include <algorithm>

namespace quotes {
namespace {

constexpr char kQuoteLine[] = "Quote# = %i / %i\r\n";
constexpr char kPointerLine[] = "IdxPtr = %ld\r\n";

// What a status line's format puts on the screen besides its numbers.
struct LineShape {
  int fixed_columns = 0;  // the text around the numbers; CR and LF take no column
  int numbers = 0;
};

constexpr LineShape shape_of(const char* format) {
  LineShape shape;
  for (const char* c = format; *c != '\0'; ++c) {
    if (*c == '%') {
      ++shape.numbers;
      while (*c != 'i' && *c != 'd') ++c;  // the conversion, length modifiers included
    } else if (*c != '\r' && *c != '\n') {
      ++shape.fixed_columns;
    }
  }
  return shape;
}

constexpr LineShape kQuoteShape = shape_of(kQuoteLine);
constexpr LineShape kPointerShape = shape_of(kPointerLine);
static_assert(kQuoteShape.fixed_columns == 12 && kQuoteShape.numbers == 2);
static_assert(kPointerShape.fixed_columns == 9 && kPointerShape.numbers == 1);

constexpr long kLargestCounted = 999'999'999'999'999'999;  // its next power still fits a long

struct Digits {
  int count;
  std::optional<long> next_power;  // the smallest value with one digit more
};

Digits digits_of(long value) {
  // Neither happens while building; such lines are simply drawn every time.
  if (value < 0 || value > kLargestCounted) return {20, std::nullopt};
  Digits d{1, 10};
  while (value >= *d.next_power) {
    ++d.count;
    *d.next_power *= 10;
  }
  return d;
}

}  // namespace

void ptr_stat(app::RunState& st, console::Console& con) {
  con.gotoxy(st.col, st.row);
  con.cprintf(kQuoteLine, st.quote, st.q);
  con.cprintf(kPointerLine, st.idxptr);
}

// Whether both status lines (while building, quote = q) end before the last column, so that
// writing them and their CR LF moves down exactly two rows. Only recounted when a number
// gains a digit.
bool StatusThrottle::recount(const app::RunState& st, int width) {
  const Digits quote = digits_of(st.q);
  const Digits pointer = digits_of(st.idxptr);
  const int longest = std::max(kQuoteShape.fixed_columns + kQuoteShape.numbers * quote.count,
                               kPointerShape.fixed_columns + kPointerShape.numbers * pointer.count);
  if (st.col - 1 + longest >= width) {
    quotes_below_ = pointers_below_ = std::nullopt;
    return false;
  }
  quotes_below_ = quote.next_power;
  pointers_below_ = pointer.next_power;
  return true;
}

bool StatusThrottle::clock_due() {
  until_clock_read_ = kQuotesBetweenClockReads;
  return interval_passed();
}

bool StatusThrottle::interval_passed() const {
  return std::chrono::steady_clock::now() - *last_draw_ >= console::kRefreshInterval;
}

bool StatusThrottle::must_draw_owed() {
  if (!pending_ || !interval_passed()) return false;
  pending_ = false;
  note_draw();
  return true;
}

void StatusThrottle::note_draw() {
  last_draw_ = std::chrono::steady_clock::now();
}

}  // namespace quotes
