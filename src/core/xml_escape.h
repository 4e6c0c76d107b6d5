// Escaping text for use inside an XML element.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// One left-to-right pass over & < > " ' (as &amp; &lt; &gt; &quot; &apos;); every other
// byte is copied as it is, so an entity already in the text is escaped again.
inline std::string xmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tarnwick
