// How deep a set's elements may nest. Live's own sets reach about 40 levels; every open element
// costs an XML reader a record, so a file nested millions deep would cost gigabytes. Readers stop
// at a bound far above any real set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin::als {

inline constexpr size_t MAX_SET_NESTING = 1000;

// Why a set nested deeper than the bound is refused, and what to do; callers put the path first.
inline constexpr const char* TOO_DEEP_TEXT =
    "its elements nest more than 1000 levels deep (Live's own sets reach about 40), so it is damaged or was "
    "not saved by Live; use a backup of this set, or move it out of the project folder";

// Counts element depth over a document given in pieces, with a few bytes of state: a start tag
// opens a level, an end tag or a tag's closing "/>" closes one. Comments, CDATA, processing
// instructions and declarations are skipped, and quoted attribute values are not looked into.
class NestingWatch {
 public:
  // False once more than MAX_SET_NESTING levels are open, and from then on.
  bool feed(std::string_view piece);

 private:
  enum class State : uint8_t { Text, Open, StartTag, Quoted, EndTag, Bang, Comment, CData, Pi, Decl };

  const char* start_tag(const char* p, const char* end);
  const char* skip_until(const char* p, const char* end, char mark, char close);
  const char* declaration(const char* p, const char* end);

  State state_ = State::Text;
  size_t depth_ = 0;
  size_t brackets_ = 0;  // open '[' of a declaration
  char last_ = 0;        // the last byte of a start tag outside quotes
  char quote_ = 0;       // the quote being skipped, or 0
  uint8_t run_ = 0;      // marks seen just before a possible closing '>'
  bool too_deep_ = false;
};

}  // namespace tavrin::als
