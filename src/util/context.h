// Context: the deadline and cancellation a caller hands to every store query
// and HTTP exchange. Copies share one cancellation flag, so cancelling any
// copy cancels them all.
#ifndef VELDER_UTIL_CONTEXT_H_
#define VELDER_UTIL_CONTEXT_H_

#include <atomic>
#include <chrono>
#include <memory>

#include "util/time.h"

namespace util {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // No deadline, not cancelled.
  static Context Background() { return Context(Clock::time_point::max()); }
  // A context whose deadline lies d from now (already past when d <= 0).
  static Context WithTimeout(Duration d) {
    return Context(Clock::now() + std::chrono::nanoseconds(d));
  }

  Clock::time_point deadline() const { return deadline_; }
  bool has_deadline() const { return deadline_ != Clock::time_point::max(); }
  void Cancel() const { cancelled_->store(true, std::memory_order_relaxed); }
  bool cancelled() const { return cancelled_->load(std::memory_order_relaxed); }
  // Cancelled, or past its deadline.
  bool Done() const { return cancelled() || Clock::now() >= deadline_; }
  // Time left before the deadline, 0 once it has passed or on cancellation;
  // INT64_MAX without a deadline.
  Duration Remaining() const {
    if (cancelled()) return 0;
    if (!has_deadline()) return INT64_MAX;
    auto left = deadline_ - Clock::now();
    return left.count() <= 0 ? 0
                             : std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  }
  // The error text of a context that is Done().
  const char* ErrorText() const {
    return cancelled() ? "context canceled" : "context deadline exceeded";
  }

 private:
  explicit Context(Clock::time_point deadline)
      : deadline_(deadline), cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

  Clock::time_point deadline_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace util

#endif  // VELDER_UTIL_CONTEXT_H_
