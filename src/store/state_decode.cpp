// Decoding the data file straight into records, as the parser reads it: a value tree of a
// large file would cost several times the memory of the state it makes, and most of the time
// of a start. The rules are those of `JsonFields`: keys match without regard to letter case
// (an exact match wins, else the first spelling seen; a repeated key's last value counts),
// null leaves a member as it was, unknown members are passed over, and a value of the wrong
// type anywhere fails the whole file.
#include <algorithm>
#include <array>
#include <climits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/state_codec.h"

namespace tarnwick {

namespace {

enum class RecordKind { State, Link, Batch, Group, TargetLink };
// Texts: a list that may be null (its member optional); TextList: a plain list, null read as
// empty. Target: the one record a link holds.
enum class ValueKind { Integer, Text, Boolean, Texts, TextList, Target, Links, Batches, Groups };

struct FieldRule {
  const char* name;
  ValueKind kind;
};

// Members in the order of their records; a field is known by its position here.
constexpr std::array<FieldRule, 7> stateFields{{{"nextId", ValueKind::Integer},
                                                {"nextBatchId", ValueKind::Integer},
                                                {"nextGroupId", ValueKind::Integer},
                                                {"links", ValueKind::Links},
                                                {"batches", ValueKind::Batches},
                                                {"history", ValueKind::Groups},
                                                {"shortcutCreated", ValueKind::Boolean}}};
constexpr std::array<FieldRule, 19> linkFields{{{"id", ValueKind::Integer},
                                                {"url", ValueKind::Text},
                                                {"host", ValueKind::Text},
                                                {"batchId", ValueKind::Integer},
                                                {"batchName", ValueKind::Text},
                                                {"targetUrl", ValueKind::Text},
                                                {"verdict", ValueKind::Text},
                                                {"reasons", ValueKind::Texts},
                                                {"httpStatus", ValueKind::Integer},
                                                {"finalUrl", ValueKind::Text},
                                                {"status", ValueKind::Text},
                                                {"pingAttempts", ValueKind::Integer},
                                                {"pingedAt", ValueKind::Text},
                                                {"pingDetail", ValueKind::Text},
                                                {"indexStatus", ValueKind::Text},
                                                {"indexDetail", ValueKind::Text},
                                                {"createdAt", ValueKind::Text},
                                                {"targetLink", ValueKind::Target},
                                                {"evidence", ValueKind::Texts}}};
constexpr std::array<FieldRule, 2> batchFields{
    {{"id", ValueKind::Integer}, {"name", ValueKind::Text}}};
constexpr std::array<FieldRule, 4> groupFields{{{"id", ValueKind::Integer},
                                                {"name", ValueKind::Text},
                                                {"archivedAt", ValueKind::Text},
                                                {"links", ValueKind::Links}}};
constexpr std::array<FieldRule, 5> targetLinkFields{{{"found", ValueKind::Boolean},
                                                     {"href", ValueKind::Text},
                                                     {"anchorText", ValueKind::Text},
                                                     {"rel", ValueKind::TextList},
                                                     {"count", ValueKind::Integer}}};
constexpr size_t mostFields = linkFields.size();

template <size_t N>
std::pair<const FieldRule*, size_t> rulesOf(const std::array<FieldRule, N>& rules) {
  return {rules.data(), N};
}

std::pair<const FieldRule*, size_t> rulesOf(RecordKind kind) {
  switch (kind) {
    case RecordKind::State:
      return rulesOf(stateFields);
    case RecordKind::Link:
      return rulesOf(linkFields);
    case RecordKind::Batch:
      return rulesOf(batchFields);
    case RecordKind::Group:
      return rulesOf(groupFields);
    case RecordKind::TargetLink:
      return rulesOf(targetLinkFields);
  }
  return {nullptr, 0};
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Where a value goes: one member of one record, decoded by its kind.
struct Target {
  ValueKind kind;
  void* member;
};

Target memberOf(RecordKind record, void* object, size_t field) {
  ValueKind kind = rulesOf(record).first[field].kind;
  switch (record) {
    case RecordKind::State: {
      auto& s = *static_cast<State*>(object);
      void* members[] = {&s.NextID,  &s.NextBatchID, &s.NextGroupID,    &s.Links,
                         &s.Batches, &s.History,     &s.ShortcutCreated};
      return {kind, members[field]};
    }
    case RecordKind::Link: {
      auto& l = *static_cast<Link*>(object);
      void* members[] = {&l.ID,         &l.URL,        &l.Host,        &l.BatchID,
                         &l.BatchName,  &l.TargetURL,  &l.Verdict,     &l.Reasons,
                         &l.HTTPStatus, &l.FinalURL,   &l.Status,      &l.PingAttempts,
                         &l.PingedAt,   &l.PingDetail, &l.IndexStatus, &l.IndexDetail,
                         &l.CreatedAt,  &l.Target,     &l.Evidence};
      return {kind, members[field]};
    }
    case RecordKind::Batch: {
      auto& b = *static_cast<Batch*>(object);
      void* members[] = {&b.ID, &b.Name};
      return {kind, members[field]};
    }
    case RecordKind::Group: {
      auto& g = *static_cast<HistoryGroup*>(object);
      void* members[] = {&g.ID, &g.Name, &g.ArchivedAt, &g.Links};
      return {kind, members[field]};
    }
    case RecordKind::TargetLink: {
      auto& t = *static_cast<TargetLink*>(object);
      void* members[] = {&t.Found, &t.Href, &t.AnchorText, &t.Rel, &t.Count};
      return {kind, members[field]};
    }
  }
  return {kind, nullptr};
}

// The lists of a group may be null ("links": null in a file written elsewhere); the state's
// lists are plain.
RecordList<Link>* linksOf(Target target, RecordKind owner) {
  if (owner == RecordKind::Group) {
    auto& links = *static_cast<std::optional<RecordList<Link>>*>(target.member);
    return &links.emplace();
  }
  return static_cast<RecordList<Link>*>(target.member);
}

// Sets a member back to what it is before any value was read for it, when a later key of the
// same member takes the place of an earlier one.
void reset(Target target, RecordKind owner) {
  switch (target.kind) {
    case ValueKind::Integer:
      *static_cast<int64_t*>(target.member) = 0;
      return;
    case ValueKind::Text:
      static_cast<std::string*>(target.member)->clear();
      return;
    case ValueKind::Boolean:
      *static_cast<bool*>(target.member) = false;
      return;
    case ValueKind::Texts:
      static_cast<std::optional<std::vector<std::string>>*>(target.member)->reset();
      return;
    case ValueKind::TextList:
      static_cast<std::vector<std::string>*>(target.member)->clear();
      return;
    case ValueKind::Target:
      static_cast<HeapOptional<TargetLink>*>(target.member)->reset();
      return;
    case ValueKind::Links:
      if (owner == RecordKind::Group) {
        static_cast<std::optional<RecordList<Link>>*>(target.member)->reset();
      } else {
        static_cast<RecordList<Link>*>(target.member)->clear();
      }
      return;
    case ValueKind::Batches:
      static_cast<RecordList<Batch>*>(target.member)->clear();
      return;
    case ValueKind::Groups:
      static_cast<std::vector<HistoryGroup>*>(target.member)->clear();
      return;
  }
}

// How a member was matched so far: an exact key beats one of other letter case, and among
// those the first spelling seen keeps the member.
struct Match {
  int quality = 0;  // 0 none, 1 other letter case, 2 exact
  std::string spelling;
};

struct Frame {
  enum class Type { Object, Array, Skip } type;
  RecordKind record = RecordKind::State;  // Object: its record; Array: of its elements
  ValueKind elements = ValueKind::Links;  // Array: Texts, Links, Batches or Groups
  void* target = nullptr;                 // Object: the record; Array: the list
  int ownerField = -1;    // the member of the object below whose value this is (-1: none)
  int pendingField = -1;  // Object: the member whose value comes next
  int skipDepth = 0;      // Skip: containers still open
  bool error = false;     // Array: an element of the wrong type
  std::array<Match, mostFields> matches{};
  std::array<bool, mostFields> fieldError{};  // Object: the member's value has a wrong type
};

// A value of the wrong type fails the file only when it is the value a member keeps: a key
// repeated later takes the place of the value, and of its error with it.
class StateDecoder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit StateDecoder(State& state) : state_(state) {}
  bool typeError() const { return typeError_; }

  bool null() override {
    return scalar(true, [](Target) { return true; });
  }
  bool boolean(bool value) override {
    return scalar(false, [&](Target t) {
      if (t.kind != ValueKind::Boolean) return false;
      *static_cast<bool*>(t.member) = value;
      return true;
    });
  }
  bool number_integer(number_integer_t value) override {
    return scalar(false, [&](Target t) {
      if (t.kind != ValueKind::Integer) return false;
      *static_cast<int64_t*>(t.member) = value;
      return true;
    });
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar(false, [&](Target t) {
      if (t.kind != ValueKind::Integer || value > static_cast<uint64_t>(INT64_MAX)) return false;
      *static_cast<int64_t*>(t.member) = static_cast<int64_t>(value);
      return true;
    });
  }
  bool number_float(number_float_t, const string_t&) override {
    return scalar(false, [](Target) { return false; });
  }
  bool string(string_t& value) override {
    return scalar(false, [&](Target t) {
      if (t.kind != ValueKind::Text) return false;
      *static_cast<std::string*>(t.member) = std::move(value);
      return true;
    });
  }
  bool binary(binary_t&) override {
    return scalar(false, [](Target) { return false; });
  }

  bool start_object(std::size_t) override {
    if (skipping()) return ++stack_.back().skipDepth, true;
    if (stack_.empty()) return pushObject(RecordKind::State, &state_, -1), true;
    Frame& top = stack_.back();
    if (top.type == Frame::Type::Array) {
      if (top.elements == ValueKind::Texts) return top.error = true, pushSkip(), true;
      return pushObject(top.record, appendElement(top), -1), true;
    }
    int field = std::exchange(top.pendingField, -1);
    if (field < 0) return pushSkip(), true;
    Target target = memberOf(top.record, top.target, static_cast<size_t>(field));
    if (target.kind != ValueKind::Target) {
      top.fieldError[static_cast<size_t>(field)] = true;
      return pushSkip(), true;
    }
    auto& record = *static_cast<HeapOptional<TargetLink>*>(target.member);
    pushObject(RecordKind::TargetLink, &record.emplace(), field);
    return true;
  }

  bool key(string_t& name) override {
    if (skipping()) return true;
    Frame& top = stack_.back();
    auto [rules, count] = rulesOf(top.record);
    top.pendingField = -1;
    for (size_t i = 0; i < count; ++i) {
      bool exact = name == rules[i].name;
      if (!exact && !equalIgnoringCase(name, rules[i].name)) continue;
      Match& match = top.matches[i];
      bool takes = exact || match.quality == 0 || (match.quality == 1 && match.spelling == name);
      if (!takes) return true;
      if (!exact && match.quality == 0) match.spelling = name;
      match.quality = std::max(match.quality, exact ? 2 : 1);
      top.pendingField = static_cast<int>(i);
      top.fieldError[i] = false;
      reset(memberOf(top.record, top.target, i), top.record);
      return true;
    }
    return true;
  }

  bool end_object() override { return finishContainer(), true; }

  bool start_array(std::size_t) override {
    if (skipping()) return ++stack_.back().skipDepth, true;
    if (stack_.empty()) return typeError_ = true, pushSkip(), true;  // the file holds no object
    Frame& top = stack_.back();
    if (top.type == Frame::Type::Array) return top.error = true, pushSkip(), true;
    int field = std::exchange(top.pendingField, -1);
    if (field < 0) return pushSkip(), true;
    Target target = memberOf(top.record, top.target, static_cast<size_t>(field));
    switch (target.kind) {
      case ValueKind::Texts: {
        auto& texts = *static_cast<std::optional<std::vector<std::string>>*>(target.member);
        pushArray(ValueKind::Texts, RecordKind::State, &texts.emplace(), field);
        return true;
      }
      case ValueKind::TextList:
        pushArray(ValueKind::Texts, RecordKind::State, target.member, field);
        return true;
      case ValueKind::Links:
        pushArray(ValueKind::Links, RecordKind::Link, linksOf(target, top.record), field);
        return true;
      case ValueKind::Batches:
        pushArray(ValueKind::Batches, RecordKind::Batch, target.member, field);
        return true;
      case ValueKind::Groups:
        pushArray(ValueKind::Groups, RecordKind::Group, target.member, field);
        return true;
      default:
        top.fieldError[static_cast<size_t>(field)] = true;
        pushSkip();
        return true;
    }
  }

  bool end_array() override { return finishContainer(), true; }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool skipping() const { return !stack_.empty() && stack_.back().type == Frame::Type::Skip; }
  void pushSkip() { stack_.push_back(Frame{Frame::Type::Skip}); }
  void pushObject(RecordKind record, void* target, int ownerField) {
    Frame frame{Frame::Type::Object};
    frame.record = record;
    frame.target = target;
    frame.ownerField = ownerField;
    stack_.push_back(std::move(frame));
  }
  void pushArray(ValueKind elements, RecordKind record, void* list, int ownerField) {
    Frame frame{Frame::Type::Array};
    frame.elements = elements;
    frame.record = record;
    frame.target = list;
    frame.ownerField = ownerField;
    stack_.push_back(std::move(frame));
  }

  // Closes the innermost container and hands whether it held a wrong type to its owner: the
  // member of the object below, the list below, or the file.
  void finishContainer() {
    Frame& done = stack_.back();
    if (done.type == Frame::Type::Skip && done.skipDepth-- > 0) return;
    bool bad =
        done.type == Frame::Type::Object
            ? std::any_of(done.fieldError.begin(), done.fieldError.end(), [](bool e) { return e; })
            : done.error;
    int ownerField = done.ownerField;
    stack_.pop_back();
    if (!bad) return;
    if (stack_.empty()) {
      typeError_ = true;
    } else if (stack_.back().type == Frame::Type::Array) {
      stack_.back().error = true;
    } else if (ownerField >= 0) {
      stack_.back().fieldError[static_cast<size_t>(ownerField)] = true;
    }
  }

  void* appendElement(Frame& list) {
    switch (list.elements) {
      case ValueKind::Links:
        return &static_cast<RecordList<Link>*>(list.target)->push_back(Link{});
      case ValueKind::Batches:
        return &static_cast<RecordList<Batch>*>(list.target)->push_back(Batch{});
      default:
        return &static_cast<std::vector<HistoryGroup>*>(list.target)->emplace_back();
    }
  }

  // A value that is not a container: a member's value, a list element, or the whole file.
  template <class Set>
  bool scalar(bool isNull, Set set) {
    if (skipping()) return true;
    if (stack_.empty()) {
      // A file of only null decodes as empty; any other value that is not an object fails.
      typeError_ = typeError_ || !isNull;
      return true;
    }
    Frame& top = stack_.back();
    if (top.type == Frame::Type::Array) {
      if (top.elements == ValueKind::Texts) {
        // Each element a text; null counts as an empty one.
        auto& texts = *static_cast<std::vector<std::string>*>(top.target);
        texts.emplace_back();
        if (!isNull && !set(Target{ValueKind::Text, &texts.back()})) top.error = true;
        return true;
      }
      // A record list: null is a record with nothing set; anything else not a record fails.
      appendElement(top);
      if (!isNull) top.error = true;
      return true;
    }
    int field = std::exchange(top.pendingField, -1);
    if (field < 0 || isNull) return true;
    if (!set(memberOf(top.record, top.target, static_cast<size_t>(field)))) {
      top.fieldError[static_cast<size_t>(field)] = true;
    }
    return true;
  }

  State& state_;
  std::vector<Frame> stack_;
  bool typeError_ = false;
};

// The smallest counter that hands out no id already in use: at least 1 and above the highest
// id of its kind, but never past INT64_MAX (such a counter is exhausted, see `idsLeft`).
void raiseAbove(int64_t& counter, int64_t highestInUse) {
  int64_t floor = highestInUse == INT64_MAX ? INT64_MAX : std::max<int64_t>(highestInUse + 1, 1);
  counter = std::max(counter, floor);
}

// A file written by hand or by another program may hold counters at or below ids in use;
// the next link, list or group would then share an id with an existing one.
void repairCounters(State& state) {
  int64_t link = 0, batch = 0, group = 0;
  auto seeLink = [&](const Link& l) {
    link = std::max(link, l.ID);
    batch = std::max(batch, l.BatchID);
  };
  for (const Link& l : state.Links) seeLink(l);
  for (const Batch& b : state.Batches) batch = std::max(batch, b.ID);
  for (const HistoryGroup& g : state.History) {
    group = std::max(group, g.ID);
    if (g.Links) std::for_each(g.Links->begin(), g.Links->end(), seeLink);
  }
  raiseAbove(state.NextID, link);
  raiseAbove(state.NextBatchID, batch);
  raiseAbove(state.NextGroupID, group);
}

}  // namespace

std::optional<State> decodeStateFile(const std::string& text) {
  State state;
  state.NextID = state.NextBatchID = state.NextGroupID = 0;
  StateDecoder decoder(state);
  bool parsed = false;
  if (isValidUTF8(text)) {
    parsed = nlohmann::json::sax_parse(text, &decoder);
  } else {
    parsed = nlohmann::json::sax_parse(withValidUTF8(text), &decoder);
  }
  if (!parsed || decoder.typeError()) return std::nullopt;
  // The lists of links keep the room they grew to: room never written is never made resident,
  // and moving every record once more would touch a large state's memory all over again.
  state.History.shrink_to_fit();
  repairCounters(state);
  return state;
}

}  // namespace tarnwick
