#include "sets/xml_slices.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace tavrin::als {
namespace {

// Watches the distance between one '<' and the next, one slice at a time: slices are no longer
// than the bound, so only the first '<' of a slice can close a gap that long.
class TextRunWatch {
 public:
  explicit TextRunWatch(size_t bound) : bound_(bound) {}

  // False when the slice at `offset` ends or closes a run past the bound.
  bool feed(std::string_view slice, size_t offset) {
    const char* data = slice.data();
    const void* first = std::memchr(data, '<', slice.size());
    const size_t reach = first ? offset + size_t(static_cast<const char*>(first) - data) : offset + slice.size();
    if (reach - since_ > bound_) return false;
    if (first) {
      const void* last = ::memrchr(data, '<', slice.size());
      since_ = offset + size_t(static_cast<const char*>(last) - data) + 1;
    }
    return true;
  }

 private:
  size_t bound_;
  size_t since_ = 0;  // the byte after the last '<'
};

using SetReparseDeferral = XML_Bool (*)(XML_Parser, XML_Bool);

// Looked up where the program runs, not where it was built: a security update of the library
// (Debian backports it to 2.5.0) brings the switch without changing the version number.
SetReparseDeferral reparse_deferral_switch() {
  static const auto found = reinterpret_cast<SetReparseDeferral>(::dlsym(RTLD_DEFAULT, "XML_SetReparseDeferralEnabled"));
  return found;
}

}  // namespace

bool set_reparse_deferral(XML_Parser parser, bool enabled) {
  const auto set = reparse_deferral_switch();
  return set && set(parser, enabled ? XML_TRUE : XML_FALSE) == XML_TRUE;
}

SliceParse parse_in_slices(XML_Parser parser, std::string_view xml, const SliceBounds& bounds) {
  // A deferring parser leaves a token that ended exactly at its bound unreported until more input
  // comes, so "still held there" would no longer mean "longer than the bound". Re-scanning costs
  // little here: no token is fed past the markup bound.
  set_reparse_deferral(parser, false);
  TextRunWatch runs(bounds.text_run);
  std::optional<size_t> open_token;  // where a token expat still holds unfinished starts
  size_t offset = 0;
  do {
    size_t end = std::min(xml.size(), offset + bounds.slice);
    // An unfinished token is fed exactly up to its bound: still unfinished there, it is longer.
    if (open_token) end = std::min(end, *open_token + bounds.markup);
    const std::string_view slice = xml.substr(offset, end - offset);
    if (!runs.feed(slice, offset)) return {XML_STATUS_ERROR, TOO_LONG_TEXT_RUN_TEXT};
    const bool last = end == xml.size();
    if (XML_Parse(parser, slice.data(), static_cast<int>(slice.size()), last) != XML_STATUS_OK)
      return {XML_STATUS_ERROR, nullptr};
    offset = end;
    if (last) break;
    const auto index = XML_GetCurrentByteIndex(parser);
    open_token.reset();
    if (index >= 0 && size_t(index) < offset) {
      open_token = size_t(index);
      if (offset - *open_token >= bounds.markup) return {XML_STATUS_ERROR, TOO_LONG_MARKUP_TEXT};
    }
  } while (offset < xml.size());
  return {};
}

}  // namespace tavrin::als
