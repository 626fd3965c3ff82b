#include "quotes/builder.hpp"

#include "quotes/pick.hpp"
#include "quotes/quote_starts.hpp"

namespace quotes {

void create_idx(app::RunState& st, console::Console& con) {
  con.cprintf("Creating index...\r\n");
  con.flush();  // the pass over a large collection takes a while
  st.q = 0;
  st.lastline = 0;
  for_each_quote_start(st.qfile, st.msg, st.lastline, st.FULL, [&](std::int32_t entry) {
    st.idxptr = entry;
    savptr(st, con);
    return true;
  });
  if (st.ifile.publish(st.idxfile)) {
    con.cprintf("Done!\r\n\n");
  } else {
    con.cprintf("Cannot write %s!\r\n", st.idxfile);
    con.cprintf("\n");
  }
}

void savptr(app::RunState& st, console::Console& con) {
  st.q = st.q + 1;
  st.quote = st.q;
  st.ifile.append(static_cast<std::int32_t>(st.idxptr));
  ptr_stat(st, con);
  st.row = con.wherey() - 2;
}

std::optional<std::int32_t> find_quote_start(app::RunState& st, std::int64_t number) {
  std::optional<std::int32_t> start;
  std::int64_t seen = 0;
  int lastline = 0;
  st.qfile.seek(0);
  for_each_quote_start(st.qfile, st.msg, lastline, st.FULL, [&](std::int32_t entry) {
    if (++seen < number) return true;
    start = entry;
    return false;
  });
  return start;
}

}  // namespace quotes
