/*
 * Files move through a ring of MAX_JOBS places, tracked by counters that only grow. The writer
 * submits a file, waits until the oldest one is prepared, queues its copy, waits for that copy and
 * releases the place. Encoders take files in order but may finish them in another; the `prepared`
 * flag of each place lets the writer keep to the order of the files. Counters and states change
 * under `pool.lock`, while coding and copying run without it.
 */
#include "chop/encode_pool.h"

#include <system_error>

#include "platform/held_signals.h"

namespace {

void CloseJobStreams(FileJob& job) {
  if (job.work.fd >= 0) CloseStream(&job.work);
}

// The number of a copy queued and not yet taken; -1 when there is none.
int64_t QueuedCopy(const EncodePool& pool) {
  // The search starts at the oldest, so copies are taken in file order. With `written` 14 and
  // `placed` 17 it looks at places 14, 15 and 0.
  for (int64_t number = pool.written; number < pool.placed; ++number) {
    if (pool.copies[number % MAX_JOBS].state == CopyState::QUEUED) return number;
  }
  return -1;
}

bool CopiesPending(const EncodePool& pool) {
  for (int64_t number = pool.written; number < pool.placed; ++number) {
    const CopyState state = pool.copies[number % MAX_JOBS].state;
    if (state == CopyState::QUEUED || state == CopyState::TAKEN) return true;
  }
  return false;
}

// Copies a work file into its ranges through the encoder's work buffer, free
// while it codes nothing; the first failure ends the copy, and every range's
// descriptor is closed.
void CopyWorkFile(EncodePool& pool, int64_t number, Encoder& encoder, std::unique_lock<std::mutex>& hold) {
  WorkCopy& copy = pool.copies[number % MAX_JOBS];
  copy.state = CopyState::TAKEN;
  const int work = pool.jobs[number % MAX_JOBS].work.fd;
  // Other encoders and the writer go on during the copying. TAKEN keeps other encoders off this
  // copy and makes WaitForOldestCopy wait, so the place must not be released before DONE.
  hold.unlock();
  for (CopyRange& range : copy.ranges) {
    if (copy.failure == CopyFailure::NONE) {
      copy.failure = CopyBetweenFiles(work, range.from, range.fd, range.position, range.count, encoder.work_buffer,
                                      IO_BUFFER_SIZE);
      if (copy.failure != CopyFailure::NONE) {
        copy.reason = TakeSystemFailure();
        if (copy.failure == CopyFailure::WRITING && !range.report_as.empty()) copy.reason.path = range.report_as;
      }
    }
    CloseDescriptor(range.fd);
    range.fd = -1;
  }
  hold.lock();
  copy.state = CopyState::DONE;
  pool.job_prepared.notify_one();
}

// Copies go first: the writer waits for them to free their places.
void RunEncoder(EncodePool* pool, Encoder* encoder) {
  std::unique_lock<std::mutex> hold(pool->lock);
  for (;;) {
    int64_t copy = -1;
    // `stopping` is tested first: once it is set no copy is looked up, `copy` stays -1 and the
    // thread returns below, even with files still untaken.
    while (!pool->stopping && (copy = QueuedCopy(*pool)) < 0 && pool->taken == pool->submitted)
      pool->job_queued.wait(hold);
    if (copy >= 0) {
      CopyWorkFile(*pool, copy, *encoder, hold);
      continue;
    }
    if (pool->stopping) return;
    // The number is claimed under the lock, so no two encoders get the same file.
    int64_t number = pool->taken++;
    FileJob& job = pool->jobs[number % MAX_JOBS];
    hold.unlock();
    PrepareFile(job, *encoder);
    hold.lock();
    pool->prepared[number % MAX_JOBS] = true;
    pool->job_prepared.notify_one();
  }
}

}  // namespace

bool StartEncodePool(EncodePool& pool, int32_t encoders) {
  if (encoders > MAX_ENCODERS) encoders = MAX_ENCODERS;
  // Every encoder's memory is taken here, on the program's thread, so that a
  // shortage is reported as ever; the threads allocate next to nothing.
  for (int32_t i = 0; i < encoders; ++i) {
    pool.encoders.push_back(NewEncoder(false));
    pool.encoders.back()->pool_lock = &pool.lock;
    pool.encoders.back()->pool_writer = &pool.job_prepared;
  }
  HeldSignals held = HoldSignals();
  for (Encoder* encoder : pool.encoders) {
    try {
      pool.threads.emplace_back(RunEncoder, &pool, encoder);
    } catch (const std::system_error&) {
      break;
    }
  }
  ReleaseSignals(held);
  // Two jobs for each thread started: 3 threads give 6, and 8 give 16, which is MAX_JOBS. A caller
  // that submits only while PoolFull is false therefore never overwrites a place in use.
  pool.capacity = 2 * static_cast<int32_t>(pool.threads.size());
  if (!pool.threads.empty()) return true;
  StopEncodePool(pool);
  return false;
}

void SubmitFile(EncodePool& pool, const std::string& path, const FoundFile& found, uint8_t mode) {
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    FileJob& job = pool.jobs[pool.submitted % MAX_JOBS];
    // Clears what the place's former job left, as when job 16 follows job 0. `prepared` is not
    // reset here; ReleaseOldest has done it.
    job = FileJob{};
    job.path = path;
    job.found = found;
    job.mode = mode;
    ++pool.submitted;
    pool.job_queued.notify_one();
  }
}

FileJob& WaitForOldest(EncodePool& pool) {
  std::unique_lock<std::mutex> hold(pool.lock);
  while (!pool.prepared[pool.placed % MAX_JOBS]) pool.job_prepared.wait(hold);
  return pool.jobs[pool.placed % MAX_JOBS];
}

FileJob* WaitForOldestOrNote(EncodePool& pool, NotedPass& noted) {
  std::unique_lock<std::mutex> hold(pool.lock);
  FileJob& job = pool.jobs[pool.placed % MAX_JOBS];
  // A note counts as news when its pass or its byte count differs from the caller's: after 0
  // bytes, 1048576 in the same pass ends the wait.
  auto news = [&] {
    return pool.prepared[pool.placed % MAX_JOBS] || job.noted.pass != noted.pass || job.noted.done != noted.done;
  };
  while (!news()) pool.job_prepared.wait(hold);
  if (pool.prepared[pool.placed % MAX_JOBS]) return &job;
  noted = job.noted;
  return nullptr;
}

void QueueCopy(EncodePool& pool) {
  std::lock_guard<std::mutex> hold(pool.lock);
  WorkCopy& copy = pool.copies[pool.placed % MAX_JOBS];
  copy.state = copy.ranges.empty() ? CopyState::DONE : CopyState::QUEUED;
  ++pool.placed;
  if (copy.state == CopyState::QUEUED) pool.job_queued.notify_one();
}

const WorkCopy& WaitForOldestCopy(EncodePool& pool) {
  std::unique_lock<std::mutex> hold(pool.lock);
  const WorkCopy& copy = pool.copies[pool.written % MAX_JOBS];
  while (copy.state == CopyState::QUEUED || copy.state == CopyState::TAKEN) pool.job_prepared.wait(hold);
  return copy;
}

bool OldestCopied(EncodePool& pool) {
  std::lock_guard<std::mutex> hold(pool.lock);
  const CopyState state = pool.copies[pool.written % MAX_JOBS].state;
  return state == CopyState::NONE || state == CopyState::DONE;
}

void ReleaseOldest(EncodePool& pool) {
  std::lock_guard<std::mutex> hold(pool.lock);
  CloseJobStreams(pool.jobs[pool.written % MAX_JOBS]);
  pool.prepared[pool.written % MAX_JOBS] = false;
  pool.copies[pool.written % MAX_JOBS] = WorkCopy{};
  ++pool.written;
}

void StopEncodePool(EncodePool& pool) {
  {
    std::unique_lock<std::mutex> hold(pool.lock);
    while (CopiesPending(pool)) pool.job_prepared.wait(hold);
    pool.stopping = true;
    pool.job_queued.notify_all();
  }
  for (std::thread& thread : pool.threads) thread.join();
  pool.threads.clear();
  // Streams and encoders go only after the joins, when no thread can still be using them.
  for (int64_t number = pool.written; number < pool.submitted; ++number) CloseJobStreams(pool.jobs[number % MAX_JOBS]);
  for (Encoder* encoder : pool.encoders) DeleteEncoder(encoder);
  pool.encoders.clear();
}
