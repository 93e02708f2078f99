// Writing and reading back the variance-covariance file.
#include "estimate/vc_file.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/binary_unit.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/text_helpers.h"
#include "estimate/output_files.h"

namespace sm = status_module;

namespace {

constexpr std::size_t tag_length = 8;

std::string tag8(std::string_view tag) {
  std::string t(tag.substr(0, tag_length));
  t.resize(tag_length, ' ');
  return t;
}

[[noreturn]] void write_failed(base::Listing& listing, int err) {
  sm::error("Writing the variance-covariance file " + listing.sysvcm.name() +
            " failed: " + (err ? std::strerror(err) : "the system refused the write") + ".");
}

void write(base::Listing& listing, const units::RecordBuilder& record) {
  errno = 0;
  if (!listing.sysvcm.write_record(record.bytes())) write_failed(listing, errno);
  errno = 0;
  if (!listing.sysvcm.flush()) write_failed(listing, errno);
}

// ---- reading -----------------------------------------------------------------

class Reader {
 public:
  Reader(base::Listing& listing, const std::string& path) : listing(listing), path_(path) {}

  [[noreturn]] void fail(const std::string& what) const {
    listing.sysvcm.close();
    sm::error("The variance-covariance file " + path_ + " given with RDVC= cannot be used: " + what);
  }

  // The next record, which must exist, be framed soundly, hold `bytes`
  // bytes and begin with `tag`; `what` names it in messages.
  const std::vector<std::byte>& next(const std::string& what, std::size_t bytes, const std::string& tag) {
    ++count_;
    const std::string where = "record " + std::to_string(count_) + " (" + what + ")";
    switch (listing.sysvcm.read_record(payload_)) {
      case units::BinaryUnit::Read::end:
        fail("the file ends before " + where + ".");
      case units::BinaryUnit::Read::bad:
        fail(where + " is truncated or its length fields disagree.");
      case units::BinaryUnit::Read::ok:
        break;
    }
    if (payload_.size() != bytes)
      fail(where + " holds " + std::to_string(payload_.size()) + " bytes instead of " + std::to_string(bytes) + ".");
    const std::string found(reinterpret_cast<const char*>(payload_.data()), tag_length);
    if (found != tag) fail(where + " is tagged \"" + printable(found) + "\" instead of \"" + tag + "\".");
    where_ = where;
    return payload_;
  }

  const std::string& where() const { return where_; }

  std::int32_t count_at(std::size_t offset) const {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k)
      v |= static_cast<std::uint32_t>(payload_[offset + static_cast<std::size_t>(k)]) << (8 * k);
    return static_cast<std::int32_t>(v);
  }
  double value_at(std::size_t offset) const {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k)
      v |= static_cast<std::uint64_t>(payload_[offset + static_cast<std::size_t>(k)]) << (8 * k);
    return std::bit_cast<double>(v);
  }

 private:
  // A tag as it can be shown in a message: other bytes become "?".
  static std::string printable(const std::string& s) {
    std::string out = s;
    for (char& c : out)
      if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126 || c == '"') c = '?';
    return out;
  }

  base::Listing& listing;  // its variance-covariance unit is the file read
  std::string path_;
  std::vector<std::byte> payload_;
  std::string where_;
  int count_ = 0;
};

// The label matprt gives row i: "ROW " and the number right-justified in 4
// characters, its first four digits when it has more.
std::string row_label(int i) {
  const std::string digits = std::to_string(i).substr(0, 4);
  return "ROW " + std::string(4 - digits.size(), ' ') + digits;
}

}  // namespace

void vcfile_open_write(base::Job& job) {
  base::Listing& listing = job.listing;
  const std::string name(sm::trim_right(job.options.filvcm));
  estmat_refuse_unsafe_output(job, name, "variance-covariance");
  // No maximum record length is declared: a derived-parameter set may hold
  // more values than any count of the header, and its records must fit.
  errno = 0;
  if (!listing.sysvcm.open_write(name)) {
    const int err = errno;
    sm::error("Cannot open the variance-covariance file " + name + ": " +
              (err ? std::strerror(err) : "unknown reason") + ".");
  }
}

void vcfile_write_header(base::Listing& listing, std::int32_t nbeta, std::int32_t nlogit, std::int32_t ngrps, std::int32_t nests) {
  units::RecordBuilder r;
  r.text("BINARY  ").int32(nbeta).int32(nlogit).int32(ngrps).int32(nests);
  write(listing, r);
}

void vcfile_write_values(base::Listing& listing, std::string_view tag, std::span<const double> values) {
  units::RecordBuilder r;
  r.text(tag8(tag));
  for (double v : values) r.real64(v);
  write(listing, r);
}

VcFileBetas vcfile_read_betas(base::Listing& listing, const std::string& path, std::int32_t nbeta, std::int32_t nlogit, std::int32_t ngrps) {
  errno = 0;
  if (!listing.sysvcm.open_read(path)) {
    const int err = errno;
    sm::error("Cannot open the variance-covariance file " + path +
              " given with RDVC=: " + (err ? std::strerror(err) : "unknown reason") + ".");
  }
  Reader in(listing, path);
  in.next("the header", tag_length + 16, "BINARY  ");
  const std::int32_t b = in.count_at(8), l = in.count_at(12), g = in.count_at(16);
  VcFileBetas out;
  out.nests = in.count_at(20);
  if (b != nbeta || l != nlogit || g != ngrps) {
    listing.sysvcm.close();
    sm::error("Mismatch of parameters in binary file and input file.");
  }
  if (out.nests < 0) in.fail("its header announces " + std::to_string(out.nests) + " derived estimates.");

  const std::size_t n = static_cast<std::size_t>(nbeta);
  const std::size_t bytes = tag_length + 8 * n;
  in.next("the betas", bytes, "BETA PAR");
  out.beta.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.beta[i] = in.value_at(tag_length + 8 * i);
    if (!std::isfinite(out.beta[i]))
      in.fail(in.where() + " holds beta " + std::to_string(i + 1) + " that is not a finite number.");
  }
  // Standard errors and limits follow from the matrix; they are checked for
  // their place in the file only.
  in.next("the standard errors of the betas", bytes, "BETA SE ");
  in.next("the lower limits of the betas", bytes, "BETA LCI");
  in.next("the upper limits of the betas", bytes, "BETA UCI");

  out.vcmat.allocate(nbeta, nbeta);
  for (int i = 1; i <= nbeta; ++i) {
    in.next("row " + std::to_string(i) + " of the betas' matrix", bytes, row_label(i));
    for (int j = 1; j <= nbeta; ++j) {
      const double v = in.value_at(tag_length + 8 * static_cast<std::size_t>(j - 1));
      // Unknown variances are written as not-a-number and stay unknown; an
      // infinite one is never written.
      if (std::isinf(v)) in.fail(in.where() + " holds an infinite element in column " + std::to_string(j) + ".");
      out.vcmat(i, j) = v;
    }
  }
  listing.sysvcm.close();
  return out;
}
