// The files a chop stores, known before their turn: a volume never takes the
// place of one of them, since its bytes would be lost before or after their
// turn.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "chop/encode_pool.h"
#include "cli/command_line.h"
#include "platform/files.h"
#include "platform/search.h"

// A file already in the set, under its stored name.
struct StoredFile {
  std::string name;
  std::string path;
  FileIdentity identity;
};

// The files of the run: the one being stored, those stored already, and
// those still to come: the pool's jobs not yet written, the rest of the mask
// being stored from `next_match` on, and the masks after it.
struct RunFiles {
  FileIdentity keep;
  std::vector<StoredFile> stored;
  const EncodePool* pool = nullptr;
  const FileSpec* mask = nullptr;
  const std::vector<FoundFile>* matches = nullptr;
  size_t next_match = 0;
};

// Whether `file` is one this run stores.
bool StoredByRun(const RunFiles& files, const FileIdentity& file);

// The matches of one mask, without a work file left by a failed run.
std::vector<FoundFile> SearchMask(const FileSpec& mask);

// A volume of the set being written, or one of its recovery volumes, named on
// the command line.
bool IsVolumeOfThisSet(const FoundFile& found);
