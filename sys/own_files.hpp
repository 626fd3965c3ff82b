// The files this program may remove, decided here alone: only files it made itself. A build
// that has to name its file before publishing it removes that name when it ends, and only
// while the name still holds the file it made; the next such build beside the same final
// name removes the file a killed one left, once everything about the file says it is one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace sys {

// The file a descriptor or a name stands for.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};
bool identify(int fd, FileIdentity& identity);

// The mkostemp template for a temporary file beside `final_name`: the final name, a marker
// that nobody writes by chance, and six random characters.
std::string temporary_name_template(const std::string& final_name);

// Whether `path` names the file `identity`. Async-signal-safe.
bool still_names(const char* path, const FileIdentity& identity);
// Removes `path` if it still names the file `identity`. Async-signal-safe.
void remove_if_still(const char* path, const FileIdentity& identity);

// A live build writes its file each time its buffer of entries fills, and it ends with one
// more write. A file that has not changed for this long is taken for a killed build's even
// when no lock shows it live: a lock taken through another view of the same directory (another
// client of a network file system) may not be seen here.
inline constexpr std::chrono::minutes kUnchangedBeforeRemoval{30};

// Removes the temporary files beside `final_name` that builds of ours left when they were
// killed: a name of the template's form, a regular file of this user with no other name,
// whole records of `record_size` bytes, unchanged for kUnchangedBeforeRemoval, and no running
// build holding its lock.
void remove_abandoned(const std::string& final_name, off_t record_size);

}  // namespace sys
