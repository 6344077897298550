#include "platform/system_failure.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {
thread_local SystemFailure noted;

// The kernel names an unnamed file "/dir/#1234 (deleted)": its directory is
// the name it has.
std::string PathOfFile(int fd) {
  char link[PATH_MAX];
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = readlink(self.c_str(), link, sizeof link - 1);
  if (length <= 0) return self;
  std::string path(link, static_cast<size_t>(length));
  static const std::string DELETED = " (deleted)";
  if (path.size() > DELETED.size() && path.compare(path.size() - DELETED.size(), DELETED.size(), DELETED) == 0) {
    size_t slash = path.rfind('/');
    path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  }
  return path;
}
}  // namespace

void ForgetSystemFailure() { noted.error = 0; }

// "./name" is how the program finds a file of the current directory, not how
// anyone types it.
void NoteSystemFailure(const std::string& path) {
  int error = errno;
  noted.path = path.compare(0, 2, "./") == 0 && path.size() > 2 ? path.substr(2) : path;
  noted.error = error != 0 ? error : EIO;
  errno = error;
}

void NoteFileFailure(int fd) {
  int error = errno;
  std::string path = PathOfFile(fd);
  errno = error;
  NoteSystemFailure(path);
}

SystemFailure TakeSystemFailure() {
  SystemFailure failure = noted;
  noted = SystemFailure{};
  return failure;
}

void RestoreSystemFailure(const SystemFailure& failure) { noted = failure; }

std::string SystemFailureLine(const SystemFailure& failure) {
  if (failure.error == 0) return "";
  return "sundra: " + failure.path + ": " + std::strerror(failure.error) + "\n";
}
