// Decoding the data file straight into records, as the parser reads it: a value tree of a
// large file would cost several times the memory of the state it makes, and most of the time
// of a start. The rules are those of `JsonFields`: keys match without regard to letter case
// (an exact match wins, else the first spelling seen; a repeated key's last value counts),
// null leaves a member as it was, unknown members are passed over, and a value of the wrong
// type anywhere fails the whole file.
#include <algorithm>
#include <climits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/record_fields.h"
#include "store/state_codec.h"

namespace tarnwick {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// --- Members by position, through the records' field lists (store/record_fields.h)

// Calls `use(member)` with the member at `index` in the field list of `record`.
template <class Use>
struct FieldAt {
  size_t index;
  Use& use;
  size_t at = 0;

  template <class M>
  void field(const char*, M& member) {
    static_assert(FieldValue<M>, "a member type the data file cannot hold");
    if (at++ == index) use(member);
  }
  template <class M>
  void optionalField(const char* name, M& member) {
    field(name, member);
  }
};

template <class R, class Use>
void atField(R& record, size_t index, Use&& use) {
  visitFields(record, FieldAt<Use>{index, use});
}

struct NameCollector {
  std::vector<std::string>& names;
  template <class M>
  void field(const char* name, M&) {
    names.emplace_back(name);
  }
  template <class M>
  void optionalField(const char* name, M&) {
    names.emplace_back(name);
  }
};

// A value that is not a container, as the parser hands it over.
struct Scalar {
  enum class Kind { Null, Boolean, Integer, Unsigned, Text, Other } kind;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  std::string* text = nullptr;
};

// Sets a member from a scalar that is not null; false when the scalar has the wrong type.
bool assign(int64_t& member, Scalar& value) {
  if (value.kind == Scalar::Kind::Integer) return member = value.integer, true;
  if (value.kind != Scalar::Kind::Unsigned || value.unsignedInteger > INT64_MAX) return false;
  member = static_cast<int64_t>(value.unsignedInteger);
  return true;
}
bool assign(bool& member, Scalar& value) {
  if (value.kind != Scalar::Kind::Boolean) return false;
  member = value.boolean;
  return true;
}
bool assign(std::string& member, Scalar& value) {
  if (value.kind != Scalar::Kind::Text) return false;
  member = std::move(*value.text);
  return true;
}
// A list or a record member: a scalar is the wrong type.
template <class M>
bool assign(M&, Scalar&) {
  return false;
}

struct RecordOps;
struct ListOps;

// A container a member holds, made ready to be filled: null `ops` when the member holds no
// container of that kind (a value of the wrong type).
struct RecordChild {
  const RecordOps* ops = nullptr;
  void* record = nullptr;
};
struct ListChild {
  const ListOps* ops = nullptr;
  void* list = nullptr;
};

// What the decoder does with one kind of record, made from its field list. The record is
// handed over untyped only to the functions made for its own type.
struct RecordOps {
  std::vector<std::string> names;
  void (*reset)(void* record, size_t field);
  bool (*assign)(void* record, size_t field, Scalar& value);
  RecordChild (*object)(void* record, size_t field);
  ListChild (*array)(void* record, size_t field);
};

// A list: of records (`elements`), or of texts (`elements` null, `append` gives a text).
struct ListOps {
  const RecordOps* elements = nullptr;
  void* (*append)(void* list);
};

template <Fielded R>
const RecordOps& recordOps();

template <Fielded R>
RecordChild recordIn(HeapOptional<R>& member) {
  return {&recordOps<R>(), &member.emplace()};
}
template <Fielded R>
RecordChild recordIn(std::optional<R>& member) {
  return {&recordOps<R>(), &member.emplace()};
}
template <class M>
RecordChild recordIn(M&) {
  return {};
}

const ListOps& textListOps() {
  static const ListOps ops{nullptr, [](void* list) -> void* {
                             return &static_cast<std::vector<std::string>*>(list)->emplace_back();
                           }};
  return ops;
}
template <Fielded R>
const ListOps& recordListOps() {
  static const ListOps ops{&recordOps<R>(), [](void* list) -> void* {
                             return &static_cast<RecordList<R>*>(list)->push_back(R{});
                           }};
  return ops;
}
template <Fielded R>
const ListOps& recordVectorOps() {
  static const ListOps ops{&recordOps<R>(), [](void* list) -> void* {
                             return &static_cast<std::vector<R>*>(list)->emplace_back();
                           }};
  return ops;
}

ListChild listIn(std::vector<std::string>& member) { return {&textListOps(), &member}; }
ListChild listIn(std::optional<std::vector<std::string>>& member) {
  return {&textListOps(), &member.emplace()};
}
template <Fielded R>
ListChild listIn(RecordList<R>& member) {
  return {&recordListOps<R>(), &member};
}
template <Fielded R>
ListChild listIn(std::optional<RecordList<R>>& member) {
  return {&recordListOps<R>(), &member.emplace()};
}
template <Fielded R>
ListChild listIn(std::vector<R>& member) {
  return {&recordVectorOps<R>(), &member};
}
template <Fielded R>
ListChild listIn(HeapOptional<std::vector<R>>& member) {
  return {&recordVectorOps<R>(), &member.emplace()};
}
template <class M>
ListChild listIn(M&) {
  return {};
}

template <Fielded R>
RecordOps makeRecordOps() {
  RecordOps ops;
  R sample{};
  visitFields(sample, NameCollector{ops.names});
  ops.reset = [](void* record, size_t field) {
    atField(*static_cast<R*>(record), field,
            [](auto& member) { member = std::remove_reference_t<decltype(member)>{}; });
  };
  ops.assign = [](void* record, size_t field, Scalar& value) {
    bool done = false;
    atField(*static_cast<R*>(record), field, [&](auto& member) { done = assign(member, value); });
    return done;
  };
  ops.object = [](void* record, size_t field) {
    RecordChild child;
    atField(*static_cast<R*>(record), field, [&](auto& member) { child = recordIn(member); });
    return child;
  };
  ops.array = [](void* record, size_t field) {
    ListChild child;
    atField(*static_cast<R*>(record), field, [&](auto& member) { child = listIn(member); });
    return child;
  };
  return ops;
}

template <Fielded R>
const RecordOps& recordOps() {
  static const RecordOps ops = makeRecordOps<R>();
  return ops;
}

// --- The decoder

// How a member was matched so far: an exact key beats one of other letter case, and among
// those the first spelling seen keeps the member.
struct Match {
  int quality = 0;  // 0 none, 1 other letter case, 2 exact
  std::string spelling;
};

// Per member of an object being read: how its key matched, and whether the value it keeps has
// a wrong type. Kept per depth and reused, so that reading a record allocates nothing.
struct FieldMarks {
  std::vector<Match> matches;
  std::vector<char> wrongType;
};

struct Frame {
  enum class Type { Object, Array, Skip } type;
  const RecordOps* record = nullptr;  // Object
  const ListOps* list = nullptr;      // Array
  void* target = nullptr;             // Object: the record; Array: the list
  int ownerField = -1;    // the member of the object below whose value this is (-1: none)
  int pendingField = -1;  // Object: the member whose value comes next
  int skipDepth = 0;      // Skip: containers still open
  bool error = false;     // Array: an element of the wrong type
};

// A value of the wrong type fails the file only when it is the value a member keeps: a key
// repeated later takes the place of the value, and of its error with it.
class StateDecoder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit StateDecoder(State& state) : state_(state) {}
  bool typeError() const { return typeError_; }

  bool null() override { return scalar(Scalar{Scalar::Kind::Null}); }
  bool boolean(bool value) override {
    Scalar s{Scalar::Kind::Boolean};
    s.boolean = value;
    return scalar(s);
  }
  bool number_integer(number_integer_t value) override {
    Scalar s{Scalar::Kind::Integer};
    s.integer = value;
    return scalar(s);
  }
  bool number_unsigned(number_unsigned_t value) override {
    Scalar s{Scalar::Kind::Unsigned};
    s.unsignedInteger = value;
    return scalar(s);
  }
  bool number_float(number_float_t, const string_t&) override {
    return scalar(Scalar{Scalar::Kind::Other});
  }
  bool string(string_t& value) override {
    Scalar s{Scalar::Kind::Text};
    s.text = &value;
    return scalar(s);
  }
  bool binary(binary_t&) override { return scalar(Scalar{Scalar::Kind::Other}); }

  bool start_object(std::size_t) override {
    if (skipping()) return ++stack_.back().skipDepth, true;
    if (stack_.empty()) return pushObject({&recordOps<State>(), &state_}, -1), true;
    Frame& top = stack_.back();
    if (top.type == Frame::Type::Array) {
      if (!top.list->elements) return top.error = true, pushSkip(), true;
      return pushObject({top.list->elements, top.list->append(top.target)}, -1), true;
    }
    int field = std::exchange(top.pendingField, -1);
    if (field < 0) return pushSkip(), true;
    RecordChild child = top.record->object(top.target, static_cast<size_t>(field));
    if (!child.ops) {
      marksOf(top).wrongType[static_cast<size_t>(field)] = true;
      return pushSkip(), true;
    }
    pushObject(child, field);
    return true;
  }

  bool key(string_t& name) override {
    if (skipping()) return true;
    Frame& top = stack_.back();
    const std::vector<std::string>& names = top.record->names;
    FieldMarks& marks = marksOf(top);
    top.pendingField = -1;
    for (size_t i = 0; i < names.size(); ++i) {
      bool exact = name == names[i];
      if (!exact && !equalIgnoringCase(name, names[i])) continue;
      Match& match = marks.matches[i];
      bool takes = exact || match.quality == 0 || (match.quality == 1 && match.spelling == name);
      if (!takes) return true;
      if (!exact && match.quality == 0) match.spelling = name;
      match.quality = std::max(match.quality, exact ? 2 : 1);
      top.pendingField = static_cast<int>(i);
      marks.wrongType[i] = false;
      top.record->reset(top.target, i);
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
    ListChild child = top.record->array(top.target, static_cast<size_t>(field));
    if (!child.ops) {
      marksOf(top).wrongType[static_cast<size_t>(field)] = true;
      return pushSkip(), true;
    }
    Frame frame{Frame::Type::Array};
    frame.list = child.ops;
    frame.target = child.list;
    frame.ownerField = field;
    stack_.push_back(frame);
    return true;
  }

  bool end_array() override { return finishContainer(), true; }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool skipping() const { return !stack_.empty() && stack_.back().type == Frame::Type::Skip; }
  void pushSkip() { stack_.push_back(Frame{Frame::Type::Skip}); }

  // The marks of the object `frame`, which is on the stack.
  FieldMarks& marksOf(const Frame& frame) { return marks_[&frame - stack_.data()]; }

  void pushObject(RecordChild record, int ownerField) {
    Frame frame{Frame::Type::Object};
    frame.record = record.ops;
    frame.target = record.record;
    frame.ownerField = ownerField;
    stack_.push_back(frame);
    if (marks_.size() < stack_.size()) marks_.resize(stack_.size());
    FieldMarks& marks = marks_[stack_.size() - 1];
    size_t count = record.ops->names.size();
    marks.matches.resize(count);
    marks.wrongType.assign(count, false);
    for (Match& match : marks.matches) match.quality = 0;
  }

  // Closes the innermost container and hands whether it held a wrong type to its owner: the
  // member of the object below, the list below, or the file.
  void finishContainer() {
    Frame& done = stack_.back();
    if (done.type == Frame::Type::Skip && done.skipDepth-- > 0) return;
    bool bad = done.error;
    if (done.type == Frame::Type::Object) {
      const std::vector<char>& wrong = marksOf(done).wrongType;
      bad = std::find(wrong.begin(), wrong.end(), true) != wrong.end();
    }
    int ownerField = done.ownerField;
    stack_.pop_back();
    if (!bad) return;
    if (stack_.empty()) {
      typeError_ = true;
    } else if (stack_.back().type == Frame::Type::Array) {
      stack_.back().error = true;
    } else if (ownerField >= 0) {
      marksOf(stack_.back()).wrongType[static_cast<size_t>(ownerField)] = true;
    }
  }

  // A value that is not a container: a member's value, a list element, or the whole file.
  bool scalar(Scalar value) {
    bool isNull = value.kind == Scalar::Kind::Null;
    if (skipping()) return true;
    if (stack_.empty()) {
      // A file of only null decodes as empty; any other value that is not an object fails.
      typeError_ = typeError_ || !isNull;
      return true;
    }
    Frame& top = stack_.back();
    if (top.type == Frame::Type::Array) {
      void* element = top.list->append(top.target);
      if (!top.list->elements) {
        // Each element a text; null counts as an empty one.
        if (!isNull && !assign(*static_cast<std::string*>(element), value)) top.error = true;
        return true;
      }
      // A record list: null is a record with nothing set; anything else not a record fails.
      if (!isNull) top.error = true;
      return true;
    }
    int field = std::exchange(top.pendingField, -1);
    if (field < 0 || isNull) return true;
    if (!top.record->assign(top.target, static_cast<size_t>(field), value)) {
      marksOf(top).wrongType[static_cast<size_t>(field)] = true;
    }
    return true;
  }

  State& state_;
  std::vector<Frame> stack_;
  std::vector<FieldMarks> marks_;  // of the object at each depth of `stack_`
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
