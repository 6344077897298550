#include "e2e.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>

RunResult RunIn(const std::string& dir, const std::string& binary, const std::vector<std::string>& args,
                const std::string& input) {
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  // The input is small; the child reads it as it prompts, so write it first.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  while (written < input.size()) {
    ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(in_pipe[1]);
  RunResult result;
  char buffer[65536];
  for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, static_cast<size_t>(n));
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string MaskRuntime(const std::string& out) {
  static const std::regex runtime("Runtime: -?[0-9]+ seconds\\.\n");
  return std::regex_replace(out, runtime, "Runtime: # seconds.\n");
}

std::string StripSpinner(const std::string& out) {
  static const std::regex step("[\xFA\xF9\xFE\xDB]\x08");
  return std::regex_replace(out, step, "");
}

std::string Console(const std::string& out) { return MaskRuntime(StripSpinner(out)); }

uint32_t ArchiveCrc(const std::string& bytes) {
  static uint32_t table[256];
  if (table[2] == 0) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t v = i;
      for (int k = 0; k < 8; ++k) {
        v >>= 1;
        if (v & 1) v ^= 0xEDB88320u;
      }
      table[i] = v;
    }
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF];
  return ~crc;
}

std::string Le16(uint16_t value) { return std::string{char(value & 0xFF), char(value >> 8)}; }
std::string Le32(uint32_t value) { return Le16(uint16_t(value & 0xFFFF)) + Le16(uint16_t(value >> 16)); }

std::string Signature(const char* version) { return std::string("SUNDRA ") + version + "\x1A" + std::string(1, '\0'); }

std::string Header(const std::string& name, uint16_t time, uint16_t date, uint32_t size, uint32_t crc, int mode) {
  std::string field = name;
  field.resize(13, '\0');
  std::string header = field + Le16(time) + Le16(date) + Le32(size) + Le32(crc);
  if (mode >= 0) header += char(mode);
  return header;
}

std::string EndRecord() { return std::string(26, '\0'); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/sundra-e2e-XXXXXX";
  path = mkdtemp(pattern);
}

TempDir::~TempDir() {
  std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) {
  }
}

std::string RandomBytes(size_t count, uint32_t seed) {
  std::string bytes(count, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::string TextLike(size_t count, uint32_t seed) {
  static const char* words[] = {"the ", "volume ", "set ", "of ", "sundra ", "splits ", "files ", "into ",
                                "pieces ", "and ", "joins ", "them ", "back\n", "again, ", "byte ", "for "};
  std::string text;
  uint32_t x = seed * 2654435761u + 7;
  while (text.size() < count) {
    x = x * 1103515245u + 12345u;
    text += words[(x >> 16) % 16];
  }
  text.resize(count);
  return text;
}
