#include "quotes/builder.hpp"

#include "quotes/quote_starts.hpp"
#include "quotes/status_lines.hpp"

namespace quotes {
namespace {

// What the status lines show of the build, and how often they must be drawn.
struct Progress {
  int drawn = 0;  // the quotes they last named
  // Where the lines can wrap, each redraw moves them on: then every quote is drawn, so that
  // the screen ends the same however the reads fell.
  bool every_quote = false;
};

Progress fresh_progress(const app::RunState& st, const console::Console& con) {
  return {0, !status_lines_fit(st, con.screen().width())};
}

// The status lines for the quotes counted so far, and the row they now start on, for the next
// redraw in place.
void draw_status(app::RunState& st, console::Console& con, Progress& progress) {
  ptr_stat(st, con);
  st.row = con.wherey() - 2;
  progress.drawn = st.q;
}

// After every read of the collection, whatever it held: stops, continues and resizes are acted
// on, and the status lines drawn once a frame is due.
void look_after_console(app::RunState& st, console::Console& con, Progress& progress) {
  if (con.catch_up()) {
    // The row is gone: the lines go where the cursor stands, as the first time.
    st.row = 0;
    progress = fresh_progress(st, con);
  }
  if (!con.frame_due()) return;
  if (st.q > progress.drawn) {
    draw_status(st, con, progress);  // ends its own frame
  } else {
    con.end_frame();
  }
}

}  // namespace

void create_idx(app::RunState& st, console::Console& con) {
  con.cprintf("Creating index...\r\n");
  con.flush();  // the pass over a large collection takes a while
  st.q = 0;
  Progress progress = fresh_progress(st, con);
  const StartSink sink{[&](std::span<const std::int32_t> entries) {
                         if (!progress.every_quote) {
                           savptr(st, entries);
                           return true;
                         }
                         for (const std::int32_t entry : entries) {
                           st.idxptr = entry;
                           savptr(st);
                           draw_status(st, con, progress);
                         }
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
