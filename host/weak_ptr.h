// WeakPtr: the one way the host asks whether the other side of a posted
// task, a timer or a callback still lives. An object that hands out
// pointers to itself keeps a WeakPtrFactory as its last member; a task
// holds a WeakPtr and calls get(), which is null once the object is gone
// (or its factory invalidated its pointers).
//
// A WeakPtr is checked and dereferenced on the thread that runs its
// object's loop, where the object is also destroyed; that is what makes
// "still there" mean "still there for the rest of this task". It may be
// copied and dropped anywhere.
//
// Objects owned through std::shared_ptr for their pending operations
// (sessions, transfers) use the factory too: the pending operation holds
// the object, a task that must not keep it alive holds a WeakPtr.
#ifndef HOST_WEAK_PTR_H_
#define HOST_WEAK_PTR_H_

#include <memory>

namespace velt {

template <typename T>
class WeakPtrFactory;

template <typename T>
class WeakPtr {
 public:
  // A pointer to nothing.
  WeakPtr() = default;

  // The object, or null if it is gone.
  T* get() const { return link_.expired() ? nullptr : object_; }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }

 private:
  friend class WeakPtrFactory<T>;
  WeakPtr(std::weak_ptr<const void> link, T* object)
      : link_(std::move(link)), object_(object) {}

  std::weak_ptr<const void> link_;
  T* object_ = nullptr;
};

template <typename T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* object) : object_(object) {}
  ~WeakPtrFactory() { InvalidateWeakPtrs(); }
  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

  WeakPtr<T> GetWeakPtr() {
    if (!link_) link_ = std::make_shared<const char>(0);
    return WeakPtr<T>(link_, object_);
  }

  // Every pointer handed out so far reads null; later ones work.
  void InvalidateWeakPtrs() { link_.reset(); }

 private:
  T* const object_;
  std::shared_ptr<const void> link_;
};

}  // namespace velt

#endif  // HOST_WEAK_PTR_H_
