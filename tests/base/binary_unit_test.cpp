// Unformatted sequential records: ours read by gfortran, gfortran's read by
// us, and damaged files reported as such.
#include "base/binary_unit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fortran_oracle.h"
#include "support/job.h"

namespace {

using units::BinaryUnit;

// Copies the text byte for byte, embedded zeros included, since the size comes from the string and
// not from a terminator.
std::vector<std::byte> bytes_of(const std::string& s) {
  std::vector<std::byte> b(s.size());
  std::memcpy(b.data(), s.data(), s.size());
  return b;
}

std::string text_of(const std::vector<std::byte>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(BinaryUnit, GfortranReadsOurRecords) {
  const std::string dir = vorl_test::fresh_dir("binary_unit_ours");
  BinaryUnit unit;
  ASSERT_TRUE(unit.open_write(dir + "/f.bin"));
  EXPECT_TRUE(unit.is_open());
  units::RecordBuilder r;
  // The extremes of a 4-byte integer show that all four bytes keep their order. The smallest is
  // written as a difference because the literal 2147483648 does not fit an int.
  r.text("BINARY  ").int32(3).int32(-7).int32(2147483647).int32(-2147483647 - 1);
  ASSERT_TRUE(unit.write_record(r.bytes()));
  r.clear();
  // Negative zero, a fraction without a finite binary form, the smallest subnormal and a value
  // near the end of the range: a detour through decimal text could alter any of these.
  r.text("BETA PAR").real64(-0.0).real64(1.0 / 3).real64(4.9e-324).real64(-1e308);
  ASSERT_TRUE(unit.write_record(r.bytes()));
  r.clear();
  ASSERT_TRUE(unit.write_record(r.bytes()));  // an empty record
  unit.close();
  EXPECT_FALSE(unit.is_open());

  const std::string program = R"(program readback
  implicit none
  character(len=8) :: tag
  integer(4) :: c(4)
  real(8) :: v(4)
  integer :: ios
  open(10, file='f.bin', form='unformatted', access='sequential', status='old', action='read')
  read(10) tag, c
  write(*,'(a,"|",4(i0,1x))') tag, c
  read(10) tag, v
  write(*,'(a,"|",4(i0,1x))') tag, transfer(v, 0_8, 4)
  read(10)
  read(10, iostat=ios)
  write(*,'(a,l1)') 'end ', ios < 0
end program
)";
  // The program runs in dir, which is why it can open f.bin without a path.
  const auto run = vorl_test::run_fortran(program, dir);
  ASSERT_EQ(run.status, 0) << run.out;
  // The Fortran side prints each real's bit pattern as an integer through transfer, so this
  // compares exact bits; == on doubles would take -0.0 for 0.0.
  auto bits = [](double d) { return std::to_string(std::bit_cast<std::int64_t>(d)); };
  EXPECT_EQ(run.out, "BINARY  |3 -7 2147483647 -2147483648\n"
                     "BETA PAR|" + bits(-0.0) + " " + bits(1.0 / 3) + " " + bits(4.9e-324) + " " +
                         bits(-1e308) + "\nend T\n");
}

TEST(BinaryUnit, WeReadGfortranRecords) {
  const std::string dir = vorl_test::fresh_dir("binary_unit_theirs");
  const std::string program = R"(program writer
  implicit none
  open(10, file='g.bin', form='unformatted', access='sequential', status='replace')
  write(10) 'ROW    1', 1.5d0, -2.0d0
  write(10)
  write(10) 17_4, 'xyz'
  close(10)
end program
)";
  // Only the exit status matters here; the records themselves are checked below.
  ASSERT_EQ(vorl_test::run_fortran(program, dir).status, 0);
  BinaryUnit unit;
  ASSERT_TRUE(unit.open_read(dir + "/g.bin"));
  std::vector<std::byte> payload;
  ASSERT_EQ(unit.read_record(payload), BinaryUnit::Read::ok);
  units::RecordBuilder want;
  want.text("ROW    1").real64(1.5).real64(-2.0);
  // Comparing whole payloads also catches padding or a wrong length: 8 characters and two reals
  // make exactly 24 bytes.
  EXPECT_EQ(payload, std::vector<std::byte>(want.bytes().begin(), want.bytes().end()));
  ASSERT_EQ(unit.read_record(payload), BinaryUnit::Read::ok);
  // A record without data is still ok and must not be taken for the end of the file.
  EXPECT_TRUE(payload.empty());
  ASSERT_EQ(unit.read_record(payload), BinaryUnit::Read::ok);
  want.clear();
  // Four bytes and three characters: a length of 7 shows that records need not be multiples of a
  // word.
  want.int32(17).text("xyz");
  EXPECT_EQ(payload, std::vector<std::byte>(want.bytes().begin(), want.bytes().end()));
  EXPECT_EQ(unit.read_record(payload), BinaryUnit::Read::end);
  // Asking again after the end gives the end again, not bad.
  EXPECT_EQ(unit.read_record(payload), BinaryUnit::Read::end);
  // A unit open for reading writes nothing.
  EXPECT_FALSE(unit.write_record(bytes_of("abc")));
  unit.close();
}

TEST(BinaryUnit, DamagedFilesReadAsBad) {
  const std::string dir = vorl_test::fresh_dir("binary_unit_damaged");
  // Takes ints so that marker bytes such as 0xfe and letters can stand in one list.
  auto raw = [](std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
  };
  struct Case {
    std::string name, content;
  };
  // Each case breaks the frame at another point: within the leading marker, within the payload,
  // before the trailing marker, and in the values of the markers. In the fourth, the leading
  // marker says 2 and the trailing one 3.
  const std::vector<Case> cases{
      {"truncated marker", raw({4, 0})},
      {"truncated payload", raw({4, 0, 0, 0, 'a', 'b'})},
      {"missing trailing marker", raw({2, 0, 0, 0, 'a', 'b'})},
      {"markers disagree", raw({2, 0, 0, 0, 'a', 'b', 3, 0, 0, 0})},
      {"negative marker (a split record)", raw({0xfe, 0xff, 0xff, 0xff, 'a', 'b', 2, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    vorl_test::write_file(dir + "/d.bin", c.content);
    BinaryUnit unit;
    ASSERT_TRUE(unit.open_read(dir + "/d.bin"));
    // Starts filled, so that the check for an empty payload proves that a failed read clears it.
    std::vector<std::byte> payload = bytes_of("left over");
    EXPECT_EQ(unit.read_record(payload), BinaryUnit::Read::bad) << c.name;
    EXPECT_TRUE(payload.empty()) << c.name;
    unit.close();
  }
  // A good record before the damage is still read.
  vorl_test::write_file(dir + "/d.bin", raw({1, 0, 0, 0, 'z', 1, 0, 0, 0, 9}));
  // The file holds one whole 9-byte frame and a single stray byte; that byte is the start of a cut
  // marker, so the second read is bad and not end.
  BinaryUnit unit;
  ASSERT_TRUE(unit.open_read(dir + "/d.bin"));
  std::vector<std::byte> payload;
  EXPECT_EQ(unit.read_record(payload), BinaryUnit::Read::ok);
  EXPECT_EQ(text_of(payload), "z");
  EXPECT_EQ(unit.read_record(payload), BinaryUnit::Read::bad);
}

TEST(BinaryUnit, ADamagedMarkerCostsNoMoreMemoryThanTheFileHolds) {
  // A marker claiming almost 2 GiB in front of two bytes.
  const std::string dir = vorl_test::fresh_dir("binary_unit_huge_marker");
  // The literal is split because the hex escape \x7f would otherwise swallow the letters a and b.
  // In little-endian order the marker reads 0x7ffffff0, or 2147483632 bytes.
  vorl_test::write_file(dir + "/d.bin", std::string("\xf0\xff\xff\x7f" "ab", 6));
  BinaryUnit unit;
  ASSERT_TRUE(unit.open_read(dir + "/d.bin"));
  std::vector<std::byte> payload;
  EXPECT_EQ(unit.read_record(payload), BinaryUnit::Read::bad);
  EXPECT_TRUE(payload.empty());
  // What the read reserved stays with the vector: far below the 2 GiB claimed.
  EXPECT_LT(payload.capacity(), std::size_t{1} << 24);
}

TEST(BinaryUnit, WritesAreRefusedBeyondTheMaximumOrWhenClosed) {
  const std::string dir = vorl_test::fresh_dir("binary_unit_refused");
  BinaryUnit unit;
  // No file has been opened yet, so the write must be refused rather than crash.
  EXPECT_FALSE(unit.write_record(bytes_of("closed")));
  EXPECT_FALSE(unit.open_read(dir + "/missing.bin"));
  EXPECT_FALSE(unit.open_write(dir + "/no/such/folder/f.bin"));
  EXPECT_FALSE(unit.is_open());
  // The second argument caps the payload at 4 bytes: "four" just fits, "five!" is one byte too
  // long.
  ASSERT_TRUE(unit.open_write(dir + "/f.bin", 4));
  EXPECT_TRUE(unit.write_record(bytes_of("four")));
  EXPECT_FALSE(unit.write_record(bytes_of("five!")));
  unit.close();
  // Only the record that fitted is in the file.
  ASSERT_TRUE(unit.open_read(dir + "/f.bin"));
  std::vector<std::byte> payload;
  EXPECT_EQ(unit.read_record(payload), BinaryUnit::Read::ok);
  EXPECT_EQ(text_of(payload), "four");
  EXPECT_EQ(unit.read_record(payload), BinaryUnit::Read::end);
  // Two 4-byte markers and 4 bytes of payload make 12; a partly written refused record would make
  // the file longer.
  EXPECT_EQ(std::filesystem::file_size(dir + "/f.bin"), 12u);
}

}  // namespace
