/*
 * Runs terminal output through libvterm and reads the resulting screen back as text. Bytes given
 * to feed change the cells that row and cursor later read, and what libvterm sends back goes
 * through output_callback to the handler set by on_reply. Callers count rows and columns from 1,
 * libvterm from 0.
 */
#include "vterm_screen.hpp"

extern "C" {
#include <vterm.h>
}

namespace testing_support {
namespace {

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // For example, 0x2550 becomes E2 95 90.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

EmulatedScreen::EmulatedScreen(int width, int height)
    : width_(width), height_(height), vt_(vterm_new(height, width)) {
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
  // libvterm keeps this pointer, so the object must stay at one address while vt_ lives.
  vterm_output_set_callback(vt_, &EmulatedScreen::output_callback, this);
}

EmulatedScreen::~EmulatedScreen() {
  // Frees screen_ as well, since it belongs to vt_.
  vterm_free(vt_);
}

void EmulatedScreen::feed(std::string_view bytes) {
  // Answers to queries in these bytes reach the handler before this call returns, so it must be
  // set beforehand.
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void EmulatedScreen::resize(int width, int height) {
  vterm_set_size(vt_, height, width);
  vterm_screen_flush_damage(screen_);
  width_ = width;
  height_ = height;
}

void EmulatedScreen::on_reply(std::function<void(std::string_view)> reply) {
  reply_ = std::move(reply);
}

void EmulatedScreen::output_callback(const char* bytes, std::size_t length, void* self) {
  auto* screen = static_cast<EmulatedScreen*>(self);
  if (screen->reply_) screen->reply_(std::string_view(bytes, length));
}

std::string EmulatedScreen::row(int y) const {
  std::string text;
  for (int x = 0; x < width_; ++x) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{y - 1, x}, &cell);
    // An empty cell holds 0; writing a space keeps later columns in place.
    append_utf8(text, cell.chars[0] == 0 ? ' ' : cell.chars[0]);
  }
  // On a blank row npos + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> EmulatedScreen::rows() const {
  std::vector<std::string> all;
  for (int y = 1; y <= height_; ++y) all.push_back(row(y));
  return all;
}

Position EmulatedScreen::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.col + 1, pos.row + 1};
}

}  // namespace testing_support
