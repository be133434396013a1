/*
 * Plays scripted responses to fetches through the task runner. Script's builders append events.
 * Start copies the URL's script, or a 404 with an empty body, into a Playback that the caller owns
 * as the returned Fetch. Play then posts each event as its own task up to the next Pause, and
 * Resume carries paused playbacks of a URL on. Each posted task holds a WeakPtr, so destroying the
 * fetch drops whatever it has not delivered yet.
 */
#include "host/testing/scripted_fetcher.h"

#include <algorithm>
#include <utility>

#include "host/runtime/task_runner.h"

namespace velt {
namespace testing {

Script& Script::Response(const Var& status, int64_t total_bytes) {
  events_.push_back({Kind::kResponse, status, total_bytes, {}});
  return *this;
}
Script& Script::OpenFails() {
  events_.push_back({Kind::kOpenFails, Var(), -1, {}});
  return *this;
}
Script& Script::Data(const std::string& bytes) {
  events_.push_back({Kind::kData, Var(), -1, bytes});
  return *this;
}
Script& Script::End() {
  events_.push_back({Kind::kEnd, Var(), -1, {}});
  return *this;
}
Script& Script::Error() {
  events_.push_back({Kind::kError, Var(), -1, {}});
  return *this;
}
Script& Script::Pause() {
  events_.push_back({Kind::kPause, Var(), -1, {}});
  return *this;
}

Script Script::Ok(const std::string& body, size_t piece) {
  Script script;
  script.Response(Var(200), static_cast<int64_t>(body.size()));
  // Pieces are cut from the front: a body of 5 bytes in pieces of 2 gives 2, 2 and 1 byte. An
  // empty body gives a Response and then End, with no Data.
  for (size_t offset = 0; offset < body.size(); offset += piece) {
    script.Data(body.substr(offset, piece));
  }
  script.End();
  return script;
}

// One fetch: its script and how far it has played. Destroying it, as its
// handle, drops the events not yet run.
class ScriptedFetcher::Playback final : public runtime::Fetch {
 public:
  std::string url;
  Script script;
  // next indexes the script's next event to play; paused is set when Play stopped at a Pause.
  size_t next = 0;
  bool paused = false;
  runtime::FetchSink* sink = nullptr;
  WeakPtrFactory<Playback> weak_factory{this};
};

ScriptedFetcher::ScriptedFetcher(runtime::TaskRunner* runner)
    : runner_(runner) {}

ScriptedFetcher::~ScriptedFetcher() = default;

void ScriptedFetcher::Add(const std::string& url, Script script) {
  // A later Add for the same URL replaces the script; fetches already started keep the copy they
  // took.
  scripts_[url] = std::move(script);
}

size_t ScriptedFetcher::live_fetches() const {
  // playbacks_ holds a WeakPtr for every fetch ever started; only those whose Playback still lives
  // are counted.
  return std::count_if(
      playbacks_.begin(), playbacks_.end(),
      [](const WeakPtr<Playback>& playback) { return bool(playback); });
}

std::unique_ptr<runtime::Fetch> ScriptedFetcher::Start(
    const std::string& url, runtime::FetchSink* sink) {
  requested_.push_back(url);
  auto playback = std::make_unique<Playback>();
  playback->url = url;
  playback->sink = sink;
  auto it = scripts_.find(url);
  playback->script =
      it != scripts_.end() ? it->second : Script().Response(Var(404), 0).End();
  playbacks_.push_back(playback->weak_factory.GetWeakPtr());
  // Play only posts tasks, so no sink callback runs before Start returns.
  Play(playback.get());
  return playback;
}

bool ScriptedFetcher::Resume(const std::string& url) {
  bool resumed = false;
  for (const WeakPtr<Playback>& playback : playbacks_) {
    // Every live, paused playback of the URL resumes, not only the first.
    if (playback && playback->paused && playback->url == url) {
      playback->paused = false;
      Play(playback.get());
      resumed = true;
    }
  }
  return resumed;
}

// Posts the events up to the next pause, one task each.
void ScriptedFetcher::Play(Playback* playback) {
  const std::vector<Script::Event>& events = playback->script.events_;
  while (playback->next < events.size()) {
    // next also moves past a Pause, so Resume continues with the event that follows it.
    const Script::Event& event = events[playback->next++];
    if (event.kind == Script::Kind::kPause) {
      playback->paused = true;
      return;
    }
    // The event is copied into the task, and the WeakPtr makes the task do nothing if the fetch
    // was destroyed before it ran.
    runner_->PostTask([playback = playback->weak_factory.GetWeakPtr(), event] {
      if (!playback) return;
      runtime::FetchSink* sink = playback->sink;
      switch (event.kind) {
        case Script::Kind::kResponse:
          sink->OnResponse(event.status, event.total);
          break;
        case Script::Kind::kOpenFails:
          sink->OnOpenFailed();
          break;
        case Script::Kind::kData:
          sink->OnBodyData(event.bytes.data(), event.bytes.size());
          break;
        case Script::Kind::kEnd:
          sink->OnBodyEnd();
          break;
        case Script::Kind::kError:
          sink->OnBodyError();
          break;
        case Script::Kind::kPause:
          break;
      }
    });
  }
}

}  // namespace testing
}  // namespace velt
