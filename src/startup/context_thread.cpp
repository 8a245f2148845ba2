/*
 * Runs work on a dedicated pthread with a fixed large stack and a set name, either waiting for it
 * at once (run_on_context_thread) or letting the caller continue until ContextBuild::take joins
 * it. Both paths share a Job that records whether the body threw a std::exception, and the thread
 * is always joined before that flag is read.
 */
#include "src/startup/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "base/fatal.hpp"
#include "platform/emulated/icon.hpp"

namespace quorvel::startup {

namespace {

struct Job {
  // Points at a function the caller owns, which must outlive the thread; each path joins the
  // thread before that function goes away.
  const std::function<void()>* body;
  bool failed = false;
};

void* run_job(void* raw) {
  auto* job = static_cast<Job*>(raw);
  // Named from inside: the name is then set before any of the body's work shows up in a thread list.
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    (*job->body)();
  } catch (const std::exception&) {
    job->failed = true;
  }
  return nullptr;
}

pthread_t start_context_thread(Job& job) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, run_job, &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error number rather than setting errno, so that number is what
  // strerror describes.
  if (error != 0)
    base::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  return thread;
}

}  // namespace

bool run_on_context_thread(const std::function<void()>& body) {
  Job job{&body};
  pthread_join(start_context_thread(job), nullptr);
  return !job.failed;
}

struct ContextBuild::Running {
  std::function<context::AppContext()> make;
  std::optional<context::AppContext> built;
  // Running lives on the heap so that this lambda's this and job's pointer to body stay valid for
  // the thread; body is declared before job, so &body points at a constructed member.
  std::function<void()> body = [this] { built.emplace(make()); };
  Job job{&body};
  std::optional<pthread_t> thread;

  void join() {
    if (thread) pthread_join(*thread, nullptr);
    // Reset after joining, so the destructor's join after take does nothing.
    thread.reset();
  }
};

ContextBuild::ContextBuild(std::function<context::AppContext()> make)
    : running_(std::make_unique<Running>(std::move(make))) {
  running_->thread = start_context_thread(running_->job);
}

ContextBuild::~ContextBuild() {
  running_->join();
}

context::AppContext ContextBuild::take() {
  running_->join();
  if (running_->job.failed || !running_->built) {
    std::fputs("creating the generated context failed\n", stderr);
    std::exit(101);
  }
  return std::move(*running_->built);
}

context::AppContext generate_builtin_context() {
  static platform::emulated::EmulatedIconSystem icons(
      {{platform::kApplicationIconResource, context::application_icon_resource()}});
  return context::generate_app_context(context::EmbeddedAssetTable(context::embedded_web_ui()), icons);
}

context::AppContext build_context_on_large_stack(const std::function<context::AppContext()>& make) {
  return ContextBuild(make).take();
}

}  // namespace quorvel::startup
