// The runtime's rules per loop, on a server of two loops: every call into
// an instance (its creation, its messages, its downloads' completions and
// its destruction) runs on the thread of the loop its connection was
// given, and the connections are spread over both loops. The instances
// here are probes that record the thread of each call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/completion_callback.h"
#include "host/instance.h"
#include "host/module.h"
#include "host/url_loader.h"
#include "host/var.h"
#include "net/testing/run_until.h"
#include "net/testing/server_loops.h"

namespace {

using net::testing::WaitUntil;

enum class Call { kCreated, kMessage, kDownloadOpened, kDestroyed };

// The threads each instance was called on, by call.
struct Calls {
  std::mutex mutex;
  std::map<VELT_Instance, std::map<Call, std::set<std::thread::id>>> threads;

  void Note(VELT_Instance instance, Call call) {
    std::lock_guard<std::mutex> hold(mutex);
    threads[instance][call].insert(std::this_thread::get_id());
  }
  size_t CountWith(Call call) {
    std::lock_guard<std::mutex> hold(mutex);
    size_t count = 0;
    for (const auto& instance : threads) count += instance.second.count(call);
    return count;
  }
};

Calls& TheCalls() {
  static Calls* calls = new Calls();
  return *calls;
}

// Downloads "hanja.txt" from beside the page, and answers each message
// with its own handle.
class ProbeInstance final : public velt::Instance {
 public:
  explicit ProbeInstance(VELT_Instance handle)
      : velt::Instance(handle), loader_(this), factory_(this) {}
  ~ProbeInstance() override {
    TheCalls().Note(velt_instance(), Call::kDestroyed);
  }

  bool Init(uint32_t, const char*[], const char*[]) override {
    TheCalls().Note(velt_instance(), Call::kCreated);
    velt::URLRequestInfo request(this);
    request.SetProperty(VELT_URLREQUESTPROPERTY_URL, velt::Var("hanja.txt"));
    loader_.Open(request, factory_.NewCallback(&ProbeInstance::OnOpened));
    return true;
  }

  void HandleMessage(const velt::Var&) override {
    TheCalls().Note(velt_instance(), Call::kMessage);
    PostMessage(velt::Var(std::to_string(velt_instance())));
  }

 private:
  void OnOpened(int32_t) {
    TheCalls().Note(velt_instance(), Call::kDownloadOpened);
  }

  velt::URLLoader loader_;
  velt::CompletionCallbackFactory<ProbeInstance> factory_;
};

class ProbeModule final : public velt::Module {
 public:
  velt::Instance* CreateInstance(VELT_Instance handle) override {
    return new ProbeInstance(handle);
  }
};

TEST(WebServerThreadsTest, EachInstanceIsCalledOnItsOwnLoopOnly) {
  char pattern[] = "/tmp/web_server_threads_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  std::ofstream(root + "/hanja.txt") << "한국:韓國:\n";
  constexpr size_t kClients = 6;
  std::vector<std::thread::id> loop_threads;
  {
    ProbeModule module;
    net::testing::ServerLoops server(2, root, &module);
    ASSERT_NE(server.port(), 0);
    loop_threads = server.thread_ids();
    std::vector<std::unique_ptr<net::testing::EngineClient>> clients;
    for (size_t i = 0; i < kClients; ++i) {
      clients.push_back(
          std::make_unique<net::testing::EngineClient>(server.port()));
      ASSERT_TRUE(clients.back()->connected());
    }
    for (int round = 0; round < 3; ++round) {
      for (const auto& client : clients) {
        EXPECT_NE(client->Ask("hello"), "");
      }
    }
    EXPECT_TRUE(WaitUntil([] {
      return TheCalls().CountWith(Call::kDownloadOpened) == kClients;
    }));
    for (const auto& client : clients) client->Close();
    EXPECT_TRUE(WaitUntil(
        [] { return TheCalls().CountWith(Call::kDestroyed) == kClients; }));
  }
  std::filesystem::remove_all(root);

  const Call kEveryCall[] = {Call::kCreated, Call::kMessage,
                             Call::kDownloadOpened, Call::kDestroyed};
  std::lock_guard<std::mutex> hold(TheCalls().mutex);
  ASSERT_EQ(TheCalls().threads.size(), kClients);
  std::set<std::thread::id> loops_used;
  for (const auto& [instance, calls] : TheCalls().threads) {
    SCOPED_TRACE("instance " + std::to_string(instance));
    ASSERT_EQ(calls.count(Call::kCreated), 1u);
    const std::thread::id home = *calls.at(Call::kCreated).begin();
    EXPECT_NE(std::find(loop_threads.begin(), loop_threads.end(), home),
              loop_threads.end());
    loops_used.insert(home);
    for (Call call : kEveryCall) {
      ASSERT_EQ(calls.count(call), 1u) << static_cast<int>(call);
      EXPECT_EQ(calls.at(call), std::set<std::thread::id>{home})
          << static_cast<int>(call);
    }
  }
  EXPECT_EQ(loops_used.size(), 2u) << "connections are spread over the loops";
}

}  // namespace

namespace velt {
Module* CreateModule() { return new ProbeModule(); }
}  // namespace velt
