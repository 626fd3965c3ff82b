// What signals do to a run. A closed pipe or a file size limit is a failed write, not a death.
// Any other signal whose default action ends the process first undoes what must not outlive
// the run: the terminal's settings and the temporary names that live. Its handlers are
// installed with the first thing to undo and use async-signal-safe calls only; then the
// disposition that was there before (the default action, or a sanitizer's report) has the
// signal.
#pragma once

#include <termios.h>

#include <csignal>

#include "sys/own_files.hpp"

namespace sys {

// SIGPIPE and SIGXFSZ ignored, for the whole run.
void ignore_write_signals();

// While armed, a fatal signal puts these settings back on the descriptor.
void arm_terminal_restore(int fd, const termios& settings);
void disarm_terminal_restore();

inline constexpr int kMostFileRemovals = 8;

// While armed, a fatal signal removes `path` if it still names the file `identity`; the path
// is copied. Up to kMostFileRemovals at once: the slot to disarm, or -1 when none is free or
// the path is too long to hold.
int arm_file_removal(const char* path, const FileIdentity& identity);
void disarm_file_removal(int slot);

// Holds the fatal signals back for its lifetime, so that none comes between making a file and
// arming its removal: one that arrives meanwhile is handled once the removal is armed.
class FatalSignalsHeld {
 public:
  FatalSignalsHeld();
  FatalSignalsHeld(const FatalSignalsHeld&) = delete;
  FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;
  ~FatalSignalsHeld();

 private:
  sigset_t before_{};
};

}  // namespace sys
