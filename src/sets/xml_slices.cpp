#include "sets/xml_slices.hpp"

#include <algorithm>

namespace tavrin::als {

XML_Status parse_in_slices(XML_Parser parser, std::string_view xml) {
  size_t offset = 0;
  XML_Status status;
  do {
    size_t n = std::min(XML_PARSE_SLICE, xml.size() - offset);
    bool last = offset + n == xml.size();
    status = XML_Parse(parser, xml.data() + offset, static_cast<int>(n), last);
    offset += n;
  } while (status == XML_STATUS_OK && offset < xml.size());
  return status;
}

}  // namespace tavrin::als
