/*
 * Wires a runtime to a task queue and a scripted fetcher that the TestHost owns. Each instance's
 * replies go into a shared vector; Send clears it, runs the queue until idle to fill it, and hands
 * it back.
 */
#include "host/testing/test_host.h"

#include <utility>

namespace velt {
namespace testing {

TestHost::TestHost()
    : fetcher_(&queue_),
      runtime_(std::make_unique<runtime::Runtime>(&queue_, &fetcher_)) {}

TestHost::TestHost(Module* module)
    : fetcher_(&queue_),
      runtime_(std::make_unique<runtime::Runtime>(&queue_, &fetcher_, module)) {
}

TestHost::~TestHost() {
  // The runtime is reset here so that it is gone before the queue drains, since it borrows the
  // queue and the fetcher.
  runtime_.reset();
  // Aborted downloads finish in tasks of their own.
  queue_.RunUntilIdle();
}

VELT_Instance TestHost::Create(const std::string& page_url) {
  // The sink lambda and replies_ share the vector. A refused instance, with handle 0, is never
  // recorded, so Send ignores it.
  auto replies = std::make_shared<std::vector<std::string>>();
  VELT_Instance handle =
      runtime_->CreateInstance(page_url, [replies](const Var& message) {
        replies->push_back(message.is_string() ? message.AsString()
                                               : "<not a string>");
      });
  if (handle != 0) replies_[handle] = replies;
  return handle;
}

std::vector<std::string> TestHost::Send(VELT_Instance instance, Var message) {
  auto it = replies_.find(instance);
  if (it == replies_.end()) return {};
  it->second->clear();
  runtime_->DeliverMessage(instance, std::move(message));
  queue_.RunUntilIdle();
  // The vector is moved out, and the next Send clears whatever is left of it before use.
  return std::move(*it->second);
}

std::string TestHost::Ask(VELT_Instance instance, const Var& message) {
  std::vector<std::string> replies = Send(instance, message);
  if (replies.size() == 1) return replies[0];
  return "<" + std::to_string(replies.size()) + " replies>";
}

}  // namespace testing
}  // namespace velt
