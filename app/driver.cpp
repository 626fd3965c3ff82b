#include "app/driver.hpp"

#include "app/title.hpp"
#include "quotes/builder.hpp"
#include "quotes/pick.hpp"

namespace app {

void run(RunState& st, console::Console& con, quotes::QuoteOut& out) {
  display_title(con);
  st.qfile = quotes::QuoteReader::open(st.quotefile);
  st.ifile = quotes::IndexFile::open_for_update(st.idxfile);
  if (!st.qfile.is_open()) {
    con.cprintf("%s not found!\r\n", st.quotefile);
  } else {
    st.idxptr = 1;
    if (!st.ifile.is_open()) {
      con.cprintf("%s not found!\r\n", st.idxfile);
      // Built under a fresh name and renamed when complete: an index is only seen whole.
      st.ifile = quotes::IndexFile::create_beside(st.idxfile);
      quotes::create_idx(st, con);
    }
    quotes::readquote(st, con, out);
  }
  st.qfile.close();
  st.ifile.close();
}

}  // namespace app
