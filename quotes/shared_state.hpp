// The variables one run shares between the driver, the index builder and the pick, under the
// names they all use. The driver owns them (app/run_state.hpp); the builder and the pick read
// and write them.
#pragma once

#include <ctime>

#include "quotes/index.hpp"
#include "quotes/reader.hpp"

namespace quotes {

inline std::time_t wall_clock_seconds() {
  return std::time(nullptr);
}

struct SharedState {
  char quotefile[11] = "QUOTES.BBS";  // the collection, in the current directory
  char idxfile[11] = "QUOTES.IDX";    // its index, beside it
  int col = 1;                        // column of the status lines
  int q = 0;                          // quotes known: counted by the builder, computed by the pick
  long fsize = 0;                     // size of the index file in bytes
  long idxptr = 0;                    // the current index entry
  int quote = 0;                      // number of the current quote, from 1
  // Whether the builder stands inside a quote is the pass's own state, kept per stripe.
  RunIndex ifile;
  bool index_built = false;  // this run built ifile: an empty one says the collection has none
  QuoteReader qfile;
  int row = 0;  // row of the first status line; 0 until known
  PieceBuffer msg = "";
  std::time_t (*now)() = wall_clock_seconds;  // seeds the pick; tests set their own
};

}  // namespace quotes
