#include "quotes/builder.hpp"

#include "quotes/quote_starts.hpp"

namespace quotes {
namespace {

// The status lines, and the row they now start on, for the next redraw in place. After a stop
// or a resize that row is gone: the lines go where the cursor stands, as the first time.
void draw_status(app::RunState& st, console::Console& con) {
  if (con.catch_up()) st.row = 0;
  ptr_stat(st, con);
  st.row = con.wherey() - 2;
}

}  // namespace

void create_idx(app::RunState& st, console::Console& con) {
  con.cprintf("Creating index...\r\n");
  con.flush();  // the pass over a large collection takes a while
  st.q = 0;
  st.lastline = 0;
  StatusThrottle throttle;
  for_each_quote_start(
      st.qfile, st.lastline, st.FULL,
      [&](std::int32_t entry) {
        st.idxptr = entry;
        savptr(st, con, throttle);
        return true;
      },
      [&] {
        if (throttle.must_draw_owed()) draw_status(st, con);
      });
  if (throttle.pending()) draw_status(st, con);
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
  finish_build(st.ifile);
}

void savptr(app::RunState& st, console::Console& con, StatusThrottle& throttle) {
  st.q = st.q + 1;
  st.quote = st.q;
  std::get<IndexBuild>(st.ifile).append(static_cast<std::int32_t>(st.idxptr));
  if (throttle.must_draw(st, con.screen().width())) draw_status(st, con);
}

}  // namespace quotes
