// The control bytes that both DOS text and the console give a meaning of their own.
#pragma once

namespace sys {

inline constexpr char kNul = 0;
inline constexpr char kLineFeed = 10;
inline constexpr char kCarriageReturn = 13;
inline constexpr char kEndOfData = 26;  // Ctrl-Z: a DOS text file ends here

}  // namespace sys
