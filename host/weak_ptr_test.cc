/*
 * Checks that a WeakPtr and its copies read null once the object and its factory are destroyed,
 * and that InvalidateWeakPtrs affects only the pointers already handed out.
 */
#include "host/weak_ptr.h"

#include <gtest/gtest.h>

#include <memory>

namespace velt {
namespace {

struct Target {
  int value = 7;
  WeakPtrFactory<Target> weak_factory{this};
};

TEST(WeakPtrTest, ReadsNullOnceItsObjectIsGone) {
  auto target = std::make_unique<Target>();
  WeakPtr<Target> weak = target->weak_factory.GetWeakPtr();
  WeakPtr<Target> copy = weak;
  ASSERT_EQ(weak.get(), target.get());
  EXPECT_EQ(copy->value, 7);
  target.reset();
  EXPECT_EQ(weak.get(), nullptr);
  EXPECT_FALSE(copy);
  EXPECT_FALSE(WeakPtr<Target>());
}

TEST(WeakPtrTest, InvalidatingSparesPointersHandedOutLater) {
  Target target;
  WeakPtr<Target> before = target.weak_factory.GetWeakPtr();
  // Invalidation resets the shared link, and the next GetWeakPtr makes a new one.
  target.weak_factory.InvalidateWeakPtrs();
  WeakPtr<Target> after = target.weak_factory.GetWeakPtr();
  EXPECT_FALSE(before);
  EXPECT_EQ(after.get(), &target);
}

}  // namespace
}  // namespace velt
