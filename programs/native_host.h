// NativeHost: many engine instances behind one native-messaging port.
// Each frame from the browser names its instance; replies name theirs.
// The frames, their replies and the errors are described in the README of
// programs/.
#ifndef PROGRAMS_NATIVE_HOST_H_
#define PROGRAMS_NATIVE_HOST_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "host/var.h"
#include "host/velt_types.h"

namespace velt {
namespace runtime {
class Runtime;
}
}  // namespace velt

namespace native_host {

// Instances alive at once; a frame for a further one gets an error.
constexpr size_t kMaxInstances = 256;

class NativeHost final {
 public:
  // Receives each outgoing message as JSON text, unframed, at most
  // native_messaging::kMaxOutgoingLength bytes.
  typedef std::function<void(const std::string& json)> Writer;

  // `runtime` is borrowed and must outlive this object. Instances are
  // embedded in `page_url`. Everything runs on the runtime's thread.
  NativeHost(velt::runtime::Runtime* runtime, std::string page_url,
             Writer writer);
  // Destroys every instance it created.
  ~NativeHost();
  NativeHost(const NativeHost&) = delete;
  NativeHost& operator=(const NativeHost&) = delete;

  // One frame's payload, as received.
  void HandleFrame(const std::string& json);
  // A frame announced as `length` bytes, over the limit, and skipped.
  void HandleTooLong(uint64_t length);
  // The input ended `length` bytes into a frame.
  void HandleTruncated(uint64_t length);

  size_t instance_count() const { return instances_.size(); }

 private:
  // An instance number is a JSON integer from 0 to 2^53 - 1, which a
  // script's number holds exactly.
  typedef uint64_t Number;

  void Deliver(Number number, const std::string& message);
  void Close(Number number);
  void SendReply(Number number, const velt::Var& reply);
  // `number` is null when the frame named no valid instance.
  void SendError(const Number* number, const std::string& error,
                 const std::string& extra_member = std::string());

  velt::runtime::Runtime* const runtime_;
  const std::string page_url_;
  const Writer writer_;
  std::map<Number, VELT_Instance> instances_;
};

}  // namespace native_host

#endif  // PROGRAMS_NATIVE_HOST_H_
