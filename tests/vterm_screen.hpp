// A real terminal emulator (libvterm) as the screen tests look at.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace testing_support {

struct Position {
  int x;  // column, from 1
  int y;  // row, from 1
  friend bool operator==(const Position&, const Position&) = default;
};

class EmulatedScreen {
 public:
  EmulatedScreen(int width, int height);
  EmulatedScreen(const EmulatedScreen&) = delete;
  EmulatedScreen& operator=(const EmulatedScreen&) = delete;
  ~EmulatedScreen();

  void feed(std::string_view bytes);
  // As a terminal window is resized: rows pushed off the top when it shrinks below the cursor.
  void resize(int width, int height);
  // What the terminal sends back (its answer to a cursor query, for one).
  void on_reply(std::function<void(std::string_view)> reply);

  // Row y as UTF-8, trailing blanks dropped.
  std::string row(int y) const;
  std::vector<std::string> rows() const;
  Position cursor() const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  static void output_callback(const char* bytes, std::size_t length, void* self);

  int width_;
  int height_;
  VTerm* vt_;
  VTermScreen* screen_;
  std::function<void(std::string_view)> reply_;
};

}  // namespace testing_support
