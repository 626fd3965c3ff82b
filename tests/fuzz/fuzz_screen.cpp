// The screen model and the terminal renderer over arbitrary bytes and cursor moves, on
// screens from 1 x 1 up. Checks: the cursor stays on the screen after every step, and a real
// emulator fed with what the renderer sent shows exactly the cells and cursor of a model
// given the same steps that never shows anything, so holds every cell written.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/console.hpp"
#include "console/cp437.hpp"
#include "memory_file.hpp"
#include "vterm_screen.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::uint8_t kMoveMarker = 0xFF;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int width = 1 + data[0] % 120;
  const int height = 1 + data[1] % 40;
  const console::Cursor start{1 + data[2] % width, 1 + data[3] % height};
  const MemoryFile sent(nullptr, 0);
  testing_support::EmulatedScreen emulator(width, height);
  console::Screen written(width, height, start);
  emulator.feed("\x1b[" + std::to_string(start.y) + ";" + std::to_string(start.x) + "H");
  {
    console::Tty tty{sys::UniqueFd(::dup(sent.fd()))};  // written to, never measured
    console::Console con(
        console::ConsoleSetup{console::Screen(width, height, start),
                              console::make_terminal_sink(tty, console::Charset::utf8, start)});
    for (std::size_t i = 4; i < size; ++i) {
      if (data[i] == kMoveMarker && i + 2 < size) {
        const int x = static_cast<int>(data[i + 1]) - 5;
        const int y = static_cast<int>(data[i + 2]) - 5;
        con.gotoxy(x, y);
        written.gotoxy(x, y);
        i += 2;
      } else {
        con.cprintf("%c", data[i]);
        written.put(data[i]);
      }
      const console::Cursor at = con.screen().cursor();
      check(at.x >= 1 && at.x <= width && at.y >= 1 && at.y <= height);
    }
    con.flush();
    emulator.feed(sent.contents());
    const console::Screen& screen = written;
    check(con.screen().cursor() == screen.cursor());
    for (int y = 1; y <= height; ++y) {
      std::string expected;
      for (int x = 1; x <= width; ++x) {
        expected += console::glyph(screen.byte_at(x, y), console::Charset::utf8);
      }
      expected.erase(expected.find_last_not_of(' ') + 1);
      check(emulator.row(y) == expected);
    }
    check(emulator.cursor() == (testing_support::Position{screen.cursor().x, screen.cursor().y}));
  }
  return 0;
}
