// Writing a few bytes into a file that exists, in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Overwrites `count` bytes at `position` of the file a program path names,
// neither truncating, creating nor lengthening it: bytes that would lie past
// its end are left out. A symbolic link is not written through. False when the
// file cannot be opened or the bytes cannot be written.
bool PatchFile(std::string_view path, int64_t position, const void* bytes, int64_t count);
// The same for a Linux path, taken as it is.
bool PatchHostFile(const std::string& host_path, int64_t position, const void* bytes, int64_t count);
