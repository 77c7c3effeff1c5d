// Instanced batch lists and the small shared helpers.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "core/batch_list.h"
#include "core/utils.h"

namespace fab {
namespace {

using engine::Matrix4x4;
using engine::Vector2;
using engine::Vector3;

// Notes the size of each delivered batch, in order. The callback captures `this`, so the recorder
// must stay in place and outlive the list's last callback; the tests declare it before the list.
struct BatchRecorder {
  std::vector<int> sizes;
  MatrixBatchList::Callback Callback() {
    return [this](const std::vector<Matrix4x4>& ms) { sizes.push_back(static_cast<int>(ms.size())); };
  }
};

std::vector<Matrix4x4> Matrices(int n) { return std::vector<Matrix4x4>(n, Matrix4x4(1.0f)); }

// 1200 single matrices make two full batches of 500, and the last 200 wait for Flush.
TEST(MatrixBatchList, AddingOneByOneGivesBatchesOfAtMost500) {
  BatchRecorder rec;
  MatrixBatchList list(rec.Callback());
  for (int i = 0; i < 1200; ++i) list.Add(Matrix4x4(1.0f));
  list.Flush();
  EXPECT_EQ(rec.sizes, (std::vector<int>{500, 500, 200}));
  EXPECT_EQ(list.Count(), 0);
}

// A range of 300 goes straight to the callback as its own batch while the 100 collected earlier
// stay put, so delivery order is not the order of adding.
TEST(MatrixBatchList, LargeRangeBypassesCollectedMatrices) {
  BatchRecorder rec;
  MatrixBatchList list(rec.Callback());
  for (int i = 0; i < 100; ++i) list.Add(Matrix4x4(1.0f));
  list.AddRange(Matrices(300));
  EXPECT_EQ(rec.sizes, (std::vector<int>{300}));
  EXPECT_EQ(list.Count(), 100);
}

// The first two ranges add up to 400 and wait. The third would make 600, so the 400 are delivered
// and the new 200 start the next batch.
TEST(MatrixBatchList, SmallRangeThatWouldReach500FlushesFirst) {
  BatchRecorder rec;
  MatrixBatchList list(rec.Callback());
  list.AddRange(Matrices(200));
  list.AddRange(Matrices(200));
  EXPECT_TRUE(rec.sizes.empty());
  list.AddRange(Matrices(200));
  EXPECT_EQ(rec.sizes, (std::vector<int>{400}));
  EXPECT_EQ(list.Count(), 200);
}

// The range's own size decides the bypass: 249 is collected but 250 is delivered directly,
// although 249 + 250 = 499 would still fit below 500.
TEST(MatrixBatchList, RangeJustBelowBypassIsCollected) {
  BatchRecorder rec;
  MatrixBatchList list(rec.Callback());
  list.AddRange(Matrices(249));
  EXPECT_TRUE(rec.sizes.empty());
  EXPECT_EQ(list.Count(), 249);
  list.AddRange(Matrices(250));
  EXPECT_EQ(rec.sizes, (std::vector<int>{250}));
  EXPECT_EQ(list.Count(), 249);
}

TEST(MatrixBatchList, FlushOfEmptyListDoesNotCallBack) {
  BatchRecorder rec;
  MatrixBatchList list(rec.Callback());
  list.Flush();
  EXPECT_TRUE(rec.sizes.empty());
}

// The matrices are dropped even though drawing them failed, so the second Flush finds nothing and
// `calls` stays at 1 instead of the same batch failing again.
TEST(MatrixBatchList, FlushClearsEvenWhenCallbackThrows) {
  int calls = 0;
  MatrixBatchList list([&](const std::vector<Matrix4x4>&) {
    ++calls;
    throw std::runtime_error("draw failed");
  });
  list.Add(Matrix4x4(1.0f));
  list.Add(Matrix4x4(1.0f));
  EXPECT_THROW(list.Flush(), std::runtime_error);
  EXPECT_EQ(list.Count(), 0);
  list.Flush();
  EXPECT_EQ(calls, 1);
}

// Setup discards the waiting matrix without delivering it: the first recorder stays empty and the
// second sees just the one added afterwards.
TEST(MatrixBatchList, SetupClearsCollectedMatricesAndReplacesCallback) {
  BatchRecorder first, second;
  MatrixBatchList list(first.Callback());
  list.Add(Matrix4x4(1.0f));
  list.Setup(second.Callback());
  EXPECT_EQ(list.Count(), 0);
  list.Add(Matrix4x4(1.0f));
  list.Flush();
  EXPECT_TRUE(first.sizes.empty());
  EXPECT_EQ(second.sizes, (std::vector<int>{1}));
}

// `expected` is the squared distance from p to the segment p1-p2.
struct SegmentCase {
  const char* name;
  Vector3 p, p1, p2;
  float expected;
};

// Past either end the nearest end counts: (-1,0,2) is 1 + 4 = 5 from p1 at the origin, not the 4
// it would be from the endless line. Coinciding ends give a segment of zero length, which must
// still yield a finite result, here 4 + 4 = 8.
TEST(DistanceToSegment2, Table) {
  const SegmentCase cases[] = {
      {"beyond p2 is distance to p2", {3, 1, 0}, {0, 0, 0}, {2, 0, 0}, 2.0f},
      {"before p1 is distance to p1", {-1, 0, 2}, {0, 0, 0}, {2, 0, 0}, 5.0f},
      {"beside the middle is the perpendicular", {1, 3, 0}, {0, 0, 0}, {2, 0, 0}, 9.0f},
      {"on the segment is zero", {0.5f, 0, 0}, {0, 0, 0}, {2, 0, 0}, 0.0f},
      {"coinciding ends is distance to the point", {1, 2, 2}, {1, 0, 0}, {1, 0, 0}, 8.0f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(MyVectorExtensions::DistanceToSegment2(c.p, c.p1, c.p2), c.expected, 1e-5f) << c.name;
  EXPECT_NEAR(MyVectorExtensions::DistanceToSegment2(Vector2(0, 1), Vector2(-1, 0), Vector2(1, 0)), 1.0f,
              1e-6f);
}

// The predicate returns true for items to keep. One call per item in list order matters to
// predicates with side effects, like the recording one here.
TEST(KeepItemsInList, KeepsOrderAndAsksOncePerItemInOrder) {
  std::vector<int> list{5, 1, 8, 2, 9, 3};
  std::vector<int> asked;
  MiscUtils::KeepItemsInList(list, [&](int v) {
    asked.push_back(v);
    return v > 2;
  });
  EXPECT_EQ(list, (std::vector<int>{5, 8, 9, 3}));
  EXPECT_EQ(asked, (std::vector<int>{5, 1, 8, 2, 9, 3}));
}

TEST(KeepItemsInList, RejectAllEmptiesAcceptAllKeeps) {
  std::vector<int> a{1, 2, 3};
  MiscUtils::KeepItemsInList(a, [](int) { return false; });
  EXPECT_TRUE(a.empty());
  std::vector<int> b{1, 2, 3};
  MiscUtils::KeepItemsInList(b, [](int) { return true; });
  EXPECT_EQ(b, (std::vector<int>{1, 2, 3}));
}

// Concat takes a varying number of lists and joins them in argument order; the empty z in the
// middle adds nothing.
TEST(Helpers, SwapAndConcat) {
  int a = 1, b = 2;
  MiscUtils::Swap(a, b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  std::vector<int> x{1}, y{2, 3}, z{};
  EXPECT_EQ(MyArrayExtensions::Concat(x, y), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(MyArrayExtensions::Concat(y, z, x), (std::vector<int>{2, 3, 1}));
}

// A vector is finite only if all its components are, so the bad value is put in different
// positions: y for Vector2, z and then x for Vector3.
TEST(CheckFinite, Table) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(CheckFinite::IsFinite(1.5f));
  EXPECT_FALSE(CheckFinite::IsFinite(-inf));
  EXPECT_FALSE(CheckFinite::IsFinite(nan));
  EXPECT_TRUE(CheckFinite::IsFinite(Vector2(1, -2)));
  EXPECT_FALSE(CheckFinite::IsFinite(Vector2(1, nan)));
  EXPECT_TRUE(CheckFinite::IsFinite(Vector3(0, 0, 0)));
  EXPECT_FALSE(CheckFinite::IsFinite(Vector3(0, 0, inf)));
  EXPECT_FALSE(CheckFinite::IsFinite(Vector3(nan, 0, 0)));
}

}  // namespace
}  // namespace fab
