/*
 * Owns the module and a map from instance handle to its instance and InstanceHost. CreateInstance
 * builds the host first, registering the handle, then creates and initializes the instance.
 * DestroyInstance tears the instance down before its host. Messages are delivered as posted tasks
 * guarded by a weak pointer. The destructor invalidates that pointer and destroys every remaining
 * instance.
 */
#include "host/runtime/runtime.h"

#include <atomic>
#include <utility>

#include "host/runtime/task_runner.h"

namespace velt {
namespace runtime {
namespace {

// Handles are unique in the process and never 0.
VELT_Instance NextHandle() {
  static std::atomic<int32_t> next{1};
  // Handles start at 1. If the counter wraps around to 0, that value is skipped and the next one
  // is taken.
  int32_t handle = next.fetch_add(1);
  if (handle == 0) handle = next.fetch_add(1);
  return handle;
}

}  // namespace

Runtime::Runtime(TaskRunner* runner, Fetcher* fetcher)
    : runner_(runner), fetcher_(fetcher), own_module_(CreateModule()) {
  // If Init fails the module is dropped, and CreateInstance then returns 0.
  if (own_module_ && !own_module_->Init()) own_module_.reset();
  module_ = own_module_.get();
}

Runtime::Runtime(TaskRunner* runner, Fetcher* fetcher, Module* module)
    : runner_(runner), fetcher_(fetcher), module_(module) {}

Runtime::~Runtime() {
  sequence_checker_.Detach();
  // Invalidating first makes the DeliverMessage tasks still queued do nothing.
  weak_factory_.InvalidateWeakPtrs();
  while (!instances_.empty()) DestroyInstance(instances_.begin()->first);
  module_ = nullptr;
  own_module_.reset();
}

VELT_Instance Runtime::CreateInstance(const std::string& page_url,
                                      MessageSink sink) {
  CHECK_ON_SEQUENCE(sequence_checker_);
  if (!module_) return 0;
  VELT_Instance handle = NextHandle();
  Embedding embedding;
  // The host exists before the instance, so a loader created during Init finds it through
  // InstanceHost::Find.
  embedding.host = std::make_unique<InstanceHost>(handle, runner_, fetcher_,
                                                  page_url, std::move(sink));
  embedding.instance.reset(module_->CreateInstance(handle));
  // On failure the host is destroyed with embedding, which unregisters the handle.
  if (!embedding.instance || !embedding.instance->Init(0, nullptr, nullptr)) {
    embedding.instance.reset();
    return 0;
  }
  instances_.emplace(handle, std::move(embedding));
  return handle;
}

void Runtime::DestroyInstance(VELT_Instance instance) {
  CHECK_ON_SEQUENCE(sequence_checker_);
  auto it = instances_.find(instance);
  if (it == instances_.end()) return;
  // The entry is erased before teardown, so a nested DestroyInstance for the same handle returns
  // early.
  Embedding embedding = std::move(it->second);
  instances_.erase(it);
  // The instance goes first: its destructor may still use the host.
  embedding.instance.reset();
  embedding.host.reset();
}

void Runtime::DeliverMessage(VELT_Instance instance, Var message) {
  CHECK_ON_SEQUENCE(sequence_checker_);
  // Posting keeps HandleMessage from running inside DeliverMessage; if the instance is gone by
  // then, the lookup fails.
  runner_->PostTask([self = weak_factory_.GetWeakPtr(), instance,
                     message = std::move(message)] {
    if (self) self->HandleMessageNow(instance, message);
  });
}

void Runtime::HandleMessageNow(VELT_Instance instance, const Var& message) {
  CHECK_ON_SEQUENCE(sequence_checker_);
  auto it = instances_.find(instance);
  if (it != instances_.end()) it->second.instance->HandleMessage(message);
}

bool Runtime::HasPendingLoads(VELT_Instance instance) const {
  auto it = instances_.find(instance);
  // Closed loaders have removed themselves from the host, so the count covers only loaders still
  // open.
  return it != instances_.end() && it->second.host->loader_count() > 0;
}

}  // namespace runtime
}  // namespace velt
