/*
 * Parses JSON through a SAX handler that checks keys and depth before passing events on to
 * nlohmann's DOM builder, which fills the root that parse() returns. A false from the handler
 * stops the parse, and the reason kept in `error` becomes the result.
 */
#include "core/strict_json.hpp"

#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::strict_json {
namespace {

using json = nlohmann::json;

// Builds the document as the library's own DOM parser does, but stops at a repeated key or
// past the depth limit.
class StrictSax {
 public:
  explicit StrictSax(json& root) : dom_(root, false) {}
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    if (!enter()) return false;
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(std::string& k) {
    // Each open object has its own set, so {"a":{"a":1}} passes while {"a":1,"a":2} is refused.
    if (!keys_.back().insert(k).second) {
      error = "duplicate field `" + k + "`";
      return false;
    }
    return dom_.key(k);
  }
  bool end_object() {
    --depth_;
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error.empty()) error = ex.what();
    return false;
  }

  std::string error;

 private:
  bool enter() {
    // Objects and arrays share one count: the 256th open level passes, the 257th is refused before
    // the builder sees it.
    if (++depth_ <= MAX_DEPTH) return true;
    error = "nested deeper than 256 levels";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::vector<std::set<std::string>> keys_;
  std::size_t depth_ = 0;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse(std::string_view text) {
  json root;
  StrictSax sax(root);
  // The final true demands the end of input after the document, so trailing text is an error.
  bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
  if (!ok) return std::unexpected(sax.error.empty() ? std::string("malformed JSON") : sax.error);
  return root;
}

}  // namespace tavrin::strict_json
