// A set's inflated text together with its part of the memory budget for reading sets: the
// budget is given back when the text is freed, so the parse that follows the inflate, and any
// repair of the text, happen inside it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "sets/inflate_room.hpp"

namespace tavrin::als {

// The most a set may inflate to; one byte more is refused.
inline constexpr size_t MAX_SET_BYTES = 536'870'912;
// Held beside a text while it is read: the XML reader's buffers (its slice, one tag at the
// bound) and the growth of repairing invalid UTF-8 in place.
inline constexpr size_t SET_READ_BESIDE_TEXT = 16 << 20;
// Invalid UTF-8 repaired in place may grow a text by this much (two bytes per stray byte).
inline constexpr size_t MAX_REPAIR_GROWTH = 1 << 20;
// The program's budget: one set at the cap, read.
inline constexpr size_t SET_READ_ROOM = MAX_SET_BYTES + SET_READ_BESIDE_TEXT;

class SetText {
 public:
  SetText() = default;
  SetText(std::string text, InflateRoom::Share room) : text_(std::move(text)), room_(std::move(room)) {}

  std::string_view view() const { return text_; }
  operator std::string_view() const { return text_; }
  size_t size() const { return text_.size(); }

  // The text itself, for a reader that repairs it in place within its capacity.
  std::string& text() { return text_; }
  // The budget this text holds while it lives.
  size_t held() const { return room_.bytes(); }
  // Takes the text out; the room goes back when this object goes.
  std::string release() && { return std::move(text_); }

 private:
  std::string text_;
  InflateRoom::Share room_;
};

}  // namespace tavrin::als
