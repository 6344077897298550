#include "chop/encode_pool.h"

#include <system_error>

#include "platform/held_signals.h"

namespace {

void CloseJobStreams(FileJob& job) {
  if (job.work.fd >= 0) CloseStream(&job.work);
}

void RunEncoder(EncodePool* pool, Encoder* encoder) {
  std::unique_lock<std::mutex> hold(pool->lock);
  for (;;) {
    while (!pool->stopping && pool->taken == pool->submitted) pool->job_queued.wait(hold);
    if (pool->stopping) return;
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
  pool.capacity = 2 * static_cast<int32_t>(pool.threads.size());
  if (!pool.threads.empty()) return true;
  StopEncodePool(pool);
  return false;
}

void SubmitFile(EncodePool& pool, const std::string& path, const FoundFile& found, uint8_t mode) {
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    FileJob& job = pool.jobs[pool.submitted % MAX_JOBS];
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
  while (!pool.prepared[pool.written % MAX_JOBS]) pool.job_prepared.wait(hold);
  return pool.jobs[pool.written % MAX_JOBS];
}

FileJob* WaitForOldestOrNote(EncodePool& pool, NotedPass& noted) {
  std::unique_lock<std::mutex> hold(pool.lock);
  FileJob& job = pool.jobs[pool.written % MAX_JOBS];
  auto news = [&] {
    return pool.prepared[pool.written % MAX_JOBS] || job.noted.pass != noted.pass || job.noted.done != noted.done;
  };
  while (!news()) pool.job_prepared.wait(hold);
  if (pool.prepared[pool.written % MAX_JOBS]) return &job;
  noted = job.noted;
  return nullptr;
}

void ReleaseOldest(EncodePool& pool) {
  std::lock_guard<std::mutex> hold(pool.lock);
  CloseJobStreams(pool.jobs[pool.written % MAX_JOBS]);
  pool.prepared[pool.written % MAX_JOBS] = false;
  ++pool.written;
}

void StopEncodePool(EncodePool& pool) {
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.stopping = true;
    pool.job_queued.notify_all();
  }
  for (std::thread& thread : pool.threads) thread.join();
  pool.threads.clear();
  for (int64_t number = pool.written; number < pool.submitted; ++number) CloseJobStreams(pool.jobs[number % MAX_JOBS]);
  for (Encoder* encoder : pool.encoders) DeleteEncoder(encoder);
  pool.encoders.clear();
}
