// What a fatal signal must undo before the process dies: the terminal's settings, and a
// file that must not outlive an unfinished run. The handler uses async-signal-safe calls
// only, then lets the signal take its default course.
#pragma once

#include <termios.h>

namespace sys {

// Catches every signal whose default action ends the process (SIGINT, SIGTERM, SIGUSR1, the
// timers, the crashes, ...); ignores SIGPIPE and SIGXFSZ so that a closed pipe or a file
// size limit is a failed write, not a death.
void install_signal_cleanup();

// While armed, a fatal signal puts these settings back on the descriptor.
void arm_terminal_restore(int fd, const termios& settings);
void disarm_terminal_restore();

// While armed, a fatal signal removes this file. The path is copied; a path too long to
// hold is not armed.
void arm_file_removal(const char* path);
void disarm_file_removal();

}  // namespace sys
