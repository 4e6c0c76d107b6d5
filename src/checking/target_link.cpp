#include "checking/target_link.h"

#include <algorithm>
#include <map>

#include "core/text.h"
#include "core/url_reference.h"
#include "index/search.h"
#include "store/url.h"

namespace tarnwick {

namespace {

constexpr size_t anchorTextCharacters = 200;

// One <a> element with an href, as the page writes it.
struct Anchor {
  std::string Href;      // references decoded
  std::string Rel;       // references decoded; "" without a rel attribute
  std::string Text;      // its text, tags removed, references decoded, white space as written
  std::string ImageAlt;  // the alt text of the first image inside it
};

bool isASCIIAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// White space as the HTML tokeniser knows it.
bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// --- Tags

struct Tag {
  std::string Name;  // lower case
  bool End = false;
  std::map<std::string, std::string> Attributes;  // lower-case names; the first of a name wins
};

size_t skipSpace(std::string_view html, size_t at) {
  while (at < html.size() && isHTMLSpace(html[at])) ++at;
  return at;
}

// Reads attributes from `at` up to and including the tag's ">". Returns the position after it,
// or npos when the text ends first (HTML drops such a tag).
size_t readAttributes(std::string_view html, size_t at, Tag& tag) {
  for (;;) {
    while (at < html.size() && (isHTMLSpace(html[at]) || html[at] == '/')) ++at;
    if (at >= html.size()) return std::string_view::npos;
    if (html[at] == '>') return at + 1;
    size_t nameStart = at++;  // a name may start with "=", as HTML allows
    while (at < html.size() && !isHTMLSpace(html[at]) && html[at] != '/' && html[at] != '>' &&
           html[at] != '=')
      ++at;
    std::string name = toLowerASCII(html.substr(nameStart, at - nameStart));
    std::string_view value;
    at = skipSpace(html, at);
    if (at < html.size() && html[at] == '=') {
      at = skipSpace(html, at + 1);
      if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
        size_t close = html.find(html[at], at + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        value = html.substr(at + 1, close - at - 1);
        at = close + 1;
      } else {
        size_t valueStart = at;
        while (at < html.size() && !isHTMLSpace(html[at]) && html[at] != '>') ++at;
        value = html.substr(valueStart, at - valueStart);
      }
    }
    tag.Attributes.try_emplace(std::move(name),
                               decodeHTMLReferences(value, HTMLContext::Attribute));
  }
}

// Reads the tag that starts at html[at] == '<' followed by a letter, or by "/" and a letter.
size_t readTag(std::string_view html, size_t at, Tag& tag) {
  tag.End = html[at + 1] == '/';
  size_t nameStart = at + (tag.End ? 2 : 1);
  size_t nameEnd = nameStart;
  while (nameEnd < html.size() && !isHTMLSpace(html[nameEnd]) && html[nameEnd] != '/' &&
         html[nameEnd] != '>')
    ++nameEnd;
  tag.Name = toLowerASCII(html.substr(nameStart, nameEnd - nameStart));
  return readAttributes(html, nameEnd, tag);
}

// Elements whose content is text to HTML, never markup: an anchor written inside one of them
// is no link.
bool holdsRawText(const std::string& name) {
  static constexpr std::string_view names[] = {"script", "style",  "textarea", "title",
                                               "xmp",    "iframe", "noembed",  "noframes"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
  return text.size() >= lowerPrefix.size() &&
         toLowerASCII(text.substr(0, lowerPrefix.size())) == lowerPrefix;
}

// The position after the end tag that closes the raw-text element `name`, or the end of the
// text when it is never closed.
size_t skipRawText(std::string_view html, size_t at, const std::string& name) {
  std::string closing = "</" + name;
  for (size_t found = html.find("</", at); found != std::string_view::npos;
       found = html.find("</", found + 2)) {
    if (!startsWithIgnoringCase(html.substr(found), closing)) continue;
    size_t after = found + closing.size();
    if (after < html.size() && !isHTMLSpace(html[after]) && html[after] != '/' &&
        html[after] != '>')
      continue;
    Tag ignored;
    size_t end = readAttributes(html, after, ignored);
    return end == std::string_view::npos ? html.size() : end;
  }
  return html.size();
}

// Where markup that is not a tag ends: a comment, a doctype or another "<!" or "<?" form.
size_t skipNonTag(std::string_view html, size_t at) {
  if (html.substr(at, 4) == "<!--") {
    // "<!-->" and "<!--->" are whole (empty) comments too.
    size_t close = html.find("-->", at + 2);
    return close == std::string_view::npos ? html.size() : close + 3;
  }
  size_t close = html.find('>', at);
  return close == std::string_view::npos ? html.size() : close + 1;
}

// --- Matching the target

struct SiteAddress {
  std::string Host;  // lower case, without a leading "www."
  std::string Path;  // decoded, without one trailing "/"
};

std::string comparableHost(std::string_view authority) {
  std::string host = toLowerASCII(hostOfAuthority(authority));
  if (host.rfind("www.", 0) == 0) host.erase(0, 4);
  return host;
}

std::string comparablePath(const std::string& path) {
  std::string decoded = percentDecode(path).value_or(path);
  if (!decoded.empty() && decoded.back() == '/') decoded.pop_back();
  return decoded;
}

std::optional<SiteAddress> targetAddress(const std::string& targetURL) {
  URLParts target = splitURL(normalizeInputURL(targetURL));
  SiteAddress address{comparableHost(target.authority), comparablePath(target.path)};
  if (!target.hasAuthority || address.Host.empty()) return std::nullopt;
  return address;
}

// As a browser reads an href: without control characters and spaces at either end, and without
// tabs and line breaks anywhere.
std::string cleanHref(std::string_view href) {
  size_t begin = 0, end = href.size();
  while (begin < end && static_cast<unsigned char>(href[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(href[end - 1]) <= 0x20) --end;
  std::string out;
  for (char c : href.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

bool matchesAddress(std::string_view href, const URLParts& page, const SiteAddress& target) {
  URLParts link = resolveReference(page, splitURL(cleanHref(href)));
  if (link.scheme != "http" && link.scheme != "https") return false;
  if (!link.hasAuthority || comparableHost(link.authority) != target.Host) return false;
  return target.Path.empty() || comparablePath(link.path) == target.Path;
}

std::vector<std::string> relTokens(std::string_view rel) {
  std::vector<std::string> tokens;
  size_t at = 0;
  while (at < rel.size()) {
    at = skipSpace(rel, at);
    size_t end = at;
    while (end < rel.size() && !isHTMLSpace(rel[end])) ++end;
    if (end > at) {
      std::string token = toLowerASCII(rel.substr(at, end - at));
      if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.push_back(token);
    }
    at = end;
  }
  return tokens;
}

bool isFollowed(const std::vector<std::string>& rel) {
  return std::none_of(rel.begin(), rel.end(), [](const std::string& token) {
    return token == "nofollow" || token == "ugc" || token == "sponsored";
  });
}

std::string shownText(std::string_view text) {
  return trimSpace(firstCharacters(collapseSpace(text), anchorTextCharacters));
}

// Every <a> element with an href attribute in `html`, in page order. An anchor ends at "</a>",
// at the next "<a" or at the end of the text.
std::vector<Anchor> findAnchors(std::string_view html) {
  std::vector<Anchor> anchors;
  // The anchor whose content is being read; only a new anchor is ever added while one is open,
  // and that ends it first.
  Anchor* open = nullptr;
  bool sawImage = false;  // the open anchor already holds an image
  size_t at = 0;
  while (at < html.size()) {
    size_t lt = html.find('<', at);
    if (open) {
      size_t textEnd = lt == std::string_view::npos ? html.size() : lt;
      open->Text += decodeHTMLReferences(html.substr(at, textEnd - at));
    }
    if (lt == std::string_view::npos) break;
    char next = lt + 1 < html.size() ? html[lt + 1] : '\0';
    bool endTag = next == '/' && lt + 2 < html.size() && isASCIIAlpha(html[lt + 2]);
    if (!isASCIIAlpha(next) && !endTag) {
      if (next == '!' || next == '?' || next == '/') {
        at = skipNonTag(html, lt);
      } else {
        if (open) open->Text += '<';  // a "<" that starts no tag is text
        at = lt + 1;
      }
      continue;
    }
    Tag tag;
    size_t after = readTag(html, lt, tag);
    if (after == std::string_view::npos) break;
    at = after;
    if (tag.End) {
      if (tag.Name == "a") open = nullptr;
      continue;
    }
    if (tag.Name == "a") {
      // An anchor never holds another: a new one ends the one before it.
      open = nullptr;
      auto href = tag.Attributes.find("href");
      if (href == tag.Attributes.end()) continue;
      auto rel = tag.Attributes.find("rel");
      anchors.push_back({href->second, rel == tag.Attributes.end() ? "" : rel->second, "", ""});
      open = &anchors.back();
      sawImage = false;
    } else if (tag.Name == "img" && open && !sawImage) {
      sawImage = true;
      auto alt = tag.Attributes.find("alt");
      if (alt != tag.Attributes.end()) open->ImageAlt = alt->second;
    } else if (holdsRawText(tag.Name)) {
      at = skipRawText(html, at, tag.Name);
    }
  }
  return anchors;
}

}  // namespace

bool pointsAtTarget(std::string_view href, const std::string& pageURL,
                    const std::string& targetURL) {
  std::optional<SiteAddress> target = targetAddress(targetURL);
  return target && matchesAddress(href, splitURL(pageURL), *target);
}

std::optional<TargetLink> findTargetLink(std::string_view html, const std::string& pageURL,
                                         const std::string& targetURL) {
  std::optional<SiteAddress> target = targetAddress(targetURL);
  if (!target) return std::nullopt;
  URLParts page = splitURL(pageURL);
  TargetLink found;
  const Anchor* chosen = nullptr;
  bool chosenFollowed = false;
  std::vector<Anchor> anchors = findAnchors(html);
  for (const Anchor& anchor : anchors) {
    if (!matchesAddress(anchor.Href, page, *target)) continue;
    ++found.Count;
    bool followed = isFollowed(relTokens(anchor.Rel));
    if (!chosen || (followed && !chosenFollowed)) {
      chosen = &anchor;
      chosenFollowed = followed;
    }
  }
  if (!chosen) return found;
  found.Found = true;
  found.Href = chosen->Href;
  found.Rel = relTokens(chosen->Rel);
  found.AnchorText = shownText(chosen->Text);
  if (found.AnchorText.empty()) found.AnchorText = shownText(chosen->ImageAlt);
  return found;
}

}  // namespace tarnwick
