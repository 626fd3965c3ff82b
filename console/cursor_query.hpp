// Asking the terminal where its cursor is, and how large it is when it does not say, without
// losing the keys typed meanwhile or leaving a reply for the shell to read.
//
// Sequences sent:
//   CSI 6 n           (DSR) report the cursor: the terminal answers CSI row ; col R
//   ESC 7 / ESC 8     (DECSC / DECRC) save and restore the cursor around the corner probe
//   CSI 999 ; 999 H   (CUP) the far corner, which the terminal clamps to its size
#pragma once

#include <chrono>
#include <optional>

#include "console/screen.hpp"
#include "console/terminal.hpp"

namespace console {

// How long a slow link may take to answer.
inline constexpr std::chrono::milliseconds kCursorReplyLimit{1000};

// The terminal's size and where its cursor stands.
struct Layout {
  Size size;
  Cursor cursor;
};

// Measures the terminal in one moment of raw input: TIOCGWINSZ, or the corner probe when it
// reports no size, and the cursor report. Waits at most `limit` for the replies, counted
// again after a stop. While stopped the terminal has its own settings; on continuing the
// questions are asked again, as the shell has written meanwhile. Keys read meanwhile go
// back to the terminal's input queue, in order, once its settings are back.
std::optional<Layout> measure_terminal(int fd, std::chrono::milliseconds limit);

// Takes a cursor report that came after we stopped waiting out of the terminal's input and
// gives the other keys back, so the shell never reads it.
void drop_late_replies(int fd);

}  // namespace console
