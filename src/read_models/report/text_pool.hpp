// The texts of a take's records: kept in one pool per read, each field a 16-byte view into it. A take
// of 200,000 knob turns repeats its track, device and parameter names, ids, types and units on every
// turn: an optional string each cost 40 bytes and often a heap block of its own.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace tavrin::report {

// A text a record may lack (null and missing read the same). It views its bytes where they live: in
// the pool its record holds, or in a literal; never in a string of its own. An empty text is there
// (its view points somewhere); a missing one points nowhere.
class StoredText {
 public:
  constexpr StoredText() = default;
  constexpr StoredText(std::nullopt_t) {}
  // A literal lives as long as the program.
  template <std::size_t N>
  constexpr StoredText(const char (&literal)[N]) : view_(literal, N - 1) {}
  // Bytes that outlive every record viewing them (a pool the record holds).
  static constexpr StoredText viewing(std::string_view kept) {
    StoredText t;
    t.view_ = kept.data() ? kept : std::string_view("");
    return t;
  }

  constexpr bool has_value() const { return view_.data() != nullptr; }
  constexpr explicit operator bool() const { return has_value(); }
  // The text (empty when missing).
  constexpr std::string_view operator*() const { return view_; }
  constexpr const std::string_view* operator->() const { return &view_; }
  constexpr std::string_view value_or(std::string_view other) const { return has_value() ? view_ : other; }
  constexpr void reset() { view_ = {}; }

  operator std::optional<std::string_view>() const {
    if (!has_value()) return std::nullopt;
    return view_;
  }
  // A copy, for the rules written over owned texts.
  operator std::optional<std::string>() const {
    if (!has_value()) return std::nullopt;
    return std::string(view_);
  }

  friend constexpr bool operator==(const StoredText& a, const StoredText& b) {
    return a.has_value() == b.has_value() && a.view_ == b.view_;
  }
  template <class T>
    requires(std::convertible_to<const T&, std::string_view> && !std::same_as<T, StoredText>)
  friend constexpr bool operator==(const StoredText& a, const T& b) {
    return a.has_value() && a.view_ == std::string_view(b);
  }
  friend constexpr bool operator==(const StoredText& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const StoredText& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!b || a.view_ == *b);
  }

 private:
  std::string_view view_;
};

// A text every record has (ids, types): a view as above, empty by default.
class StoredString {
 public:
  constexpr StoredString() = default;
  template <std::size_t N>
  constexpr StoredString(const char (&literal)[N]) : view_(literal, N - 1) {}
  static constexpr StoredString viewing(std::string_view kept) {
    StoredString s;
    s.view_ = kept;
    return s;
  }

  constexpr operator std::string_view() const { return view_; }
  constexpr std::string_view view() const { return view_; }
  constexpr bool empty() const { return view_.empty(); }
  constexpr std::size_t size() const { return view_.size(); }
  std::string str() const { return std::string(view_); }

  friend constexpr bool operator==(const StoredString& a, const StoredString& b) { return a.view_ == b.view_; }
  template <class T>
    requires(std::convertible_to<const T&, std::string_view> && !std::same_as<T, StoredString>)
  friend constexpr bool operator==(const StoredString& a, const T& b) {
    return a.view_ == std::string_view(b);
  }

 private:
  std::string_view view_;
};

// Where one read puts its texts (and the few values its records keep aside): appended in blocks that
// never move, so views into them stay good for as long as the pool lives. Texts that repeat across a
// take's records are looked up and stored once (`repeated`); texts of one record alone (ids,
// summaries, payloads) are appended without a look-up (`unique`). Not for several threads at once:
// each read part fills a pool of its own.
class TextPool {
 public:
  TextPool() = default;
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;

  StoredText unique(std::string_view text);
  StoredText repeated(std::string_view text);
  // What `repeated` gave last for one field of a pool's records, when the field now holds the same
  // text: a take's consecutive moves mostly turn one knob, so comparing with the last text spares
  // hashing it. Fields are numbered by the caller, below FIELDS; `remember` keeps a field's last.
  static constexpr std::size_t FIELDS = 24;
  std::optional<StoredText> last(std::size_t field, std::string_view text) const {
    const StoredText& l = last_[field];
    if (l.has_value() && *l == text) return l;
    return std::nullopt;
  }
  void remember(std::size_t field, StoredText kept) { last_[field] = kept; }
  StoredString unique_string(std::string_view text) { return StoredString::viewing(*unique(text)); }
  StoredString repeated_string(std::string_view text) { return StoredString::viewing(*repeated(text)); }
  // A plain value kept beside the texts (what few records carry, out of the records' own lists), as
  // long as the pool lives.
  template <class T>
    requires(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T> &&
             alignof(T) <= alignof(std::max_align_t))
  const T* keep(const T& value) {
    return ::new (room(sizeof(T), alignof(T))) T(value);
  }
  // The same, once for equal values until `seal` (equal byte for byte: views of texts kept by
  // `repeated` are equal when their texts are). One kind of value a pool.
  template <class T>
    requires(std::has_unique_object_representations_v<T>)
  const T* keep_repeated(const T& value) {
    const std::string_view bytes(reinterpret_cast<const char*>(&value), sizeof(T));
    // Consecutive records mostly keep the same value (one knob's moves): compared before hashing.
    if (last_value_ == bytes) return reinterpret_cast<const T*>(last_value_.data());
    if (auto found = seen_values_.find(bytes); found != seen_values_.end()) {
      last_value_ = *found;
      return reinterpret_cast<const T*>(found->data());
    }
    const T* kept = keep(value);
    last_value_ = std::string_view(reinterpret_cast<const char*>(kept), sizeof(T));
    seen_values_.insert(last_value_);
    return kept;
  }

  // Done adding: the look-up table's memory goes back (the texts stay).
  void seal();
  // The bytes its blocks hold.
  std::size_t bytes() const { return bytes_; }
  // Whether `bytes` lie in one of its blocks (a walk of them all: for checks, not for reads).
  bool holds(std::string_view bytes) const;

 private:
  std::string_view copy(std::string_view text);
  char* room(std::size_t size, std::size_t align);

  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
  std::size_t bytes_ = 0;
  std::unordered_set<std::string_view> seen_;
  std::unordered_set<std::string_view> seen_values_;  // the bytes of values kept once
  std::string_view last_value_;                       // the value `keep_repeated` gave last
  std::array<StoredText, FIELDS> last_{};             // each field's text `remember`ed last
};

// The pools a record's texts live in (a record joined from two reads views two).
using TextPools = std::vector<std::shared_ptr<const TextPool>>;

}  // namespace tavrin::report
