/*
 * Keeps events as packed strings and rebuilds a TavrinEvent on each read. Packing and unpacking
 * walk one shared field list, so both agree on where a field sits without any tags in the record.
 * RecentEvents keeps a byte total beside its records, which push_back raises and trim lowers by
 * the same measure. Numbers are stored in the machine's own byte order.
 */
#include "capture/recent_events.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace tavrin::capture_listener {
namespace {

// Every field of the record in its order, handed to `f` (packing reads them, unpacking writes them).
template <class Event, class F>
void for_each_field(Event& e, F&& f) {
  // The comma operator runs these calls left to right, and that order numbers the mask bits: id is
  // bit 0, payload bit 7, arrangement_end_beats bit 33.
  f(e.id), f(e.protocol), f(e.source), f(e.event_type), f(e.timestamp_ms), f(e.title), f(e.description);
  f(e.payload), f(e.session_id), f(e.track_name), f(e.track_id), f(e.device_id), f(e.track_type);
  f(e.device_name), f(e.parameter_name), f(e.parameter_value), f(e.previous_parameter_value);
  f(e.parameter_value_percent), f(e.previous_parameter_value_percent), f(e.parameter_display_value);
  f(e.previous_parameter_display_value), f(e.parameter_is_quantized), f(e.clip_name), f(e.sample_name);
  f(e.file_path), f(e.project_name), f(e.project_path), f(e.device_chain), f(e.bpm), f(e.playing);
  f(e.observed_arrangement_position), f(e.observed_arrangement_beats), f(e.arrangement_start_beats);
  f(e.arrangement_end_beats);
}

static_assert(TavrinEvent::FIELD_COUNT <= 64, "the presence mask is one 64-bit word");

// The record: the presence mask (bit i: field i is there), then each present field: a text as its
// length (7 bits a byte) and bytes, a number as its 8 bytes, a flag as one byte. Fields that are
// always there count as present.
class Packer {
 public:
  // Appends the record to `out`.
  explicit Packer(std::string& out) : out_(out), start_(out.size()) { out_.append(sizeof(uint64_t), '\0'); }

  void operator()(const std::string& text) { present(), this->text(text); }
  void operator()(uint64_t value) { present(), raw(value); }
  template <class T>
  void operator()(const std::optional<T>& value) {
    // The extra 0 picks the private overloads, which write without marking a bit; the public ones
    // would call present() twice and shift every later field. An absent value still uses up its
    // bit number.
    if (value) present(), (*this)(*value, 0);
    else ++field_;
  }

  // The mask is complete only after the last field, so it fills the zero bytes reserved by the
  // constructor. start_ is an offset because `out` may reallocate as it grows.
  void finish() { std::memcpy(out_.data() + start_, &mask_, sizeof mask_); }

 private:
  void operator()(const std::string& value, int) { text(value); }
  void operator()(double value, int) { raw(std::bit_cast<uint64_t>(value)); }
  void operator()(int64_t value, int) { raw(static_cast<uint64_t>(value)); }
  void operator()(bool value, int) { out_.push_back(value ? 1 : 0); }

  void present() { mask_ |= uint64_t{1} << field_++; }
  void raw(uint64_t value) { out_.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void text(const std::string& value) {
    // Low seven bits go first, and a set high bit means another byte follows: length 300 becomes
    // 0xAC 0x02, an empty text a single 0x00.
    for (std::size_t n = value.size(); ; n >>= 7) {
      out_.push_back(static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0)));
      if (n < 0x80) break;
    }
    out_ += value;
  }

  std::string& out_;
  std::size_t start_;
  uint64_t mask_ = 0;
  int field_ = 0;
};

class Unpacker {
 public:
  // The record must be complete, as finish() leaves it, and must outlive this object, which keeps
  // only a view.
  explicit Unpacker(std::string_view record) : in_(record) { std::memcpy(&mask_, in_.data(), sizeof mask_), at_ = sizeof mask_; }

  // The answer of next() is unused here, but the call keeps field_ in step with the packing.
  void operator()(std::string& text) { next(), read(text); }
  void operator()(uint64_t& value) { next(), value = raw(); }
  template <class T>
  void operator()(std::optional<T>& value) {
    if (next()) read(value.emplace());
  }

 private:
  bool next() { return (mask_ >> field_++) & 1; }
  void read(std::string& value) {
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
      auto byte = static_cast<unsigned char>(in_[at_++]);
      // For 0xAC 0x02 this adds 44 and then 2 << 7 = 256, giving 300.
      n |= std::size_t{byte & 0x7fu} << shift;
      if (!(byte & 0x80)) break;
    }
    value.assign(in_.substr(at_, n));
    at_ += n;
  }
  void read(double& value) { value = std::bit_cast<double>(raw()); }
  void read(int64_t& value) { value = static_cast<int64_t>(raw()); }
  void read(bool& value) { value = in_[at_++] != 0; }
  uint64_t raw() {
    uint64_t value = 0;
    std::memcpy(&value, in_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }

  std::string_view in_;
  std::size_t at_ = 0;
  uint64_t mask_ = 0;
  int field_ = 0;
};

std::size_t record_bytes(const std::string& record) { return sizeof(std::string) + record.capacity(); }

}  // namespace

std::string pack_event(const TavrinEvent& event) {
  std::string record;
  append_packed_event(event, record);
  // Appending can leave spare capacity, which record_bytes would count against the byte limit.
  record.shrink_to_fit();
  return record;
}

void append_packed_event(const TavrinEvent& event, std::string& out) {
  Packer packer(out);
  for_each_field(event, packer);
  packer.finish();
}

TavrinEvent unpack_event(std::string_view record) {
  TavrinEvent event;
  Unpacker unpacker(record);
  for_each_field(event, unpacker);
  return event;
}

std::size_t event_bytes(const TavrinEvent& event) { return record_bytes(pack_event(event)); }

void RecentEvents::push_back(const TavrinEvent& event) {
  records_.push_back(pack_event(event));
  bytes_ += record_bytes(records_.back());
}

// `i` must be below size(), as the deque does not check it; so front() and back() need a buffer
// that is not empty.
TavrinEvent RecentEvents::operator[](std::size_t i) const { return unpack_event(records_[i]); }

void RecentEvents::trim(std::size_t max_events, std::size_t max_bytes) {
  // A single record larger than max_bytes is dropped too, which leaves the buffer empty.
  while (!records_.empty() && (records_.size() > max_events || bytes_ > max_bytes)) {
    bytes_ -= record_bytes(records_.front());
    records_.pop_front();
  }
}

void RecentEvents::clear() {
  records_ = {};
  bytes_ = 0;
}

}  // namespace tavrin::capture_listener
