/*
 * Gives velt::Instance default hooks that accept Init and decline or ignore the rest, and sends
 * posted messages to the runtime host found for this instance handle.
 */
#include "host/instance.h"

#include <utility>

#include "host/runtime/instance_host.h"

namespace velt {

bool Instance::Init(uint32_t, const char*[], const char*[]) { return true; }
void Instance::DidChangeView(const View&) {}
void Instance::DidChangeView(const Rect&, const Rect&) {}
void Instance::DidChangeFocus(bool) {}
bool Instance::HandleInputEvent(const InputEvent&) { return false; }
bool Instance::HandleDocumentLoad(const URLLoader&) { return false; }
void Instance::HandleMessage(const Var&) {}

// Copies the message and hands it to the rvalue overload, so posting happens in one place.
void Instance::PostMessage(const Var& message) { PostMessage(Var(message)); }

void Instance::PostMessage(Var&& message) {
  // With no host for this handle, the message is dropped.
  if (runtime::InstanceHost* host =
          runtime::InstanceHost::Find(velt_instance_)) {
    host->PostMessage(std::move(message));
  }
}

}  // namespace velt
