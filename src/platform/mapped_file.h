// Windows of an open file mapped read-only into memory, so that its bytes can
// be checked and written out without being copied into a buffer first.
//
// A file that is cut short while it is mapped would end the program with
// SIGBUS at the first byte past its new end. The windows are guarded instead:
// a byte past the end reads as 0, and WindowIntact tells that it happened, so
// that the caller stops with its own read-error message.
#pragma once

#include <cstddef>
#include <cstdint>

struct Stream;

struct MappedWindow {
  const uint8_t* bytes = nullptr;  // the byte at `offset`; nullptr when nothing is mapped
  int64_t count = 0;
  int64_t offset = 0;    // position in the file of bytes[0]
  void* base = nullptr;  // the mapping, from the page that holds `offset`
  size_t length = 0;
  int guard = -1;  // its slot among the guarded windows
};

// Maps `count` bytes (at least 1) of the stream's file from `offset` on.
// False when the file cannot be mapped; the stream is left as it was either way.
bool MapWindow(MappedWindow& window, const Stream* stream, int64_t offset, int64_t count);

// True while every byte of the window is the file's: the file, open as
// `stream`, has not become shorter than the window's end.
bool WindowIntact(const MappedWindow& window, const Stream* stream);

void UnmapWindow(MappedWindow& window);
