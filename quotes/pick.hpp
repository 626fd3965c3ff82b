// Picks a quote at random through the index and copies it to standard output.
#pragma once

#include "console/console.hpp"
#include "quotes/generator.hpp"
#include "quotes/quote_out.hpp"
#include "quotes/shared_state.hpp"

namespace quotes {

// Quote numbers up to this many come from one draw, the one the original made.
inline constexpr int kSingleDrawQuotes = 8191;

// A quote number from 1 to q (q >= 1): one draw modulo q for up to 8191 quotes; beyond, two
// draws joined into 30 bits so that every quote can come up.
int draw_quote(Generator& generator, int q);

// Counts the index, draws a quote, names it on the console and copies it to `out`.
void readquote(SharedState& st, console::Console& con, QuoteOut& out);

}  // namespace quotes
