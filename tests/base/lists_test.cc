/*
 * Checks how the two growable arrays, one of path strings and one of pointer-sized words, manage
 * their block. Capacity is compared after each step, because the growth rule is part of what
 * callers may count on: a full block grows to twice its size or to the needed count, whichever is
 * more. The tests also cover arguments that lie inside the list being grown, and the difference
 * between emptying a list and giving up its block.
 */
#include "base/lists.h"

#include <string>

#include <gtest/gtest.h>

namespace qlpack {
namespace {

TEST(PathListTest, GrowsByDoublingAndKeepsOrder) {
  PathList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
  // Growth happens when the block is full: the third element finds 2 of 2 used and moves to 4, the
  // fourth still fits, and the fifth moves to 8.
  const int32_t expected_capacity[] = {1, 2, 4, 4, 8};
  for (int32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(list.Add(PathString(("/p" + std::to_string(i)).c_str())));
    EXPECT_EQ(list.Count(), i + 1);
    EXPECT_EQ(list.Capacity(), expected_capacity[i]);
  }
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(std::string(list.At(i)->CStr()), "/p" + std::to_string(i));
  }
  // Many more: elements survive every reallocation.
  for (int32_t i = 5; i < 3000; ++i) ASSERT_TRUE(list.Add(PathString(std::to_string(i).c_str())));
  // Doubling from 1 passes 2048, which is too small for 3000 elements, and stops at 4096.
  EXPECT_EQ(list.Capacity(), 4096);
  EXPECT_STREQ(list.At(4)->CStr(), "/p4");
  EXPECT_STREQ(list.At(2999)->CStr(), "2999");
}

TEST(PathListTest, ClearKeepsTheBlock) {
  PathList list;
  for (const char* p : {"a", "b", "c"}) ASSERT_TRUE(list.Add(PathString(p)));
  ASSERT_EQ(list.Capacity(), 4);
  // The address of the first element stands for the block, so a reallocation after Clear would
  // show as a changed pointer.
  const PathString* block = list.At(0);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 4);
  for (const char* p : {"x", "y", "z"}) ASSERT_TRUE(list.Add(PathString(p)));
  EXPECT_EQ(list.At(0), block);  // no reallocation
  EXPECT_STREQ(list.At(2)->CStr(), "z");
}

TEST(PathListTest, AddAll) {
  PathList a;
  PathList empty;
  EXPECT_TRUE(a.AddAll(empty));
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 0);

  for (const char* p : {"1", "2", "3"}) ASSERT_TRUE(a.Add(PathString(p)));
  PathList b;
  ASSERT_TRUE(b.Add(PathString("0")));
  // One element plus three needs 4, more than twice the old capacity of 1, so the need decides.
  ASSERT_TRUE(b.AddAll(a));
  ASSERT_EQ(b.Count(), 4);
  EXPECT_EQ(b.Capacity(), 4);  // one growth to the needed count
  EXPECT_STREQ(b.At(0)->CStr(), "0");
  EXPECT_STREQ(b.At(3)->CStr(), "3");

  // A list added to itself doubles, in order, across a reallocation.
  ASSERT_TRUE(a.AddAll(a));
  ASSERT_EQ(a.Count(), 6);
  const char* want[] = {"1", "2", "3", "1", "2", "3"};
  for (int32_t i = 0; i < 6; ++i) EXPECT_STREQ(a.At(i)->CStr(), want[i]);
}

TEST(PathListTest, ElementsAreCopies) {
  PathList list;
  PathString source("/src/a");
  ASSERT_TRUE(list.Add(source));
  source.Set("/changed");
  EXPECT_STREQ(list.At(0)->CStr(), "/src/a");
  // Adding an element of the list itself while the block must grow.
  ASSERT_EQ(list.Count(), list.Capacity());
  // The argument lives in the block being replaced, so it must still be readable when the new
  // element is made from it.
  ASSERT_TRUE(list.Add(*list.At(0)));
  EXPECT_STREQ(list.At(1)->CStr(), "/src/a");
}

TEST(PathListTest, Reserve) {
  PathList list;
  EXPECT_TRUE(list.Reserve(0));
  EXPECT_EQ(list.Capacity(), 0);
  EXPECT_TRUE(list.Reserve(3));
  EXPECT_EQ(list.Capacity(), 3);
  // A smaller request leaves the block alone; Reserve does not shrink.
  EXPECT_TRUE(list.Reserve(2));
  EXPECT_EQ(list.Capacity(), 3);
  EXPECT_TRUE(list.Reserve(4));
  EXPECT_EQ(list.Capacity(), 6);  // twice the old capacity beats the need
}

TEST(PtrListTest, GrowsHoldsPointersAndResets) {
  PtrList list;
  int objects[5];
  const int32_t expected_capacity[] = {1, 2, 4, 4, 8};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(list.Add(reinterpret_cast<PtrWord>(&objects[i])));
    EXPECT_EQ(list.Capacity(), expected_capacity[i]);
  }
  static_assert(sizeof(PtrWord) == sizeof(void*));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reinterpret_cast<int*>(*list.At(i)), &objects[i]);
  *list.At(2) = 0;  // entries may be overwritten in place
  EXPECT_EQ(*list.At(2), 0u);
  // Unlike PathList's Clear, Reset also brings the capacity back to 0, and the list can be filled
  // again afterwards.
  list.Reset();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
  ASSERT_TRUE(list.Add(7));
  EXPECT_EQ(*list.At(0), 7u);
}

}  // namespace
}  // namespace qlpack
