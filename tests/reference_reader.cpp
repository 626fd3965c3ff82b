/*
 * Cuts data into pieces with a plain loop, works out from those pieces where quotes start, and
 * makes random data to compare other readers on. The quote starts are computed from the result of
 * reference_pieces, so both follow the same cutting rules. The generators draw only from the
 * engine passed in, so its state on entry decides what they return.
 */
#include "reference_reader.hpp"

#include <algorithm>

namespace testing_support {

std::vector<ReferencePiece> reference_pieces(const std::string& data) {
  std::vector<ReferencePiece> pieces;
  std::size_t pos = 0;
  bool last_filled = false;
  for (;;) {
    ReferencePiece piece{"", static_cast<std::int64_t>(pos), 0, false};
    bool line_ended = false;
    while (piece.bytes.size() < 80 && pos < data.size() && data[pos] != '\x1a') {
      const char c = data[pos++];
      // A dropped CR moves pos but does not count towards the 80. CRs straight after the 80th
      // character are left to the next piece.
      if (c == '\r') continue;
      piece.bytes += c;
      if (c == '\n') {
        line_ended = true;
        break;
      }
    }
    // Reached at the end of the data or at a Ctrl-Z, perhaps after CRs alone, which yield no
    // piece.
    if (piece.bytes.empty()) return pieces;
    piece.next = static_cast<std::int64_t>(pos);
    piece.closes_long_line = last_filled && piece.bytes == "\n";
    // A line of 79 characters and its line feed also makes 80 bytes, but it is complete, so an
    // empty line after it must not count as closing it.
    last_filled = piece.bytes.size() == 80 && !line_ended;
    pieces.push_back(piece);
  }
}

// The two states of the builder, written out as its table gives them.
ReferenceStarts reference_quote_starts(const std::string& data, bool in_quote) {
  ReferenceStarts result{{}, in_quote};
  for (const ReferencePiece& piece : reference_pieces(data)) {
    const std::size_t length = piece.length();
    if (!result.in_quote) {
      // The line feed counts: "ab\n" has length 3 and starts a quote, "a\n" does not.
      if (length >= 3) {
        result.starts.push_back(piece.start);
        result.in_quote = true;
      }
    } else if (length <= 1 && !piece.closes_long_line) {
      result.in_quote = false;
    }
  }
  return result;
}

std::string random_collection(std::mt19937& random, std::size_t size) {
  std::uniform_int_distribution<int> line_length(0, 170);
  std::uniform_int_distribution<int> percent(0, 99);
  std::string data;
  while (data.size() < size) {
    // Half the lines have 76 to 83 characters, on both sides of the limit.
    const int length = percent(random) < 50 ? 76 + percent(random) % 8 : line_length(random);
    for (int i = 0; i < length; ++i) {
      const int p = percent(random);
      data += p < 2 ? '\r' : p < 3 ? '\0' : static_cast<char>('a' + p % 26);
    }
    const int end = percent(random);
    data += end < 80 ? "\r\n" : end < 95 ? "\n" : end < 99 ? "\r" : "\r\r\n";
  }
  if (percent(random) < 30 && !data.empty()) data[random() % data.size()] = '\x1a';
  return data;
}

std::string awkward_collection(std::mt19937& random, std::size_t size, int awkward_percent) {
  static const int kLengths[] = {0, 0, 0, 1, 1, 1, 2, 2, 3, 5, 20, 40, 79, 80, 81, 160, 161, 240};
  static const std::string kOddities[] = {
      std::string(1, '\0'), std::string(170, '\0'), "\r", "\r\r", std::string(60, '\r'), "\x1a"};
  std::uniform_int_distribution<int> percent(0, 99);
  std::string data;
  while (data.size() < size) {
    const int length = kLengths[random() % std::size(kLengths)];
    std::string line;
    for (int i = 0; i < length; ++i) line += static_cast<char>('a' + random() % 26);
    if (percent(random) < awkward_percent) {
      line.insert(random() % (line.size() + 1), kOddities[random() % std::size(kOddities)]);
    }
    data += line + (percent(random) < 70 ? "\r\n" : "\n");
  }
  if (percent(random) < 30) {  // no line end
    // Taking at most the whole size keeps the subtraction from wrapping when the data is empty.
    data.resize(data.size() - std::min<std::size_t>(data.size(), 1 + random() % 3));
  }
  return data;
}

}  // namespace testing_support
