// The encoders that prepare several files of a set at once, each on a thread
// of its own with an Encoder of its own, while the program's own thread puts
// the records into the volumes in the order of the files; the encoders copy
// the finished work files into the places it lays out for them.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chop/prepare.h"
#include "platform/file_copy.h"
#include "platform/system_failure.h"

constexpr int32_t MAX_ENCODERS = 8;
// Files handed to the pool and not yet written: the encoders run at most this
// far ahead of the writer, each file ahead holding its work file on disk.
constexpr int32_t MAX_JOBS = 2 * MAX_ENCODERS;

// A finished work file laid out in the volumes behind its header: each range
// goes from `from` in the work file into a volume's file at `position`,
// through a descriptor of its own that the copy closes. An encoder of the
// pool copies it while the writer goes on with the next record.
struct CopyRange {
  int fd = -1;
  std::string report_as;  // the volume's name for a failure, "" for the descriptor's own
  int64_t position = 0;
  int64_t from = 0;
  int64_t count = 0;
};
enum class CopyState : uint8_t { NONE, QUEUED, TAKEN, DONE };
struct WorkCopy {
  std::vector<CopyRange> ranges;
  CopyState state = CopyState::NONE;
  CopyFailure failure = CopyFailure::NONE;
  SystemFailure reason;
};

struct EncodePool {
  std::mutex lock;
  std::condition_variable job_queued;    // the encoders wait for work here
  std::condition_variable job_prepared;  // the writer waits for the oldest job, or its note, here
  std::vector<std::thread> threads;
  std::vector<Encoder*> encoders;
  std::array<FileJob, MAX_JOBS> jobs;  // a ring, by the number of the job
  std::array<bool, MAX_JOBS> prepared{};
  std::array<WorkCopy, MAX_JOBS> copies;  // beside the jobs, by the same number
  int64_t submitted = 0;  // jobs handed in
  int64_t taken = 0;      // jobs an encoder has begun
  int64_t placed = 0;     // jobs whose record the writer has laid out, their copies queued
  int64_t written = 0;    // jobs the writer is done with: copied and released
  int32_t capacity = 0;   // jobs in flight at most
  bool stopping = false;
};

// Starts up to `encoders` threads (at most MAX_ENCODERS); false when not even
// one would start, and the files are then prepared on the program's thread.
bool StartEncodePool(EncodePool& pool, int32_t encoders);
inline bool PoolFull(const EncodePool& pool) { return pool.submitted - pool.written >= pool.capacity; }
inline bool PoolEmpty(const EncodePool& pool) { return pool.submitted == pool.written; }
inline bool AllPlaced(const EncodePool& pool) { return pool.submitted == pool.placed; }
void SubmitFile(EncodePool& pool, const std::string& path, const FoundFile& found, uint8_t mode);
// Waits until the oldest job not yet placed is prepared, and gives it.
FileJob& WaitForOldest(EncodePool& pool);
// The same until the job is prepared, given then, or until its encoder notes
// a pass other than `noted` (-p): nullptr, with the new note in `noted`.
FileJob* WaitForOldestOrNote(EncodePool& pool, NotedPass& noted);
// The oldest job not yet placed is placed: its copy, filled in by the
// writer, goes to the encoders; one without ranges is done at once.
void QueueCopy(EncodePool& pool);
// Waits until the copy of the oldest job placed and not yet written is done,
// and gives it.
const WorkCopy& WaitForOldestCopy(EncodePool& pool);
// Whether the oldest job placed and not yet written is copied.
bool OldestCopied(EncodePool& pool);
// Closes what the oldest job still holds and frees its place.
void ReleaseOldest(EncodePool& pool);
// Lets the copies queued and the jobs being prepared finish, starts no more,
// and ends the threads.
// The jobs not yet written keep their path and file; their streams are closed.
void StopEncodePool(EncodePool& pool);
