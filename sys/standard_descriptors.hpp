// Descriptors 0, 1 and 2 as every later open expects them: taken. Started with one closed, the
// next file opened would take its number, and the quote or the console's text meant for it
// would be written into that file.
#pragma once

namespace sys {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. False when one of them
// stays closed (no /dev/null to open): nothing may be opened then.
bool fill_closed_standard_descriptors();

}  // namespace sys
