// The command line: Options, the FileSpecList and their parser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The mode byte of a record header. A new mode goes last, and LAST_MODE with it.
enum CompressionMode : uint8_t { MODE_STORED = 0, MODE_RLE8 = 1, MODE_HUFFMAN = 2, LAST_MODE = MODE_HUFFMAN };

struct Options {
  uint8_t mode = MODE_STORED;
  int16_t drive = -1;      // -1 none, else 0 for A:, 1 for B:, ...
  int64_t limit = -1;      // volume size limit in bytes; -1 none
  bool long_form = false;  // chop writes the long form; readers go by each set's signature
  bool progress = false;   // -p: each file's progress on standard error
  int16_t recovery = 0;    // recovery volumes to write, 1 to 100; 0 none
  bool json = false;       // --json: t lists the set as one JSON document on standard output
  std::string filter;      // --filter=COMMAND: c hands each volume to COMMAND as it is made; "" none
  // --from=COMMAND: t, s and r read each volume as the standard output of
  // COMMAND, run with FILE set to the volume's name; "" reads the files.
  std::string from;
  bool spans = false;  // --spans: t lists the volumes each file spans
};
extern Options options;

struct FileSpec {
  int16_t drive = -1;          // -1 when the argument has no drive
  std::string dir;             // directory with its trailing separator, as typed
  std::string name;            // the name without its extension, as typed and whole, wildcards kept
  std::string ext;             // the extension with its leading dot, as typed and whole; "" when none
  bool switch_shaped = false;  // typed like a switch, after the set: s and t pass it by
  FileSpec* next = nullptr;
};

struct FileSpecList {
  FileSpec* first = nullptr;
  int16_t count = 0;
  bool set_alone = false;  // one argument named the set, and the entry after it is its copy
};
extern FileSpecList file_specs;

// Fills options and file_specs from argv[2] on (argv[1] is the command).
void ParseCommandLine(int argc, const char* const* argv);

// A file argument of '-' alone: standard input for chop, standard output for
// splice. How many of the arguments after the set's are that.
bool IsStandardStream(const FileSpec& entry);
int16_t StandardStreamsAfterSet();
// The same from argv[2] on, before the command line is parsed.
bool NamesStandardStreamAfterSet(int argc, const char* const* argv);

// Whether the switches from argv[2] on hold --json, before the command line
// is parsed: the console must leave standard output before the banner.
bool NamesJsonSwitch(int argc, const char* const* argv);

// The entries after the set that choose the files s and t produce: neither
// '-', nor a switch typed after the set, nor the copy of a set named alone.
std::vector<const FileSpec*> NamesAfterSet();

// The argument with its drive, upper case, and the mask as the search takes
// it and the messages show it: the name cut to 8 characters and the
// extension to 4 with its dot, as DOS cut every argument.
std::string WithDrive(const FileSpec& entry, const std::string& rest);
std::string MaskText(const FileSpec& entry);

// Removes and releases every entry of the list.
void ClearFileSpecs();
