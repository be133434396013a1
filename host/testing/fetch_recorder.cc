/*
 * Records a fetch's sink callbacks as event strings and keeps the body pieces apart from them;
 * log, body, largest_piece and finished summarize both for a test's assertions.
 */
#include "host/testing/fetch_recorder.h"

#include <algorithm>
#include <utility>

#include "host/var.h"

namespace velt {
namespace testing {

void FetchRecorder::Note(std::string event) {
  events_.push_back(std::move(event));
  // The callback runs after the event is stored, so a test that ends the fetch there already sees
  // that event in events().
  if (after_event) after_event();
}

void FetchRecorder::OnOpenFailed() { Note("open failed"); }

void FetchRecorder::OnResponse(const Var& status, int64_t total_bytes) {
  Note("status " + std::to_string(status.AsInt()) + " size " +
       std::to_string(total_bytes));
}

void FetchRecorder::OnBodyData(const char* data, size_t size) {
  pieces_.emplace_back(data, size);
  // Only the first piece adds a "data" event, so the event list does not grow with the number of
  // pieces.
  if (pieces_.size() == 1) Note("data");
}

void FetchRecorder::OnBodyEnd() { Note("end"); }

void FetchRecorder::OnBodyError() { Note("error"); }

std::string FetchRecorder::log() const {
  std::string log;
  for (const std::string& event : events_) {
    if (event != "data") log += event + ";";
  }
  return log;
}

std::string FetchRecorder::body() const {
  std::string body;
  for (const std::string& piece : pieces_) body += piece;
  return body;
}

size_t FetchRecorder::largest_piece() const {
  size_t largest = 0;
  for (const std::string& piece : pieces_) {
    largest = std::max(largest, piece.size());
  }
  return largest;
}

bool FetchRecorder::finished() const {
  // Only a last event of "open failed", "end" or "error" counts; an empty record is not finished.
  return !events_.empty() &&
         (events_.back() == "open failed" || events_.back() == "end" ||
          events_.back() == "error");
}

}  // namespace testing
}  // namespace velt
