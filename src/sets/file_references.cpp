/*
 * Finds the file references in a set's XML and works out which files on disk they mean. Expat
 * callbacks share one scan state, a stack of open element kinds plus the reference being filled,
 * and a reference is stored when its element closes. Values are cut from the original text at the
 * byte offsets the parser reports, so the returned ranges fit only that same text. The simpler
 * readers drop the ranges. Resolving is a separate step that builds candidate paths, normalizes
 * them and takes the first that is a regular file.
 */
#include "sets/file_references.hpp"

#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "sets/als_presets.hpp"
#include "sets/set_listing.hpp"
#include "sets/xml_nesting.hpp"
#include "sets/xml_slices.hpp"

namespace tavrin::organize_projects {
namespace fs = std::filesystem;

namespace {

// What the scan needs to know of an open element; names themselves are not kept.
enum class Tag : uint8_t { Other, FileRef, DefaultPreset, LastPreset };

// Names without a meaning here become Other and still go on the stack, so that its top is always
// the direct parent.
Tag tag_of(const char* name) {
  if (std::strcmp(name, "FileRef") == 0) return Tag::FileRef;
  if (std::strcmp(name, "AbletonDefaultPresetRef") == 0) return Tag::DefaultPreset;
  if (std::strcmp(name, "LastPresetRef") == 0) return Tag::LastPreset;
  return Tag::Other;
}

// Decodes an attribute value as written: the predefined entities and numeric character
// references, nothing else (white space is kept as written, unlike the parser's own attribute
// normalisation, so a tab in a file name survives).
std::optional<std::string> unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    size_t semi = raw.find(';', amp);
    // One bad reference fails the whole value; no partly decoded text is returned.
    if (semi == std::string_view::npos) return std::nullopt;
    std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() >= 2 && name[0] == '#') {
      bool hex = name[1] == 'x';
      std::string_view digits = name.substr(hex ? 2 : 1);
      // Eight digits are the most that cannot overflow 32 bits: FFFFFFFF in hex just fits, and
      // 99999999 in decimal is far below.
      if (digits.empty() || digits.size() > 8) return std::nullopt;
      uint32_t cp = 0;
      for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        // For "#x41" this runs 4, then 4 * 16 + 1 = 65, the letter A.
        cp = cp * (hex ? 16 : 10) + uint32_t(d);
      }
      // Zero, surrogates and values above 0x10FFFF are not characters that can be written as UTF-8
      // text.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
      utf8::append(out, cp);
    } else {
      return std::nullopt;
    }
    // Continues behind the semicolon, so decoded output is not decoded again: "&amp;lt;" yields
    // "&lt;", not "<".
    i = semi + 1;
  }
  return out;
}

// Accepts surrounding white space and one leading plus: " +3 " gives 3. Empty text, a minus sign,
// other characters and numbers above 255 give no value, which keeps "no type" apart from type 0.
std::optional<uint8_t> parse_type(std::string_view value) {
  value = unicode_text::trim(value);
  if (!value.empty() && value[0] == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  unsigned n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + unsigned(c - '0');
    // Tested after each digit, so a long run of digits stops early and n cannot overflow.
    if (n > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(n);
}

// State the expat callbacks reach through the user data pointer. The two depth counters equal the
// number of matching entries on the stack, so change the stack only through push and pop.
struct Scan {
  std::string_view text;
  // Borrowed for offsets and for stopping; Parser owns and frees it.
  XML_Parser parser = nullptr;
  std::vector<Tag> stack;
  size_t default_depth = 0;  // open `AbletonDefaultPresetRef` elements
  size_t last_depth = 0;     // open `LastPresetRef` elements
  std::optional<LocatedRef> current;
  std::vector<LocatedRef> out;
  // Why a callback stopped the parse; stays null when the parser itself found the error.
  const char* refused = nullptr;

  void push(Tag tag) {
    stack.push_back(tag);
    if (tag == Tag::DefaultPreset) ++default_depth;
    if (tag == Tag::LastPreset) ++last_depth;
  }
  Tag pop() {
    Tag tag = stack.back();
    stack.pop_back();
    if (tag == Tag::DefaultPreset) --default_depth;
    if (tag == Tag::LastPreset) --last_depth;
    return tag;
  }

  // A self-closing direct child of the current reference: `Path`, `RelativePath` or `RelativePathType`.
  void child(const char* name, const char** atts, size_t tag_start, std::string_view raw_tag) {
    enum { Path, RelativePath, RelativePathType } which;
    if (std::strcmp(name, "Path") == 0) which = Path;
    else if (std::strcmp(name, "RelativePath") == 0) which = RelativePath;
    else if (std::strcmp(name, "RelativePathType") == 0) which = RelativePathType;
    else return;

    std::optional<ByteRange> range;
    // The leading space keeps an attribute whose name merely ends in Value from matching. The
    // needle is 8 bytes long: in a tag starting at byte 100 and reading <Path Value="a/b" />, it
    // is found at 5, the value starts at 13 and closes at 16, giving the range 113 to 116.
    size_t needle = raw_tag.find(" Value=\"");
    if (needle != std::string_view::npos) {
      size_t value_start = needle + 8;
      size_t close = raw_tag.find('"', value_start);
      if (close != std::string_view::npos) range = ByteRange{tag_start + value_start, tag_start + close};
    }
    std::string value;
    if (range) {
      // A value that cannot be decoded is stored as empty, but its range is kept.
      value = unescape(text.substr(range->start, range->end - range->start)).value_or(std::string());
    } else {
      // Reached when the tag is written differently, for example with single quotes. The parser's
      // decoded value is used and the range stays empty, so there is no position to rewrite. Names
      // and values alternate in the list, which ends with a null.
      for (const char** a = atts; a && a[0]; a += 2)
        if (std::strcmp(a[0], "Value") == 0) value = a[1];
    }
    LocatedRef& ref = *current;
    switch (which) {
      case Path:
        ref.raw.path = std::move(value);
        ref.path_value = range;
        break;
      case RelativePath:
        ref.raw.relative_path = std::move(value);
        ref.relative_path_value = range;
        break;
      case RelativePathType:
        ref.raw.relative_path_type = parse_type(value);
        ref.relative_path_type_value = range;
        break;
    }
  }

  static void XMLCALL on_start(void* data, const char* name, const char** atts) {
    auto* s = static_cast<Scan*>(data);
    // Checked before the push, so the stack never grows past the limit.
    if (s->stack.size() >= als::MAX_SET_NESTING) {
      s->refused = als::TOO_DEEP_TEXT;
      XML_StopParser(s->parser, XML_FALSE);
      return;
    }
    // Expat counts this offset over all input fed so far, not within the current slice, so it
    // indexes the full text directly.
    size_t start = static_cast<size_t>(XML_GetCurrentByteIndex(s->parser));
    size_t count = static_cast<size_t>(XML_GetCurrentByteCount(s->parser));
    std::string_view raw = s->text.substr(start, count);
    Tag tag = tag_of(name);
    bool self_closing = raw.size() >= 2 && raw.substr(raw.size() - 2) == "/>";
    if (self_closing) {
      // Only a direct child of the reference counts; an element of the same name nested deeper has
      // another parent on top of the stack and is ignored.
      if (s->current && !s->stack.empty() && s->stack.back() == Tag::FileRef) s->child(name, atts, start, raw);
    } else if (tag == Tag::FileRef) {
      // A FileRef written as a self-closing tag does not come here and so yields no reference.
      LocatedRef ref;
      ref.raw.in_default_preset = s->default_depth > 0;
      ref.raw.in_last_preset = s->last_depth > 0;
      s->current = std::move(ref);
    }
    // Self-closing elements are pushed too: the parser reports their end right away.
    s->push(tag);
  }

  static void XMLCALL on_end(void* data, const char*) {
    auto* s = static_cast<Scan*>(data);
    // The pop comes before the early return below, because self-closing elements were pushed as
    // well.
    Tag tag = s->pop();
    // The end of a self-closing element has no bytes of its own.
    if (XML_GetCurrentByteCount(s->parser) == 0) return;
    if (tag == Tag::FileRef && s->current) {
      // Known only now, when the children have been read. A Path that was read without a range
      // also counts as legacy.
      s->current->raw.legacy = !s->current->path_value.has_value();
      s->out.push_back(std::move(*s->current));
      // Moving the content out leaves the optional engaged, so it must be reset or later elements
      // would still see an open reference.
      s->current.reset();
    }
  }

  // Called when the declaration starts, so the parse ends before any entity declared in it could
  // be used.
  static void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* s = static_cast<Scan*>(data);
    s->refused = "document type declarations are not accepted in a set";
    XML_StopParser(s->parser, XML_FALSE);
  }
};

// Frees the parser on every way out of locate_file_refs; p is null when expat could not create it.
struct Parser {
  XML_Parser p;
  Parser() : p(XML_ParserCreate("UTF-8")) {}
  ~Parser() {
    if (p) XML_ParserFree(p);
  }
};

}  // namespace

std::expected<std::vector<LocatedRef>, std::string> locate_file_refs(std::string_view xml) {
  Parser parser;
  if (!parser.p) return std::unexpected(std::string("not a readable set: cannot start the XML reader"));
  Scan scan;
  scan.text = xml;
  scan.parser = parser.p;
  XML_SetUserData(parser.p, &scan);
  XML_SetElementHandler(parser.p, &Scan::on_start, &Scan::on_end);
  XML_SetStartDoctypeDeclHandler(parser.p, &Scan::on_doctype);

  if (const auto parsed = als::parse_in_slices(parser.p, xml); parsed.status != XML_STATUS_OK) {
    // The most specific reason wins: a callback's, then the slice reader's bound, then expat's own
    // error. After a stop from a callback, expat would only report that parsing was aborted.
    if (!scan.refused) scan.refused = parsed.bound_passed;
    if (scan.refused) return std::unexpected(fmt::format("not a readable set: {}", scan.refused));
    // Expat counts lines from 1 but columns from 0, hence the 1 added to the column.
    return std::unexpected(fmt::format("not a readable set: {} at line {}, column {}",
                                       XML_ErrorString(XML_GetErrorCode(parser.p)),
                                       XML_GetCurrentLineNumber(parser.p),
                                       XML_GetCurrentColumnNumber(parser.p) + 1));
  }
  return std::move(scan.out);
}

std::expected<std::vector<RawRef>, std::string> read_file_refs(std::string_view xml) {
  auto located = locate_file_refs(xml);
  if (!located) return std::unexpected(std::move(located.error()));
  std::vector<RawRef> refs;
  refs.reserve(located->size());
  for (auto& ref : *located) refs.push_back(std::move(ref.raw));
  return refs;
}

std::expected<std::vector<RawRef>, std::string> read_refs_from_file(const fs::path& set_path) {
  auto xml = als_presets::read_set_xml(utf8::path_text(set_path));
  if (!xml) return std::unexpected(std::move(xml.error()));
  return read_file_refs(*xml);
}

namespace {

// The error_code form returns false for a missing or unreachable path instead of throwing.
// Symbolic links are followed.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::optional<fs::path> resolve(const RawRef& ref, const fs::path& set_folder) {
  std::vector<fs::path> candidates;
  // Trimming only tests for blank text; the path is joined as written, spaces included. A relative
  // path with no type, or with a type other than 1 or 3, gives no candidate.
  if (!unicode_text::trim(ref.relative_path).empty() && ref.relative_path_type) {
    if (*ref.relative_path_type == 1) candidates.push_back(set_folder / ref.relative_path);
    else if (*ref.relative_path_type == 3) candidates.push_back(project_root_of(set_folder) / ref.relative_path);
  }
  // A path that is not absolute is left out, as it would be looked up from the working directory
  // of the process.
  if (!unicode_text::trim(ref.path).empty() && fs::path(ref.path).is_absolute()) candidates.emplace_back(ref.path);
  for (const auto& candidate : candidates) {
    // ".." is folded as text before the disk is asked: "../Samples/k.wav" for a set in /a/Project
    // is tested as /a/Samples/k.wav.
    fs::path normalized = normalize(candidate);
    if (is_file(normalized)) return normalized;
  }
  return std::nullopt;
}

fs::path project_root_of(const fs::path& folder) {
  fs::path dir = folder;
  for (;;) {
    std::error_code ec;
    if (fs::is_directory(dir / "Ableton Project Info", ec)) return dir;
    // Ends the climb at the root, or at the first component of a relative folder, where there is
    // no parent left to try.
    if (!dir.has_relative_path() || !dir.has_parent_path()) break;
    fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = parent;
  }
  return folder;
}

fs::path normalize(const fs::path& path) {
  const std::string& text = path.native();
  bool rooted = !text.empty() && text[0] == '/';
  // Views into the path's own text, valid because the result is joined before the function
  // returns.
  std::vector<std::string_view> kept;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A kept ".." cannot be cancelled by another. "/a/./b//../c" becomes "/a/c" and "../x/../y"
      // becomes "../y", while "a/.." becomes an empty path.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      // Nothing to climb out of (or only other ".."): the ".." stays, even right after the root.
    }
    kept.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out.append(kept[i]);
  }
  return fs::path(out);
}

// Neither folds case nor resolves "..", so paths that may differ that way need normalize first.
// The root alone gives an empty key.
std::string path_key(const fs::path& path) {
  std::string key = utf8::path_text(path);
  // Done before the trimming, so a trailing backslash is removed as well.
  std::replace(key.begin(), key.end(), '\\', '/');
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

std::vector<fs::path> top_level_sets(const fs::path& folder) {
  std::vector<fs::path> sets;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return sets;
  // An error while stepping ends the walk, and the sets found up to then are returned.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (set_listing::has_als_extension(path) && is_file(path)) sets.push_back(path);
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(sets.begin(), sets.end());
  return sets;
}

}  // namespace tavrin::organize_projects
