#include "app/driver.hpp"

#include <new>

#include "app/title.hpp"
#include "quotes/builder.hpp"
#include "quotes/pick.hpp"

namespace app {
namespace {

void open_and_pick(RunState& st, console::Console& con, quotes::QuoteOut& out) {
  st.qfile = quotes::QuoteReader::open(st.quotefile);
  if (quotes::IndexFile index = quotes::IndexFile::open_existing(st.idxfile)) {
    st.ifile = std::move(index);
  }
  if (!st.qfile.is_open()) {
    con.cprintf("%s not found!\r\n", st.quotefile);
  } else {
    st.idxptr = 1;
    if (std::holds_alternative<std::monostate>(st.ifile)) {
      con.cprintf("%s not found!\r\n", st.idxfile);
      // Built where nobody sees it and given the name when complete: an index is only seen
      // whole.
      st.ifile = quotes::IndexBuild::create_beside(st.idxfile);
      st.index_built = true;
      quotes::create_idx(st, con);
    }
    quotes::readquote(st, con, out);
  }
}

}  // namespace

void run(RunState& st, console::Console& con, quotes::QuoteOut& out) {
  try {
    display_title(con);
    open_and_pick(st, con, out);
  } catch (const std::bad_alloc&) {
    // The build and the pick go on with less where they can; what still could not be had ends
    // the run, and it says why.
    con.cprintf("Not enough memory!\r\n");
  }
  st.qfile.close();
  st.ifile = {};  // an unpublished file goes
}

}  // namespace app
