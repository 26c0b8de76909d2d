#include "util/background_worker.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "util/log.h"

namespace orvane {

BackgroundWorker::BackgroundWorker(std::size_t max_queued)
    : thread_({.name = "后台任务失败", .threads = 1, .max_waiting = max_queued, .finish_waiting = false}) {}

bool BackgroundWorker::post(std::string name, std::function<void()> task) {
  // A failure is logged by the thread with the task's name in front.
  auto named = [name, task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      throw std::runtime_error(name + "：" + e.what());
    } catch (...) {
      throw std::runtime_error(name);
    }
  };
  if (thread_.post(std::move(named))) return true;
  log_error("后台任务未执行（队列已满或已停止）：" + name);
  return false;
}

}  // namespace orvane
