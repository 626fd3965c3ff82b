/*
 * Runs the driver against a screen model and a memory file that takes the place of standard
 * output, so a test can compare both afterwards. Console output goes to /dev/null, and quote text
 * gathers in the memory file until a take drains it. The collection and index have to be written
 * before a run.
 */
#include "in_process.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "app/driver.hpp"
#include "index_bytes.hpp"
#include "quotes/index_build.hpp"

namespace testing_support {

InProcessRun::InProcessRun(int width, int height, console::Cursor start)
    : here_(dir.path()),
      null_fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)),
      out_fd_(::memfd_create("stdout", MFD_CLOEXEC)) {
  con_ = std::make_unique<console::Console>(
      console::ConsoleSetup{console::Screen(width, height, start),
                            console::make_plain_sink(null_fd_.get(), console::Charset::utf8)});
  out_ = std::make_unique<quotes::QuoteOut>(out_fd_.get());
}

void InProcessRun::write_index(const std::vector<std::int32_t>& entries) {
  write_file(dir.file("QUOTES.IDX"), index_bytes(entries));
}

std::vector<std::int32_t> InProcessRun::index_entries() const {
  return testing_support::index_entries(read_file(dir.file("QUOTES.IDX")));
}

void InProcessRun::run(std::time_t now) {
  stop_clock_at(now);
  app::run(st, *con_, *out_);
  output_ = take_output();
}

void InProcessRun::prepare_build(const char* index_name) {
  st.qfile = quotes::QuoteReader::open(st.quotefile);
  st.idxptr = 1;
  st.ifile = quotes::IndexBuild::create_beside(index_name);
  st.index_built = true;
}

// The static lets a lambda without captures reach the time. Every object shares it, so a later
// call also moves the clock of earlier ones.
void InProcessRun::stop_clock_at(std::time_t now) {
  static std::time_t fixed;
  fixed = now;
  st.now = [] { return fixed; };
}

// Empties the file after copying it, then rewinds: otherwise the next write would land at the old
// offset, behind a gap of zero bytes.
std::string InProcessRun::take_output() {
  out_->flush();
  std::string bytes;
  char chunk[4096];
  off_t offset = 0;
  ssize_t n;
  while ((n = ::pread(out_fd_.get(), chunk, sizeof chunk, offset)) > 0) {
    bytes.append(chunk, static_cast<std::size_t>(n));
    offset += n;
  }
  (void)::ftruncate(out_fd_.get(), 0);
  ::lseek(out_fd_.get(), 0, SEEK_SET);
  return bytes;
}

std::string InProcessRun::row(int y) const {
  const console::Screen& screen = con_->screen();
  std::string text;
  for (int x = 1; x <= screen.width(); ++x) text += static_cast<char>(screen.byte_at(x, y));
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> InProcessRun::rows(int first, int count) const {
  std::vector<std::string> texts;
  for (int y = first; y < first + count; ++y) texts.push_back(row(y));
  return texts;
}

}  // namespace testing_support
