#pragma once

// A value behind a named lock. A holder that leaves by an exception poisons the lock: the value may be half
// changed, so whoever takes the lock next stops the process with a fatal error that names the lock
// ("prefs lock poisoned"). The few readers that must see the value anyway use the *_even_if_poisoned
// accessors.

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "base/fatal.hpp"

namespace quorvel::base {

namespace detail {

// Marks the lock poisoned when the guard is destroyed by stack unwinding.
class PoisonWatch {
 public:
  explicit PoisonWatch(std::atomic<bool>* poisoned)
      : poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  PoisonWatch(PoisonWatch&& other) noexcept
      : poisoned_(std::exchange(other.poisoned_, nullptr)), exceptions_(other.exceptions_) {}
  PoisonWatch& operator=(PoisonWatch&&) = delete;
  ~PoisonWatch() {
    if (poisoned_ && std::uncaught_exceptions() > exceptions_)
      poisoned_->store(true, std::memory_order_release);
  }

 private:
  std::atomic<bool>* poisoned_;
  int exceptions_;
};

[[noreturn]] inline void lock_poisoned(const char* name) {
  fatal(std::string(name) + " poisoned");
}

}  // namespace detail

template <class T>
class Locked {
 public:
  template <class Ref>
  class Guard {
   public:
    Guard(std::unique_lock<std::mutex> lock, Ref* value, std::atomic<bool>* poisoned)
        : lock_(std::move(lock)), value_(value), watch_(poisoned) {}
    Ref* operator->() const { return value_; }
    Ref& operator*() const { return *value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    Ref* value_;
    detail::PoisonWatch watch_;
  };

  // `name` is a static text such as "prefs lock".
  template <class... Args>
  explicit Locked(const char* name, Args&&... args) : name_(name), value_(std::forward<Args>(args)...) {}

  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Takes the lock; a poisoned lock stops the process.
  Guard<T> lock() {
    std::unique_lock held(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) detail::lock_poisoned(name_);
    return Guard<T>(std::move(held), &value_, &poisoned_);
  }

  // Takes the lock whatever state the value was left in.
  Guard<T> lock_even_if_poisoned() { return Guard<T>(std::unique_lock(mutex_), &value_, &poisoned_); }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  const char* name() const { return name_; }

 private:
  const char* name_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

template <class T>
class RwLocked {
 public:
  template <class Ref, class Lock>
  class Guard {
   public:
    Guard(Lock lock, Ref* value, std::atomic<bool>* poisoned)
        : lock_(std::move(lock)), value_(value), watch_(poisoned) {}
    Ref* operator->() const { return value_; }
    Ref& operator*() const { return *value_; }

   private:
    Lock lock_;
    Ref* value_;
    detail::PoisonWatch watch_;
  };
  using ReadGuard = Guard<const T, std::shared_lock<std::shared_mutex>>;
  using WriteGuard = Guard<T, std::unique_lock<std::shared_mutex>>;

  template <class... Args>
  explicit RwLocked(const char* name, Args&&... args) : name_(name), value_(std::forward<Args>(args)...) {}

  RwLocked(const RwLocked&) = delete;
  RwLocked& operator=(const RwLocked&) = delete;

  ReadGuard read() {
    std::shared_lock held(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) detail::lock_poisoned(name_);
    // A reader cannot change the value, so leaving by an exception does not poison.
    return ReadGuard(std::move(held), &value_, nullptr);
  }
  WriteGuard write() {
    std::unique_lock held(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) detail::lock_poisoned(name_);
    return WriteGuard(std::move(held), &value_, &poisoned_);
  }
  ReadGuard read_even_if_poisoned() { return ReadGuard(std::shared_lock(mutex_), &value_, nullptr); }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  const char* name() const { return name_; }

 private:
  const char* name_;
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace quorvel::base
