#include "host/runtime/instance_host.h"

#include <map>
#include <utility>
#include <vector>

#include "host/runtime/loader_core.h"
#include "host/runtime/task_runner.h"
#include "platform/mutex.h"

namespace velt {
namespace runtime {
namespace {

// Handles are unique in the process, so the registry can be shared by every
// runtime a process holds (tests make many).
// Never destroyed, so that an instance destroyed during the process's exit
// still finds it.
struct Registry {
  platform::Mutex mutex;
  std::map<VELT_Instance, InstanceHost*> hosts GUARDED_BY(mutex);
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

InstanceHost::InstanceHost(VELT_Instance handle, TaskRunner* runner,
                           Fetcher* fetcher, std::string page_url,
                           MessageSink sink)
    : handle_(handle),
      runner_(runner),
      fetcher_(fetcher),
      page_url_(std::move(page_url)),
      sink_(std::move(sink)) {
  Registry& registry = TheRegistry();
  platform::MutexLock hold(&registry.mutex);
  registry.hosts[handle_] = this;
}

InstanceHost::~InstanceHost() {
  {
    Registry& registry = TheRegistry();
    platform::MutexLock hold(&registry.mutex);
    registry.hosts.erase(handle_);
  }
  // Abort removes the loader from the set.
  std::vector<LoaderCore*> loaders(loaders_.begin(), loaders_.end());
  for (LoaderCore* loader : loaders) loader->Abort();
}

InstanceHost* InstanceHost::Find(VELT_Instance handle) {
  Registry& registry = TheRegistry();
  platform::MutexLock hold(&registry.mutex);
  auto it = registry.hosts.find(handle);
  return it == registry.hosts.end() ? nullptr : it->second;
}

void InstanceHost::PostMessage(Var message) {
  runner_->PostTask(
      [host = weak_factory_.GetWeakPtr(), message = std::move(message)] {
        if (host) host->sink_(message);
      });
}

}  // namespace runtime
}  // namespace velt
