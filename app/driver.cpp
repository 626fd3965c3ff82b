#include "app/driver.hpp"

#include "app/title.hpp"
#include "quotes/builder.hpp"
#include "quotes/pick.hpp"

namespace app {

void run(RunState& st, console::Console& con, quotes::QuoteOut& out) {
  display_title(con);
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
  st.qfile.close();
  st.ifile = {};  // an unpublished file goes
}

}  // namespace app
