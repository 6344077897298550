#include "platform/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/stream.h"
#include "platform/system_failure.h"

namespace {

// The windows mapped at one time: one per command, and a spare.
constexpr int GUARDS = 2;

// Read by the SIGBUS handler, on whichever thread touched the window; written
// by the thread that maps, before the window is handed to any other thread.
struct Guard {
  volatile uintptr_t begin = 0;
  volatile uintptr_t end = 0;
  volatile sig_atomic_t cut = 0;  // a byte past the file's end was touched
};
Guard guards[GUARDS];

struct sigaction earlier_handler;
bool handler_installed = false;

uintptr_t PageSize() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }

// A touch past the end of a guarded window's file: the pages from there to
// the window's end become zero pages, and the touch goes on there. A fault
// anywhere else is handed to the handler that was there before, or to the
// default action.
void OnBusError(int signal_number, siginfo_t* info, void* context) {
  auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Guard& guard : guards) {
    if (address >= guard.begin && address < guard.end) {
      uintptr_t page = address & ~(static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1);
      mmap(reinterpret_cast<void*>(page), guard.end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      guard.cut = 1;
      return;
    }
  }
  sigaction(SIGBUS, &earlier_handler, nullptr);
  // A fault comes again when the touch is retried; a signal sent is sent again.
  if (info->si_code <= 0) raise(signal_number);
}

void InstallHandler() {
  if (handler_installed) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &earlier_handler);
  handler_installed = true;
}

}  // namespace

bool MapWindow(MappedWindow& window, const Stream* stream, int64_t offset, int64_t count) {
  ForgetSystemFailure();
  window = MappedWindow{};
  if (stream == nullptr || stream->fd < 0 || offset < 0 || count <= 0) return false;
  int slot = 0;
  while (slot < GUARDS && guards[slot].end != 0) ++slot;
  if (slot == GUARDS) return false;
  InstallHandler();

  int64_t start = offset & ~static_cast<int64_t>(PageSize() - 1);
  size_t length = static_cast<size_t>(offset + count - start);
  // Not read in here: the threads that check the window's CRC touch its pages
  // first, each its own piece, so the pages come in on several processors at
  // once while the program's thread writes them out.
  void* base = mmap(nullptr, length, PROT_READ, MAP_SHARED, stream->fd, static_cast<off_t>(start));
  if (base == MAP_FAILED) return false;

  guards[slot].cut = 0;
  guards[slot].begin = reinterpret_cast<uintptr_t>(base);
  guards[slot].end = reinterpret_cast<uintptr_t>(base) + length;
  window.bytes = static_cast<const uint8_t*>(base) + (offset - start);
  window.count = count;
  window.offset = offset;
  window.base = base;
  window.length = length;
  window.guard = slot;
  return true;
}

bool WindowIntact(const MappedWindow& window, const Stream* stream) {
  if (window.guard < 0 || stream == nullptr) return false;
  if (guards[window.guard].cut) return false;
  // A write from the window into another file reads it inside the kernel,
  // where a byte past the end only shortens the write: the length tells.
  struct stat status;
  return fstat(stream->fd, &status) == 0 && status.st_size >= window.offset + window.count;
}

void UnmapWindow(MappedWindow& window) {
  if (window.guard >= 0) {
    guards[window.guard].end = 0;
    guards[window.guard].begin = 0;
  }
  if (window.base != nullptr) munmap(window.base, window.length);
  window = MappedWindow{};
}
