#include "quotes/builder.hpp"

#include "quotes/quote_starts.hpp"
#include "quotes/status_lines.hpp"

namespace quotes {
namespace {

// What the status lines show of the build, and the rows they take.
struct Progress {
  int drawn = 0;  // the quotes they last named
  int rows = 0;   // 0 before they are drawn where they stand
};

// The status lines for the quotes counted so far, and the row they now start on, for the next
// redraw in place. Where the lines wrap, a longer first line pushes the second down: the pair
// before is blanked first, so that no piece of it shows between them.
void draw_status(SharedState& st, console::Console& con, Progress& progress) {
  const int width = con.screen().width();
  const int rows = status_rows(st, width);
  if (progress.rows != 0 && rows != progress.rows && st.row >= 1) {
    con.gotoxy(st.col, st.row);
    con.cprintf("%*s", progress.rows * width - (st.col - 1), "");
  }
  ptr_stat(st, con);
  st.row = con.wherey() - rows;
  progress = {st.q, rows};
}

// After every read of the collection, whatever it held: stops, continues and resizes are acted
// on, and the status lines drawn once a frame is due.
void look_after_console(SharedState& st, console::Console& con, Progress& progress) {
  if (con.catch_up()) {
    // The row is gone: the lines go where the cursor stands, as the first time.
    st.row = 0;
    progress = {};
  }
  if (!con.frame_due()) return;
  if (st.q > progress.drawn) {
    draw_status(st, con, progress);  // ends its own frame
  } else {
    con.end_frame();
  }
}

}  // namespace

void create_idx(SharedState& st, console::Console& con) {
  con.cprintf("Creating index...\r\n");
  con.flush();  // the pass over a large collection takes a while
  st.q = 0;
  Progress progress;
  const StartSink sink{[&](std::span<const std::int32_t> entries) {
                         savptr(st, entries);
                         return true;
                       },
                       [&] { look_after_console(st, con, progress); }};
  if (!scan_quote_starts(st.qfile.collection(), sink)) st.qfile.note_failure();
  if (st.q > progress.drawn) draw_status(st, con, progress);
  auto& build = std::get<IndexBuild>(st.ifile);
  if (st.qfile.failed()) {
    // The entries found may be shown, but an index that lacks the rest must never stand.
    build.keep_unpublished();
    con.cprintf("Cannot read %s!\r\n\n", st.quotefile);
  } else if (build.publish(st.idxfile)) {
    con.cprintf("Done!\r\n\n");
  } else {
    con.cprintf("Cannot write %s!\r\n\n", st.idxfile);
  }
  con.flush();  // the pick may read the whole collection again
  finish_build(st.ifile);
}

}  // namespace quotes
