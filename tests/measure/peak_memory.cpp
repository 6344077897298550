// peak_memory FILE PROGRAM ARGS...: runs the program as a child of its own
// and writes the child's peak resident set, in KiB, into FILE; exits as the
// program does. A process forked from a test starts with the test's pages
// counted as its own, and the kernel keeps that count through exec; a child
// of this small program starts from this program's few pages.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 127;
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 127;
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 127;
  std::fprintf(out, "%lld\n", static_cast<long long>(usage.ru_maxrss));
  if (std::fclose(out) != 0) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
