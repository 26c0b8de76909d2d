#include "util/background_worker.h"

#include <exception>

#include "util/log.h"

namespace orvane {

BackgroundWorker::~BackgroundWorker() { stop(); }

void BackgroundWorker::start() {
  std::lock_guard lock(mutex_);
  if (running_) return;
  running_ = true;
  stopping_ = false;
  thread_ = std::thread([this] { loop(); });
}

void BackgroundWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  tasks_.clear();
  running_ = false;
}

bool BackgroundWorker::post(std::string name, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_ || tasks_.size() >= max_queued_) {
      log_error("后台任务未执行（队列已满或已停止）：" + name);
      return false;
    }
    tasks_.push_back({std::move(name), std::move(task)});
  }
  wake_.notify_one();
  return true;
}

void BackgroundWorker::loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task.run();
    } catch (const std::exception& e) {
      log_error("后台任务失败：" + task.name + "：" + e.what());
    } catch (...) {
      log_error("后台任务失败：" + task.name);
    }
    lock.lock();
  }
}

}  // namespace orvane
