#include "checking/target_link.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/text.h"
#include "core/url_reference.h"
#include "index/search.h"
#include "store/url.h"

namespace tarnwick {

namespace {

constexpr size_t anchorTextCharacters = 200;
constexpr size_t npos = std::string_view::npos;

// How far below the newest open element a search for an open element looks. Pages nest a few
// dozen elements deep; the bound keeps a hostile page of nested tags linear, at the price of
// not reaching an element opened more than this many elements further out.
constexpr size_t deepestLookup = 512;

// How many closed formatting elements are opened again at once, at most (the newest ones).
// Pages have a handful; a hostile page that closes and reopens hundreds before every letter
// would otherwise cost that many steps per letter.
constexpr size_t mostReopened = 64;

bool isASCIIAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// White space as the HTML tokeniser knows it.
bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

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
    if (at >= html.size()) return npos;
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
        if (close == npos) return npos;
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

// Whether `name` (lower case) starts at html[at] and ends there as a tag name ends.
bool isTagNameAt(std::string_view html, size_t at, std::string_view name) {
  if (!startsWithIgnoringCase(html.substr(std::min(at, html.size())), name)) return false;
  size_t after = at + name.size();
  return after < html.size() &&
         (isHTMLSpace(html[after]) || html[after] == '/' || html[after] == '>');
}

// The position after the end tag of `name` whose "</" stands at `at`, or the end of the text
// when the tag is cut off.
size_t skipEndTag(std::string_view html, size_t at, std::string_view name) {
  Tag ignored;
  size_t end = readAttributes(html, at + 2 + name.size(), ignored);
  return end == npos ? html.size() : end;
}

// The position after the end tag that closes the raw-text element `name`, or the end of the
// text when it is never closed.
size_t skipRawText(std::string_view html, size_t at, const std::string& name) {
  for (size_t found = html.find("</", at); found != npos; found = html.find("</", found + 2)) {
    if (isTagNameAt(html, found + 2, name)) return skipEndTag(html, found, name);
  }
  return html.size();
}

// The position after the "</script>" that ends a script, or the end of the text. A script's
// text has states of its own: "<!--" opens an escaped part, inside which "<script" opens a
// doubly escaped part that the next "</script" only closes again; "-->" ends either part. Only
// a "</script" outside a doubly escaped part ends the script, so old pages that write a script
// tag from inside a commented-out script keep the rest of their script as script.
size_t skipScriptData(std::string_view html, size_t at) {
  enum class Part { Plain, Escaped, DoublyEscaped };
  Part part = Part::Plain;
  int dashes = 0;  // dashes just read inside an escaped part; "-->" needs two
  while (at < html.size()) {
    char c = html[at];
    if (c == '-') {
      if (part != Part::Plain) ++dashes;
      ++at;
      continue;
    }
    if (c == '>' && dashes >= 2) part = Part::Plain;
    dashes = 0;
    if (c != '<') {
      ++at;
      continue;
    }
    if (part == Part::Plain && html.compare(at, 4, "<!--") == 0) {
      part = Part::Escaped;
      dashes = 2;  // "<!-->" already ends the escaped part
      at += 4;
      continue;
    }
    bool endTag = at + 1 < html.size() && html[at + 1] == '/';
    size_t name = at + (endTag ? 2 : 1);
    if (!isTagNameAt(html, name, "script")) {
      ++at;
      continue;
    }
    if (endTag && part != Part::DoublyEscaped) return skipEndTag(html, at, "script");
    if (endTag) {
      part = Part::Escaped;
    } else if (part == Part::Escaped) {
      part = Part::DoublyEscaped;
    }
    at = name + 7;  // the character after the name is read as text, whatever it is
  }
  return html.size();
}

// The position after a comment that starts at `at` with "<!--", or the end of the text. It
// ends at "-->" or "--!>"; "<!-->" and "<!--->" are whole (empty) comments.
size_t skipComment(std::string_view html, size_t at) {
  size_t body = at + 4;
  if (html.compare(body, 1, ">") == 0) return body + 1;
  if (html.compare(body, 2, "->") == 0) return body + 2;
  size_t arrow = html.find("-->", body);
  size_t bang = html.find("--!>", body);
  if (bang != npos && (arrow == npos || bang < arrow)) return bang + 4;
  return arrow == npos ? html.size() : arrow + 3;
}

// Where markup that is not a tag ends: a comment, a doctype or another "<!", "<?" or "</" form.
size_t skipNonTag(std::string_view html, size_t at) {
  if (html.compare(at, 4, "<!--") == 0) return skipComment(html, at);
  size_t close = html.find('>', at);
  return close == npos ? html.size() : close + 1;
}

// --- What the tree makes of an element
//
// The page is never built into a tree, but where an anchor's text ends is the tree's decision:
// an anchor whose "</a>" is missing ends where the tree closes it (its table cell, its list
// item, the block around it, the next anchor). So the reader keeps the tree's stack of open
// elements, names only, and applies the tree builder's rules for which tags close which
// elements. Text is never moved between elements, so text the tree would foster out of a table
// stays where the page wrote it.

// Sets an element belongs to, as the HTML tree builder defines them.
enum Kind : unsigned {
  Special = 1u << 0,          // the end tag of an ordinary element does not reach past it
  Formatting = 1u << 1,       // closed by the adoption steps: a, b, i, font and the like
  ScopeEdge = 1u << 2,        // bounds "in scope"
  ButtonScopeEdge = 1u << 3,  // bounds "in button scope" as well
  ListScopeEdge = 1u << 4,    // bounds "in list item scope" as well
  TableScopeEdge = 1u << 5,   // bounds "in table scope"
  Marker = 1u << 6,           // hides the formatting elements opened before it
  TablePart = 1u << 7,        // decides how the tags of a table are read inside it
  Heading = 1u << 8,
  ImpliedEnd = 1u << 9,  // closed by "generate implied end tags"
};

enum class StartRule {
  Open,            // opens the element
  Ignore,          // the tree drops the tag (html, body, head, ...)
  Void,            // never holds content
  Image,           // void; its alt text counts for the anchors around it
  Block,           // ends an open paragraph, then opens
  Rule,            // hr: ends an open paragraph; void
  Heading,         // ends an open paragraph and a heading it stands right in
  ListItem,        // li: ends the list item it is in, and an open paragraph
  DefinitionItem,  // dd, dt: the same for definition items
  Button,
  Formatting,  // b, i, font and the like
  Anchor,
  Nobr,
  Form,
  TablePart,     // table, caption, colgroup, col, tbody, thead, tfoot, tr, td, th
  RawText,       // text up to its end tag: style, textarea, title, iframe, ...
  RawTextBlock,  // xmp: ends an open paragraph, then raw text
  ScriptData,
  PlainText,  // the rest of the page is its text
};

enum class EndRule {
  Ordinary,    // closes the same-named element unless a special element stands in between
  Ignore,      // body, html, br, void elements
  Block,       // closes the element when in scope
  Paragraph,   // p, in button scope
  ListItem,    // li, in list item scope
  Heading,     // any of h1-h6, in scope
  Formatting,  // the adoption steps
  Form,
  Template,  // closes the template, whatever was opened inside it
  TablePart,
};

struct ElementRules {
  unsigned Kinds = 0;
  StartRule Start = StartRule::Open;
  EndRule End = EndRule::Ordinary;
  bool Reopens = false;  // its start tag first opens again the formatting elements closed early
};

const ElementRules& rulesFor(std::string_view name) {
  using S = StartRule;
  using E = EndRule;
  static const std::unordered_map<std::string_view, ElementRules> rules = [] {
    std::unordered_map<std::string_view, ElementRules> table;
    auto add = [&table](std::initializer_list<std::string_view> names, ElementRules rule) {
      for (std::string_view each : names) table[each] = rule;
    };
    add({"address", "article", "aside",    "blockquote", "center",  "details", "dialog", "dir",
         "div",     "dl",      "fieldset", "figcaption", "figure",  "footer",  "header", "hgroup",
         "main",    "menu",    "nav",      "search",     "section", "summary", "pre",    "listing"},
        {Special, S::Block, E::Block});
    add({"ol", "ul"}, {Special | ListScopeEdge, S::Block, E::Block});
    add({"p"}, {Special | ImpliedEnd, S::Block, E::Paragraph});
    add({"h1", "h2", "h3", "h4", "h5", "h6"}, {Special | Heading, S::Heading, E::Heading});
    add({"li"}, {Special | ImpliedEnd, S::ListItem, E::ListItem});
    add({"dd", "dt"}, {Special | ImpliedEnd, S::DefinitionItem, E::Block});
    add({"button"}, {Special | ButtonScopeEdge, S::Button, E::Block, true});
    add({"applet", "marquee", "object"}, {Special | ScopeEdge | Marker, S::Open, E::Block, true});
    add({"form"}, {Special, S::Form, E::Form});
    add({"html", "body", "head", "frameset", "frame"}, {Special, S::Ignore, E::Ignore});
    add({"area", "br", "embed", "input", "keygen", "wbr"}, {Special, S::Void, E::Ignore, true});
    add({"base", "basefont", "bgsound", "link", "meta", "param", "source", "track"},
        {Special, S::Void, E::Ignore});
    add({"img", "image"}, {Special, S::Image, E::Ignore, true});
    add({"hr"}, {Special, S::Rule, E::Ignore});
    add({"style", "textarea", "title", "iframe", "noembed", "noframes"},
        {Special, S::RawText, E::Ordinary});
    add({"xmp"}, {Special, S::RawTextBlock, E::Ordinary, true});
    add({"script"}, {Special, S::ScriptData, E::Ordinary});
    add({"plaintext"}, {Special, S::PlainText, E::Ordinary});
    add({"noscript", "select"}, {Special, S::Open, E::Ordinary, true});
    add({"template"},
        {Special | ScopeEdge | TableScopeEdge | Marker | TablePart, S::Open, E::Template});
    add({"table"}, {Special | ScopeEdge | TableScopeEdge | TablePart, S::TablePart, E::TablePart});
    add({"caption", "td", "th"},
        {Special | ScopeEdge | Marker | TablePart, S::TablePart, E::TablePart});
    add({"colgroup", "tbody", "thead", "tfoot", "tr"},
        {Special | TablePart, S::TablePart, E::TablePart});
    add({"col"}, {Special, S::TablePart, E::TablePart});
    add({"a"}, {Formatting, S::Anchor, E::Formatting});
    add({"b", "big", "code", "em", "font", "i", "s", "small", "strike", "strong", "tt", "u"},
        {Formatting, S::Formatting, E::Formatting, true});
    add({"nobr"}, {Formatting, S::Nobr, E::Formatting, true});
    add({"optgroup", "option"}, {ImpliedEnd, S::Open, E::Ordinary, true});
    add({"rb", "rp", "rt", "rtc"}, {ImpliedEnd, S::Open, E::Ordinary});
    return table;
  }();
  static const ElementRules ordinary{0, S::Open, E::Ordinary, true};
  auto found = rules.find(name);
  return found == rules.end() ? ordinary : found->second;
}

// --- The open elements

// One <a> element with an href, as the page writes it.
struct Anchor {
  std::string Href;  // references decoded
  std::string Rel;   // references decoded; "" without a rel attribute
  // What it holds: Reading::Text[TextBegin, TextEnd) (tags removed, references decoded, white
  // space as written) and Reading::ImageAlts[ImagesBegin, ImagesEnd). npos ends while open.
  size_t TextBegin = 0, TextEnd = npos;
  size_t ImagesBegin = 0, ImagesEnd = npos;
};

constexpr size_t noAnchor = npos;

struct OpenElement {
  std::string Name;
  unsigned Kinds = 0;
  size_t Id = 0;             // the element's number in the page, for Reading::OnStack
  size_t Anchor = noAnchor;  // the index of the anchor this element is, in Reading::Anchors
  size_t TextAt = 0;         // the size of Reading::Text and of Reading::ImageAlts when it opened
  size_t ImagesAt = 0;
};

// An entry of the tree's list of active formatting elements: the formatting elements opened
// since the last marker (a table cell, an object), also those a block's end tag has closed.
// Before more text the tree opens copies of the closed ones again, so a <font> left open across
// paragraphs keeps applying, and an anchor opened after that stands inside the copy.
struct FormattingEntry {
  size_t Element = npos;  // the element's id; npos for a marker
  std::string Name;
  unsigned Kinds = 0;
  std::map<std::string, std::string> Attributes;
  size_t Signature = 0;  // a hash of name and attributes, to tell unequal entries apart quickly
};

struct Reading {
  std::vector<OpenElement> Open;  // newest last; html and body are implied below the first
  std::vector<bool> OnStack;      // by element id
  std::vector<FormattingEntry> Formatting;
  std::vector<Anchor> Anchors;
  // Text and images read while an anchor was open, shared by all anchors: each holds a range.
  std::string Text;
  std::vector<std::string> ImageAlts;
  size_t OpenAnchors = 0;
  bool FormPointer = false;  // the tree allows one form open at a time
  bool Quirks = false;       // the page is read in the tree's quirks mode
};

// Ends what the anchor `element` is (if it is one) at the given text and image positions.
void endAnchor(Reading& reading, OpenElement& element, size_t textEnd, size_t imagesEnd) {
  if (element.Anchor == noAnchor) return;
  Anchor& anchor = reading.Anchors[element.Anchor];
  anchor.TextEnd = std::max(textEnd, anchor.TextBegin);
  anchor.ImagesEnd = std::max(imagesEnd, anchor.ImagesBegin);
  element.Anchor = noAnchor;
  --reading.OpenAnchors;
}

void endAnchorHere(Reading& reading, OpenElement& element) {
  endAnchor(reading, element, reading.Text.size(), reading.ImageAlts.size());
}

void clearFormattingToMarker(Reading& reading) {
  while (!reading.Formatting.empty()) {
    bool marker = reading.Formatting.back().Element == npos;
    reading.Formatting.pop_back();
    if (marker) return;
  }
}

// Takes `element` off the stack; an anchor it is ends here.
void release(Reading& reading, OpenElement& element) {
  endAnchorHere(reading, element);
  reading.OnStack[element.Id] = false;
}

// An anchor the tree took off its stack while elements opened inside it stay open (a table
// inside it): no tag reaches it any more, but what those elements hold is still inside it, so
// it ends once they have closed.
bool isDetached(const OpenElement& element) { return element.Name.empty(); }

void detach(Reading& reading, OpenElement& element) {
  element.Name.clear();
  element.Kinds = 0;
  reading.OnStack[element.Id] = false;
}

void closeDetachedOnTop(Reading& reading) {
  while (!reading.Open.empty() && isDetached(reading.Open.back())) {
    release(reading, reading.Open.back());
    reading.Open.pop_back();
  }
}

// Closes every element from index `at` on.
void closeFrom(Reading& reading, size_t at) {
  while (reading.Open.size() > at) {
    release(reading, reading.Open.back());
    reading.Open.pop_back();
  }
  closeDetachedOnTop(reading);
}

void removeAt(Reading& reading, size_t at) {
  release(reading, reading.Open[at]);
  reading.Open.erase(reading.Open.begin() + static_cast<std::ptrdiff_t>(at));
  closeDetachedOnTop(reading);
}

OpenElement& open(Reading& reading, std::string name, unsigned kinds) {
  size_t id = reading.OnStack.size();
  reading.OnStack.push_back(true);
  if (kinds & Marker) reading.Formatting.push_back({});
  reading.Open.push_back(
      {std::move(name), kinds, id, noAnchor, reading.Text.size(), reading.ImageAlts.size()});
  return reading.Open.back();
}

OpenElement& open(Reading& reading, std::string name) {
  unsigned kinds = rulesFor(name).Kinds;
  return open(reading, std::move(name), kinds);
}

// The newest open element that `matches`, looking no further than an element that `stops`
// the search (checked after `matches`) and no deeper than deepestLookup; npos when none.
template <typename Matches, typename Stops>
size_t findOpen(const Reading& reading, Matches matches, Stops stops) {
  const std::vector<OpenElement>& open = reading.Open;
  size_t lowest = open.size() > deepestLookup ? open.size() - deepestLookup : 0;
  for (size_t i = open.size(); i-- > lowest;) {
    if (matches(open[i])) return i;
    if (stops(open[i])) return npos;
  }
  return npos;
}

auto named(std::string_view name) {
  return [name](const OpenElement& element) { return element.Name == name; };
}

auto ofKind(unsigned kinds) {
  return [kinds](const OpenElement& element) { return (element.Kinds & kinds) != 0; };
}

bool never(const OpenElement&) { return false; }

// The element named `name` in the scope the `edges` bound; npos when it is not in that scope.
size_t findInScope(const Reading& reading, std::string_view name, unsigned edges) {
  return findOpen(reading, named(name), ofKind(edges));
}

void closeInScope(Reading& reading, std::string_view name, unsigned edges) {
  size_t at = findInScope(reading, name, edges);
  if (at != npos) closeFrom(reading, at);
}

// Closes a cell, a caption, an object (applet, marquee) or a template the way its own end tag
// does, which also clears the newest marker. When such an element is closed in other ways (a
// table end tag closing an object left open inside it), the tree leaves its marker in place.
void closeMarking(Reading& reading, size_t at) {
  closeFrom(reading, at);
  clearFormattingToMarker(reading);
}

void closeParagraph(Reading& reading) { closeInScope(reading, "p", ScopeEdge | ButtonScopeEdge); }

void generateImpliedEndTags(Reading& reading) {
  while (!reading.Open.empty() && (reading.Open.back().Kinds & ImpliedEnd)) {
    closeFrom(reading, reading.Open.size() - 1);
  }
}

// A new li ends the list item it stands in, and a new dd or dt the definition item, unless a
// special element other than address, div or p stands in between (a nested list).
void closeListItem(Reading& reading, bool definition) {
  auto isItem = [definition](const OpenElement& element) {
    return definition ? element.Name == "dd" || element.Name == "dt" : element.Name == "li";
  };
  auto stops = [](const OpenElement& element) {
    return (element.Kinds & Special) && element.Name != "address" && element.Name != "div" &&
           element.Name != "p";
  };
  size_t at = findOpen(reading, isItem, stops);
  if (at != npos) closeFrom(reading, at);
}

// An end tag of an ordinary element closes the newest open element of its name, with every
// element opened inside it, unless a special element stands in between.
void closeOrdinary(Reading& reading, std::string_view name) {
  size_t at = findOpen(reading, named(name), ofKind(Special));
  if (at != npos) closeFrom(reading, at);
}

// --- Formatting elements

bool isOpenEntry(const Reading& reading, const FormattingEntry& entry) {
  return entry.Element == npos || reading.OnStack[entry.Element];
}

// Adds a formatting element to the list. Of equal ones (same name and attributes) since the
// last marker the tree keeps three: a fourth pushes out the earliest.
void addFormatting(Reading& reading, const OpenElement& element,
                   std::map<std::string, std::string> attributes) {
  std::string signedText = element.Name;
  for (const auto& [name, value] : attributes) {
    signedText.append(1, '\0').append(name).append(1, '\0').append(value);
  }
  size_t signature = std::hash<std::string>{}(signedText);
  std::vector<FormattingEntry>& list = reading.Formatting;
  size_t lowest = list.size() > deepestLookup ? list.size() - deepestLookup : 0;
  size_t equal = 0, earliest = npos;
  for (size_t i = list.size(); i-- > lowest && list[i].Element != npos;) {
    if (list[i].Signature == signature && list[i].Name == element.Name &&
        list[i].Attributes == attributes) {
      ++equal;
      earliest = i;
    }
  }
  if (equal >= 3) list.erase(list.begin() + static_cast<std::ptrdiff_t>(earliest));
  list.push_back({element.Id, element.Name, element.Kinds, std::move(attributes), signature});
}

// Opens copies of the formatting elements that were closed but are still in the list, as the
// tree does before text and most start tags.
void reopenFormatting(Reading& reading) {
  std::vector<FormattingEntry>& list = reading.Formatting;
  if (list.empty() || isOpenEntry(reading, list.back())) return;
  size_t lowest = list.size() > mostReopened ? list.size() - mostReopened : 0;
  size_t first = list.size() - 1;
  while (first > lowest && !isOpenEntry(reading, list[first - 1])) --first;
  for (size_t i = first; i < list.size(); ++i) {
    list[i].Element = open(reading, list[i].Name, list[i].Kinds).Id;
  }
}

// The list entry of the newest formatting element named `name` since the last marker.
size_t findFormatting(const Reading& reading, std::string_view name) {
  const std::vector<FormattingEntry>& list = reading.Formatting;
  size_t lowest = list.size() > deepestLookup ? list.size() - deepestLookup : 0;
  for (size_t i = list.size(); i-- > lowest && list[i].Element != npos;) {
    if (list[i].Name == name) return i;
  }
  return npos;
}

// --- The adoption steps
//
// A closing formatting tag (or a new <a>) runs the tree's adoption steps. What matters for
// anchors: every element opened after the formatting element is closed with it, and when a
// special element (a block) was opened inside and is still open, the tree moves that block and
// everything after it out of the elements being closed, into copies of them; the copies are
// new elements and no part of the anchor that was written. Formatting elements opened inside
// an anchor close inside it and never end it.

// Runs the adoption steps for the formatting element at `at`.
void adopt(Reading& reading, size_t at) {
  std::vector<OpenElement>& open = reading.Open;
  // The tree moves content out past at most eight special elements; what lies past the eighth
  // stays open as it is.
  size_t untouched = open.size();
  size_t lastSpecial = at;
  int specials = 0;
  for (size_t i = at + 1; i < open.size(); ++i) {
    if (!(open[i].Kinds & Special)) continue;
    lastSpecial = i;
    if (++specials == 8) {
      untouched = i;
      break;
    }
  }
  // Each anchor among the closed elements ends, without the first special element opened
  // inside it (and all after it).
  size_t firstSpecialAfter = untouched < open.size() ? untouched : npos;
  for (size_t i = untouched; i-- > at;) {
    if (firstSpecialAfter == npos) {
      endAnchorHere(reading, open[i]);
    } else {
      endAnchor(reading, open[i], open[firstSpecialAfter].TextAt, open[firstSpecialAfter].ImagesAt);
    }
    if (open[i].Kinds & Special) firstSpecialAfter = i;
  }
  // Left open: the special elements, copies of the formatting elements that stood before one of
  // them, and what lies past the eighth special element. The formatting elements after the
  // last special one close but stay in the list, to be opened again.
  release(reading, open[at]);
  size_t kept = at;
  for (size_t i = at + 1; i < open.size(); ++i) {
    bool keep = i >= untouched || (open[i].Kinds & Special) ||
                ((open[i].Kinds & Formatting) && i < lastSpecial);
    if (!keep) {
      release(reading, open[i]);
      continue;
    }
    if (kept != i) open[kept] = std::move(open[i]);
    ++kept;
  }
  open.resize(kept);
  closeDetachedOnTop(reading);
}

enum class Adoption { NotOpen, OutOfScope, Done };
enum class WhenOutOfScope { Stay, Detach };

// The adoption steps for a formatting element named `name`: the newest one opened since the
// last marker, when it is in scope. A new <a> takes an anchor that is out of scope (a table
// opened inside it) off the stack all the same.
Adoption closeFormatting(Reading& reading, std::string_view name, WhenOutOfScope outOfScope) {
  size_t entry = findFormatting(reading, name);
  if (entry == npos) return Adoption::NotOpen;
  size_t id = reading.Formatting[entry].Element;
  auto eraseEntry = [&reading, entry] {
    reading.Formatting.erase(reading.Formatting.begin() + static_cast<std::ptrdiff_t>(entry));
  };
  if (!reading.OnStack[id]) {
    eraseEntry();
    return Adoption::Done;
  }
  size_t at = findOpen(
      reading, [id](const OpenElement& element) { return element.Id == id; }, never);
  if (at == npos) return Adoption::OutOfScope;  // beyond reach
  for (size_t i = at + 1; i < reading.Open.size(); ++i) {
    if (!(reading.Open[i].Kinds & ScopeEdge)) continue;
    if (outOfScope == WhenOutOfScope::Detach) {
      eraseEntry();
      detach(reading, reading.Open[at]);
    }
    return Adoption::OutOfScope;
  }
  eraseEntry();
  adopt(reading, at);
  return Adoption::Done;
}

void openFormatting(Reading& reading, Tag& tag) {
  OpenElement& element = open(reading, tag.Name);
  addFormatting(reading, element, std::move(tag.Attributes));
}

void openAnchor(Reading& reading, Tag& tag) {
  // An anchor never holds another: a new one ends the one before it, wherever it stands,
  // unless it is out of reach inside a table cell or an object.
  closeFormatting(reading, "a", WhenOutOfScope::Detach);
  reopenFormatting(reading);
  auto href = tag.Attributes.find("href");
  if (href != tag.Attributes.end()) {
    auto rel = tag.Attributes.find("rel");
    reading.Anchors.push_back({href->second, rel == tag.Attributes.end() ? "" : rel->second,
                               reading.Text.size(), npos, reading.ImageAlts.size(), npos});
  }
  OpenElement& element = open(reading, "a");
  if (href != tag.Attributes.end()) {
    element.Anchor = reading.Anchors.size() - 1;
    ++reading.OpenAnchors;
  }
  addFormatting(reading, element, std::move(tag.Attributes));
}

// --- Tables
//
// Table tags mean something only inside a table; the innermost table part that is open
// decides how they are read (the tree's insertion mode).

enum class TableMode { None, Table, ColumnGroup, Section, Row, Cell, Caption };

struct TablePlace {
  TableMode Mode = TableMode::None;
  size_t At = npos;  // the innermost open table part
};

TablePlace tablePlace(const Reading& reading) {
  size_t at = findOpen(reading, ofKind(TablePart), never);
  if (at == npos) return {};
  const std::string& name = reading.Open[at].Name;
  TableMode mode = TableMode::None;  // template
  if (name == "table") mode = TableMode::Table;
  if (name == "colgroup") mode = TableMode::ColumnGroup;
  if (name == "tbody" || name == "thead" || name == "tfoot") mode = TableMode::Section;
  if (name == "tr") mode = TableMode::Row;
  if (name == "td" || name == "th") mode = TableMode::Cell;
  if (name == "caption") mode = TableMode::Caption;
  return {mode, at};
}

bool isCell(std::string_view name) { return name == "td" || name == "th"; }

bool isSection(std::string_view name) {
  return name == "tbody" || name == "thead" || name == "tfoot";
}

// A column group holds only columns and white space: anything else closes it first.
void leaveColumnGroup(Reading& reading) {
  if (!reading.Open.empty() && reading.Open.back().Name == "colgroup") {
    closeFrom(reading, reading.Open.size() - 1);
  }
}

// Whether the tree reads tags there as in a table outside its cells.
bool isOutsideCells(TableMode mode) {
  return mode == TableMode::Table || mode == TableMode::Section || mode == TableMode::Row ||
         mode == TableMode::ColumnGroup;
}

void openTable(Reading& reading) {
  // Pages without a doctype keep the old way, where a table may stand inside a paragraph.
  if (!reading.Quirks) closeParagraph(reading);
  open(reading, "table");
}

// A start tag of a table part. As in the tree, a tag that needs open parts closed first (a new
// cell closes the open cell, a new row the open cell and row) closes one and is read again.
void readTableStart(Reading& reading, const std::string& name) {
  for (int round = 0; round < 8; ++round) {
    TablePlace place = tablePlace(reading);
    switch (place.Mode) {
      case TableMode::None:
        if (name == "table") openTable(reading);
        return;  // the other parts mean nothing outside a table
      case TableMode::Cell:
      case TableMode::Caption:
        if (name == "table") {
          openTable(reading);
          return;
        }
        closeMarking(reading, place.At);
        continue;
      case TableMode::ColumnGroup:
        if (name == "col") return;
        closeFrom(reading, place.At);
        continue;
      case TableMode::Table:
        closeFrom(reading, place.At + 1);
        if (name == "table") {
          closeFrom(reading, place.At);
        } else if (isCell(name) || name == "tr") {
          open(reading, "tbody");
        } else if (name == "col") {
          open(reading, "colgroup");
        } else {
          open(reading, name);
          return;
        }
        continue;
      case TableMode::Section:
        closeFrom(reading, place.At + 1);
        if (name == "tr") {
          open(reading, name);
          return;
        }
        if (isCell(name)) {
          open(reading, "tr");
        } else {
          closeFrom(reading, place.At);
        }
        continue;
      case TableMode::Row:
        closeFrom(reading, place.At + 1);
        if (isCell(name)) {
          open(reading, name);
          return;
        }
        closeFrom(reading, place.At);
        continue;
    }
  }
}

bool inTableScope(const Reading& reading, std::string_view name) {
  return findInScope(reading, name, TableScopeEdge) != npos;
}

// An end tag of a table part.
void readTableEnd(Reading& reading, const std::string& name) {
  for (int round = 0; round < 8; ++round) {
    TablePlace place = tablePlace(reading);
    switch (place.Mode) {
      case TableMode::None:
        return;
      case TableMode::Cell:
        if (isCell(name)) {
          size_t cell = findInScope(reading, name, TableScopeEdge);
          if (cell != npos) closeMarking(reading, cell);
          return;
        }
        if (name == "caption" || name == "colgroup" || name == "col" ||
            !inTableScope(reading, name))
          return;
        closeMarking(reading, place.At);
        continue;
      case TableMode::Caption:
        if (name != "caption" && name != "table") return;
        closeMarking(reading, place.At);
        if (name == "caption") return;
        continue;
      case TableMode::ColumnGroup:
        if (name == "col") return;
        closeFrom(reading, place.At);
        if (name == "colgroup") return;
        continue;
      case TableMode::Table:
        if (name == "table") closeFrom(reading, place.At);
        return;
      case TableMode::Section:
        if (isSection(name)) {
          if (inTableScope(reading, name)) closeFrom(reading, place.At);
          return;
        }
        if (name != "table") return;
        closeFrom(reading, place.At);
        continue;
      case TableMode::Row:
        if (name == "tr") {
          closeFrom(reading, place.At);
          return;
        }
        if (name != "table" && !(isSection(name) && inTableScope(reading, name))) return;
        closeFrom(reading, place.At);
        continue;
    }
  }
}

// --- Reading the page

bool isAllHTMLSpace(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isHTMLSpace);
}

// Text outside a cell that the tree keeps in the table itself: white space only.
bool staysInTable(const Reading& reading, std::string_view text) {
  if (reading.Open.empty() || !isAllHTMLSpace(text)) return false;
  const std::string& current = reading.Open.back().Name;
  return current == "table" || isSection(current) || current == "tr" || current == "colgroup";
}

void appendText(Reading& reading, std::string_view text) {
  if (text.empty()) return;
  if (staysInTable(reading, text)) {
    if (reading.OpenAnchors > 0) reading.Text += text;
    return;
  }
  leaveColumnGroup(reading);
  reopenFormatting(reading);
  if (reading.OpenAnchors > 0) reading.Text += decodeHTMLReferences(text);
}

// The tree drops a line break right after <pre> or <listing>.
size_t skipLineBreak(std::string_view html, size_t at) {
  if (html.compare(at, 2, "\r\n") == 0) return at + 2;
  if (at < html.size() && (html[at] == '\n' || html[at] == '\r')) return at + 1;
  return at;
}

// Reads a start tag whose ">" ends before `after`; returns where reading goes on.
size_t readStartTag(Reading& reading, Tag& tag, std::string_view html, size_t after) {
  if (tag.Name == "image") tag.Name = "img";  // as the tree reads it
  if (tag.Name != "col" && tag.Name != "template") leaveColumnGroup(reading);
  const ElementRules& rules = rulesFor(tag.Name);
  auto reopen = [&reading, &rules] {
    if (rules.Reopens) reopenFormatting(reading);
  };
  switch (rules.Start) {
    case StartRule::Open:
      reopen();
      open(reading, std::move(tag.Name));
      break;
    case StartRule::Ignore:
      break;
    case StartRule::Void:
      reopen();
      break;
    case StartRule::Image:
      reopen();
      if (reading.OpenAnchors > 0) {
        auto alt = tag.Attributes.find("alt");
        reading.ImageAlts.push_back(alt == tag.Attributes.end() ? "" : alt->second);
      }
      break;
    case StartRule::Block:
      closeParagraph(reading);
      if (tag.Name == "pre" || tag.Name == "listing") after = skipLineBreak(html, after);
      open(reading, std::move(tag.Name));
      break;
    case StartRule::Rule:
      closeParagraph(reading);
      break;
    case StartRule::Heading:
      closeParagraph(reading);
      if (!reading.Open.empty() && (reading.Open.back().Kinds & Heading)) {
        closeFrom(reading, reading.Open.size() - 1);
      }
      open(reading, std::move(tag.Name));
      break;
    case StartRule::ListItem:
    case StartRule::DefinitionItem:
      closeListItem(reading, rules.Start == StartRule::DefinitionItem);
      closeParagraph(reading);
      open(reading, std::move(tag.Name));
      break;
    case StartRule::Button:
      closeInScope(reading, "button", ScopeEdge);
      reopen();
      open(reading, std::move(tag.Name));
      break;
    case StartRule::Formatting:
      reopen();
      openFormatting(reading, tag);
      break;
    case StartRule::Anchor:
      openAnchor(reading, tag);
      break;
    case StartRule::Nobr:
      reopen();
      if (findInScope(reading, "nobr", ScopeEdge) != npos) {
        closeFormatting(reading, "nobr", WhenOutOfScope::Stay);
        reopen();
      }
      openFormatting(reading, tag);
      break;
    case StartRule::Form:
      if (reading.FormPointer) break;
      reading.FormPointer = true;
      if (isOutsideCells(tablePlace(reading).Mode)) break;  // a form there holds nothing
      closeParagraph(reading);
      open(reading, std::move(tag.Name));
      break;
    case StartRule::TablePart:
      readTableStart(reading, tag.Name);
      break;
    case StartRule::RawTextBlock:
      closeParagraph(reading);
      reopen();
      return skipRawText(html, after, tag.Name);
    case StartRule::RawText:
      return skipRawText(html, after, tag.Name);
    case StartRule::ScriptData:
      return skipScriptData(html, after);
    case StartRule::PlainText:
      // No tag follows: the rest of the page is text, as written (references stay as they are).
      closeParagraph(reading);
      if (reading.OpenAnchors > 0) reading.Text += html.substr(after);
      return html.size();
  }
  return after;
}

void readEndTag(Reading& reading, const std::string& name) {
  if (name == "col") return;
  if (!reading.Open.empty() && reading.Open.back().Name == "colgroup") {
    leaveColumnGroup(reading);
    if (name == "colgroup") return;
  }
  switch (rulesFor(name).End) {
    case EndRule::Ordinary:
      closeOrdinary(reading, name);
      break;
    case EndRule::Ignore:
      if (name == "br") reopenFormatting(reading);  // the tree reads </br> as <br>
      break;
    case EndRule::Block: {
      size_t at = findInScope(reading, name, ScopeEdge);
      if (at == npos) break;
      if (reading.Open[at].Kinds & Marker) {
        closeMarking(reading, at);
      } else {
        closeFrom(reading, at);
      }
      break;
    }
    case EndRule::Template: {
      size_t at = findOpen(reading, named(name), never);
      if (at != npos) closeMarking(reading, at);
      break;
    }
    case EndRule::Paragraph:
      closeParagraph(reading);
      break;
    case EndRule::ListItem:
      closeInScope(reading, name, ScopeEdge | ListScopeEdge);
      break;
    case EndRule::Heading: {
      size_t at = findOpen(reading, ofKind(Heading), ofKind(ScopeEdge));
      if (at != npos) closeFrom(reading, at);
      break;
    }
    case EndRule::Formatting:
      if (closeFormatting(reading, name, WhenOutOfScope::Stay) == Adoption::NotOpen) {
        closeOrdinary(reading, name);
      }
      break;
    case EndRule::Form: {
      // The form element leaves the stack alone; what was opened inside it stays open.
      if (!reading.FormPointer) break;
      reading.FormPointer = false;
      size_t at = findInScope(reading, "form", ScopeEdge);
      if (at == npos) break;
      generateImpliedEndTags(reading);
      if (at < reading.Open.size()) removeAt(reading, at);
      break;
    }
    case EndRule::TablePart:
      readTableEnd(reading, name);
      break;
  }
}

// Whether the tree reads the page in quirks mode: when it does not begin with a doctype (after
// white space and comments, an XML declaration among them), or with one that does not name
// html. Old public identifiers that also mean quirks mode are not told apart.
bool readsInQuirksMode(std::string_view html) {
  size_t at = html.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte order mark
  for (;;) {
    at = skipSpace(html, at);
    if (html.compare(at, 4, "<!--") != 0 && html.compare(at, 2, "<?") != 0) break;
    at = skipNonTag(html, at);
  }
  if (!startsWithIgnoringCase(html.substr(at), "<!doctype")) return true;
  at = skipSpace(html, at + 9);
  size_t nameEnd = at;
  while (nameEnd < html.size() && !isHTMLSpace(html[nameEnd]) && html[nameEnd] != '>') ++nameEnd;
  return toLowerASCII(html.substr(at, nameEnd - at)) != "html";
}

// Every <a> element with an href attribute in `html`, in page order, with what it holds.
Reading readAnchors(std::string_view html) {
  Reading reading;
  reading.Quirks = readsInQuirksMode(html);
  size_t at = 0;
  while (at < html.size()) {
    size_t lt = html.find('<', at);
    appendText(reading, html.substr(at, lt == npos ? npos : lt - at));
    if (lt == npos) break;
    char next = lt + 1 < html.size() ? html[lt + 1] : '\0';
    bool endTag = next == '/' && lt + 2 < html.size() && isASCIIAlpha(html[lt + 2]);
    if (isASCIIAlpha(next) || endTag) {
      Tag tag;
      size_t after = readTag(html, lt, tag);
      if (after == npos) break;  // a tag cut off by the end of the page is dropped
      if (tag.End) {
        readEndTag(reading, tag.Name);
        at = after;
      } else {
        at = readStartTag(reading, tag, html, after);
      }
    } else if (next == '!' || next == '?' || (next == '/' && lt + 2 < html.size())) {
      at = skipNonTag(html, lt);
    } else {
      // A "<" that starts no tag is text ("</" too, at the very end).
      size_t length = next == '/' ? 2 : 1;
      appendText(reading, html.substr(lt, length));
      at = lt + length;
    }
  }
  closeFrom(reading, 0);
  return reading;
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

std::string_view textOf(const Reading& reading, const Anchor& anchor) {
  return std::string_view(reading.Text).substr(anchor.TextBegin, anchor.TextEnd - anchor.TextBegin);
}

// The alt text of the first image inside the anchor.
std::string imageAltOf(const Reading& reading, const Anchor& anchor) {
  return anchor.ImagesBegin < anchor.ImagesEnd ? reading.ImageAlts[anchor.ImagesBegin] : "";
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
  Reading reading = readAnchors(html);
  for (const Anchor& anchor : reading.Anchors) {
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
  found.AnchorText = shownText(textOf(reading, *chosen));
  if (found.AnchorText.empty()) found.AnchorText = shownText(imageAltOf(reading, *chosen));
  return found;
}

}  // namespace tarnwick
