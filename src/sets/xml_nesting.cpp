/*
 * Tracks how deeply XML elements are nested while the text arrives in pieces, and reports when the
 * limit is passed. feed runs a small state machine whose position, depth, open quote and counters
 * live in the object, so a piece may end anywhere, even inside a tag or a comment. The helpers
 * each consume bytes for one state and return where feed goes on. Pieces must be fed in document
 * order.
 */
#include "sets/xml_nesting.hpp"

#include <cstring>

namespace tavrin::als {
namespace {

const char* find(const char* p, const char* end, char c) {
  const void* hit = std::memchr(p, c, static_cast<size_t>(end - p));
  return hit ? static_cast<const char*>(hit) : nullptr;
}

}  // namespace

// Inside a start tag: ends at the first '>' outside quotes, closing its own level when "/>".
const char* NestingWatch::start_tag(const char* p, const char* end) {
  for (; p < end; ++p) {
    const char c = *p;
    if (c == '>') {
      // Can't go below zero, since feed raised the depth when this tag opened. A slash inside a
      // quoted value doesn't count: last_ then still holds the quote.
      if (last_ == '/') --depth_;
      state_ = State::Text;
      return p + 1;
    }
    if (c == '"' || c == '\'') {
      quote_ = c;
      last_ = c;
      state_ = State::Quoted;
      return p + 1;
    }
    last_ = c;
  }
  return p;
}

// Comments end at "-->", CDATA at "]]>", processing instructions at "?>": `run_` counts the
// marks seen right before the current byte.
const char* NestingWatch::skip_until(const char* p, const char* end, char mark, char close) {
  const uint8_t needed = mark == '?' ? 1 : 2;
  for (; p < end; ++p) {
    const char c = *p;
    if (c == close && run_ >= needed) {
      state_ = State::Text;
      return p + 1;
    }
    // Stops at 2, so a long row of marks can't overflow the counter, and "--->" still ends a
    // comment.
    run_ = c == mark ? static_cast<uint8_t>(run_ < 2 ? run_ + 1 : 2) : 0;
  }
  return p;
}

// A declaration such as a document type ends at the first '>' outside quotes and brackets.
const char* NestingWatch::declaration(const char* p, const char* end) {
  for (; p < end; ++p) {
    const char c = *p;
    if (quote_) {
      if (c == quote_) quote_ = 0;
    } else if (c == '"' || c == '\'') {
      quote_ = c;
    } else if (c == '[') {
      ++brackets_;
    } else if (c == ']') {
      // A stray closing bracket is ignored, so the count never goes negative.
      if (brackets_ > 0) --brackets_;
    } else if (c == '>' && brackets_ == 0) {
      state_ = State::Text;
      return p + 1;
    }
  }
  return p;
}

bool NestingWatch::feed(std::string_view piece) {
  // Once the limit is passed, every later call fails too.
  if (too_deep_) return false;
  const char* p = piece.data();
  const char* const end = p + piece.size();
  while (p < end) {
    switch (state_) {
      case State::Text: {
        const char* lt = find(p, end, '<');
        if (!lt) return true;
        p = lt + 1;
        state_ = State::Open;
        break;
      }
      case State::Open: {
        const char c = *p;
        if (c == '/') {
          // An end tag without a matching start leaves the depth at 0.
          if (depth_ > 0) --depth_;
          state_ = State::EndTag;
          ++p;
        } else if (c == '?') {
          state_ = State::Pi;
          run_ = 0;
          ++p;
        } else if (c == '!') {
          state_ = State::Bang;
          ++p;
        } else {
          // Counts the element before its tag is read, so a self-closing one at the limit plus one
          // is refused too. The byte isn't consumed here; start_tag has to see it.
          if (++depth_ > MAX_SET_NESTING) {
            too_deep_ = true;
            return false;
          }
          state_ = State::StartTag;
          last_ = 0;
        }
        break;
      }
      case State::StartTag:
        p = start_tag(p, end);
        break;
      case State::Quoted: {
        const char* close = find(p, end, quote_);
        // The quote is still open at the end of the piece, so the state stays and the next piece
        // continues the value.
        if (!close) return true;
        p = close + 1;
        quote_ = 0;
        state_ = State::StartTag;
        break;
      }
      case State::EndTag: {
        const char* gt = find(p, end, '>');
        if (!gt) return true;
        p = gt + 1;
        state_ = State::Text;
        break;
      }
      case State::Bang: {
        const char c = *p++;
        run_ = 0;
        if (c == '-') {
          state_ = State::Comment;
        } else if (c == '[') {
          state_ = State::CData;
        } else {
          state_ = State::Decl;
          brackets_ = 0;
          quote_ = 0;
          // Gives the byte back, because it may itself be a quote, a bracket or the closing ">".
          --p;
        }
        break;
      }
      case State::Comment:
        p = skip_until(p, end, '-', '>');
        break;
      case State::CData:
        p = skip_until(p, end, ']', '>');
        break;
      case State::Pi:
        p = skip_until(p, end, '?', '>');
        break;
      case State::Decl:
        p = declaration(p, end);
        break;
    }
  }
  return true;
}

}  // namespace tavrin::als
