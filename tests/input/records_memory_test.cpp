// The records of a data set: flat arrays of fixed widths, what a record's
// view reads and writes, and what a large study costs per animal.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/records.h"
#include "input/data_set.h"
#include "likelihood/compact_data.h"
#include "support/capture.h"

namespace {

// The bytes the process's heap has handed out and not had back.
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

std::vector<Cell2> cells_of(const std::string& h) {
  std::vector<Cell2> c;
  for (char x : h) c.push_back({x, '0'});
  return c;
}

std::string text_of(RecordSlice<const Cell2> h) {
  std::string t;
  for (const Cell2& c : h) t += c[0];
  return t;
}

TEST(Records, EachRecordKeepsItsOwnPartsAtTheWidthsOfAll) {
  Records r;
  r.shape(3, 2, 1);
  const float o1[] = {1.0f, 2.0f}, l1[] = {0.0f, 5.0f}, o2[] = {3.0f, 0.0f};
  const double c1[] = {0.5}, c2[] = {-1.5};
  EXPECT_EQ(r.add(cells_of("101"), o1, l1, c1), 1);
  EXPECT_EQ(r.add(cells_of("011"), o2, {}, c2), 2);
  EXPECT_EQ(r.add_blank(), 3);
  ASSERT_EQ(r.extent(), 3);
  const Records& read = r;
  EXPECT_EQ(text_of(read(1).enc_hist), "101");
  EXPECT_EQ(read(1).lost_on_capture(2), 5.0f);
  EXPECT_EQ(read(2).lost_on_capture(1), 0.0f);  // no loss given: none
  EXPECT_EQ(read(3).enc_hist(2), blank_cell);
  EXPECT_EQ(read(3).ind_covariates(1), -9999.0);
  EXPECT_EQ(read(2).observed.extent(), 2);

  // A record written through its view changes only that record.
  r(2).observed(2) = 7.0f;
  r(2).enc_hist(1) = make_cell("1 ");
  EXPECT_EQ(read(1).observed(2), 2.0f);
  EXPECT_EQ(read(3).observed(2), 0.0f);
  EXPECT_EQ(text_of(read(2).enc_hist), "111");

  r.swap_records(1, 2);
  EXPECT_EQ(text_of(read(1).enc_hist), "111");
  EXPECT_EQ(read(1).observed(2), 7.0f);
  EXPECT_EQ(read(1).ind_covariates(1), -1.5);
  EXPECT_EQ(read(2).lost_on_capture(2), 5.0f);
  EXPECT_EQ(read(2).ind_covariates(1), 0.5);

  // A record of other widths has no place among them.
  const float one[] = {1.0f};
  EXPECT_THROW(r.add(cells_of("10"), o1, {}, c1), std::invalid_argument);
  EXPECT_THROW(r.add(cells_of("101"), one, {}, c1), std::invalid_argument);
  EXPECT_THROW(r.add(cells_of("101"), o1, {}, {}), std::invalid_argument);
  EXPECT_EQ(r.extent(), 3);

  // More covariates: the old values stay, the new ones are missing.
  r.set_covariate_count(2);
  EXPECT_EQ(read(2).ind_covariates(1), 0.5);
  EXPECT_EQ(read(2).ind_covariates(2), -9999.0);
  EXPECT_EQ(read(3).ind_covariates.extent(), 2);

  r.deallocate();
  EXPECT_FALSE(r.allocated());
  EXPECT_EQ(r.extent(), 0);
  EXPECT_EQ(r.memory_bytes(), 0u);
}

class RecordsMemory : public vorl_test::CaptureTest {};

// A live-recapture study of 12 occasions, one group and one individual
// covariate, every animal with a record of its own: the records and the
// layout of the history sum together hold at most 64 bytes per animal.
TEST_F(RecordsMemory, AStudyOfTwelveOccasionsHoldsAtMost64BytesPerAnimal) {
  const int animals = 100000;
  std::string text = "proc chmatrix occasions=12 groups=1 hist=" + std::to_string(animals) + " icovar=1 etype=live;\n";
  text += "icovariates x;\n";
  std::uint32_t state = 12345;
  for (int a = 0; a < animals; ++a) {
    state = state * 1664525u + 1013904223u;
    const int first = static_cast<int>(state >> 28) % 11;
    std::string h(12, '0');
    h[static_cast<std::size_t>(first)] = '1';
    for (int j = first + 1; j < 12; ++j) h[static_cast<std::size_t>(j)] = ((state >> j) & 1u) != 0 ? '1' : '0';
    text += h + " 1 " + std::to_string(static_cast<double>(state % 1000) / 500.0 - 1.0) + ";\n";
  }
  text += "proc stop;\n";
  // What the heap holds more once the data are read (the input's text
  // aside): nothing a count of the arrays could leave out.
  const std::size_t heap_before = heap_in_use();
  read_data_set(text);
  const std::size_t heap_after = heap_in_use();
  ASSERT_EQ(data_set.nhist, animals);
  ASSERT_NE(compact_data::current(data_set), nullptr);  // the layout is there, and counted
  const std::size_t bytes = input::records_memory_bytes(data_set);
  RecordProperty("bytes_per_animal", std::to_string(static_cast<double>(bytes) / animals));
  EXPECT_LE(bytes, static_cast<std::size_t>(64) * animals) << static_cast<double>(bytes) / animals << " bytes per animal";
  // An allocator that keeps books of its own (the checked build's) shows
  // the heap empty; the count above is then the only measure.
  if (heap_before > 0) {
    ASSERT_GT(heap_after, heap_before);
    RecordProperty("heap_bytes_per_animal", std::to_string(static_cast<double>(heap_after - heap_before) / animals));
    EXPECT_LE(heap_after - heap_before, static_cast<std::size_t>(64) * animals)
        << static_cast<double>(heap_after - heap_before) / animals << " bytes per animal on the heap";
  }
}

}  // namespace
