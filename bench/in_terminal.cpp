// Runs a program in a pseudo-terminal whose screen is a terminal emulator (libvterm) that
// answers cursor queries, and waits for it: the cost of a real terminal, for timing.
// Usage: in_terminal [--sent FILE] [--size WIDTHxHEIGHT] PROGRAM [ARGS...]
// (in the current directory). Without --size the screen is 80 x 25 and the cursor starts at
// its top. With it the terminal reports that size and the cursor starts on its last row, where
// every line scrolls; the emulator shows the bottom left corner of at most 80 x 25 of it.
// With --sent, FILE receives how many bytes the program sent to the terminal.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "pty_harness.hpp"

namespace {

constexpr int kShownWidth = 80;
constexpr int kShownHeight = 25;

bool apply_size(const char* size, testing_support::TerminalOptions& options) {
  int width = 0;
  int height = 0;
  if (std::sscanf(size, "%dx%d", &width, &height) != 2 || width < 1 || height < 1) return false;
  options.reported_width = width;
  options.reported_height = height;
  options.width = std::min(width, kShownWidth);
  options.height = std::min(height, kShownHeight);
  options.start_row = options.height;
  const std::string last_row = "\x1b[" + std::to_string(height) + ";1R";
  options.rewrite_reply = [last_row](std::string_view) { return last_row; };
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: in_terminal [--sent FILE] [--size WIDTHxHEIGHT] PROGRAM [ARGS...]\n");
  return 2;
}

bool write_count(const char* path, std::size_t count) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  const bool written = std::fprintf(file, "%zu\n", count) > 0;
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::TerminalOptions options;
  int program = 1;
  const char* sent_to = nullptr;
  if (argc > program + 1 && std::strcmp(argv[program], "--sent") == 0) {
    sent_to = argv[program + 1];
    program += 2;
  }
  if (argc > program + 1 && std::strcmp(argv[program], "--size") == 0) {
    if (!apply_size(argv[program + 1], options)) return usage();
    program += 2;
  }
  if (argc <= program) return usage();
  options.standard_output = testing_support::StandardOutput::terminal;
  options.args.assign(argv + program + 1, argv + argc);
  char here[4096];
  if (::getcwd(here, sizeof here) == nullptr) return 2;
  const auto result = testing_support::run_program_in_terminal(argv[program], here, options);
  if (sent_to != nullptr && !write_count(sent_to, result.output.size())) return 2;
  return result.exited_zero() ? 0 : 1;
}
