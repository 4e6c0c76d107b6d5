#include "store/state_codec.h"

#include <algorithm>
#include <climits>

namespace tarnwick {

// Each record's members, in declaration order, handed to a visitor: one list serves both the
// value trees of the answers and the direct writer of the data file.
template <class Visitor>
void visitLink(const Link& link, Visitor&& v) {
  v.field("id", link.ID);
  v.field("url", link.URL);
  v.field("host", link.Host);
  v.field("batchId", link.BatchID);
  v.field("batchName", link.BatchName);
  v.field("targetUrl", link.TargetURL);
  v.field("verdict", link.Verdict);
  v.field("reasons", link.Reasons);
  v.field("httpStatus", link.HTTPStatus);
  v.field("finalUrl", link.FinalURL);
  v.field("status", link.Status);
  v.field("pingAttempts", link.PingAttempts);
  v.field("pingedAt", link.PingedAt);
  v.field("pingDetail", link.PingDetail);
  v.field("indexStatus", link.IndexStatus);
  v.field("indexDetail", link.IndexDetail);
  v.field("createdAt", link.CreatedAt);
  v.optionalField("targetLink", link.Target);
  v.optionalField("evidence", link.Evidence);
}

template <class Visitor>
void visitTargetLink(const TargetLink& target, Visitor&& v) {
  v.field("found", target.Found);
  v.field("href", target.Href);
  v.field("anchorText", target.AnchorText);
  v.field("rel", target.Rel);
  v.field("count", target.Count);
}

template <class Visitor>
void visitBatch(const Batch& batch, Visitor&& v) {
  v.field("id", batch.ID);
  v.field("name", batch.Name);
}

template <class Visitor>
void visitHistoryGroup(const HistoryGroup& group, Visitor&& v) {
  v.field("id", group.ID);
  v.field("name", group.Name);
  v.field("archivedAt", group.ArchivedAt);
  v.field("links", group.Links);
}

namespace {

// Builds a value tree.
struct TreeBuilder {
  orderedJson object = orderedJson::object();

  template <class T>
  void field(const char* key, const T& value) {
    object[key] = toJSON(value);
  }
  // A member that is left out, not written as null, while it has no value.
  template <class T>
  void optionalField(const char* key, const std::optional<T>& value) {
    if (value) object[key] = toJSON(*value);
  }
  static orderedJson toJSON(int64_t n) { return n; }
  static orderedJson toJSON(bool b) { return b; }
  static orderedJson toJSON(const std::string& s) { return s; }
  static orderedJson toJSON(const Link& link) { return linkJSON(link); }
  static orderedJson toJSON(const Batch& batch) { return batchJSON(batch); }
  static orderedJson toJSON(const HistoryGroup& group) { return historyGroupJSON(group); }
  static orderedJson toJSON(const TargetLink& target) {
    TreeBuilder tree;
    visitTargetLink(target, tree);
    return tree.object;
  }
  template <class T>
  static orderedJson toJSON(const std::vector<T>& list) {
    orderedJson array = orderedJson::array();
    for (const T& element : list) array.push_back(toJSON(element));
    return array;
  }
  template <class T>
  static orderedJson toJSON(const std::optional<std::vector<T>>& list) {
    return list ? toJSON(*list) : orderedJson(nullptr);
  }
};

// Writes JSON text straight from the records, in the layout of `encodeJSON`. The data file is
// rewritten after every change, and with a long history building a value tree first would
// cost more than everything else a save does.
struct TextWriter {
  std::string& out;
  int indent;  // 0: compact
  int depth = 0;
  bool first = true;

  void newline(int level) {
    if (indent == 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent * level), ' ');
  }

  template <class T>
  void field(const char* key, const T& value) {
    out += first ? '{' : ',';
    first = false;
    newline(depth + 1);
    appendJSONString(out, key);
    out += indent == 0 ? ":" : ": ";
    write(value, depth + 1);
  }
  template <class T>
  void optionalField(const char* key, const std::optional<T>& value) {
    if (value) field(key, *value);
  }
  void close() {
    if (first) {
      out += "{}";
      return;
    }
    newline(depth);
    out += '}';
  }

  template <class Record, class Visit>
  void writeRecord(const Record& record, int level, Visit visit) {
    TextWriter nested{out, indent, level};
    visit(record, nested);
    nested.close();
  }
  void write(int64_t n, int) { out += std::to_string(n); }
  void write(bool b, int) { out += b ? "true" : "false"; }
  void write(const std::string& s, int) { appendJSONString(out, s); }
  void write(const Link& link, int level) {
    writeRecord(link, level, [](const Link& l, TextWriter& w) { visitLink(l, w); });
  }
  void write(const Batch& batch, int level) {
    writeRecord(batch, level, [](const Batch& b, TextWriter& w) { visitBatch(b, w); });
  }
  void write(const HistoryGroup& group, int level) {
    writeRecord(group, level,
                [](const HistoryGroup& g, TextWriter& w) { visitHistoryGroup(g, w); });
  }
  void write(const TargetLink& target, int level) {
    writeRecord(target, level, [](const TargetLink& t, TextWriter& w) { visitTargetLink(t, w); });
  }
  template <class T>
  void write(const std::vector<T>& list, int level) {
    if (list.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ',';
      TextWriter element{out, indent, level + 1};
      element.newline(level + 1);
      element.write(list[i], level + 1);
    }
    newline(level);
    out += ']';
  }
  template <class T>
  void write(const std::optional<std::vector<T>>& list, int level) {
    if (list) {
      write(*list, level);
    } else {
      out += "null";
    }
  }
};

template <class Visitor>
void visitState(const State& state, Visitor&& v) {
  v.field("nextId", state.NextID);
  v.field("nextBatchId", state.NextBatchID);
  v.field("nextGroupId", state.NextGroupID);
  v.field("links", state.Links);
  v.field("batches", state.Batches);
  v.field("history", state.History);
  v.field("shortcutCreated", state.ShortcutCreated);
}

}  // namespace

orderedJson linkJSON(const Link& link) {
  TreeBuilder tree;
  visitLink(link, tree);
  return tree.object;
}

orderedJson batchJSON(const Batch& batch) {
  TreeBuilder tree;
  visitBatch(batch, tree);
  return tree.object;
}

orderedJson historyGroupJSON(const HistoryGroup& group) {
  TreeBuilder tree;
  visitHistoryGroup(group, tree);
  return tree.object;
}

orderedJson linksJSON(const std::vector<Link>& links) { return TreeBuilder::toJSON(links); }

orderedJson stateJSON(const State& state) {
  TreeBuilder tree;
  visitState(state, tree);
  return tree.object;
}

std::string encodeStateFile(const State& state) {
  std::string out;
  TextWriter writer{out, 2};
  visitState(state, writer);
  writer.close();
  return out;
}

std::string encodeStateAnswer(const State& state, const std::string& problem) {
  // The keys in byte order, as an answer map would write them. "problem" is left out when
  // there is none, so that normal answers keep their bytes.
  std::string out;
  TextWriter writer{out, 0};
  writer.field("batches", state.Batches);
  writer.field("history", state.History);
  writer.field("links", state.Links);
  if (!problem.empty()) writer.field("problem", problem);
  writer.close();
  return out;
}

namespace {

void decodeTargetLink(JsonFields& f, TargetLink& target) {
  f.boolean("found", target.Found);
  f.text("href", target.Href);
  f.text("anchorText", target.AnchorText);
  std::optional<std::vector<std::string>> rel;
  f.texts("rel", rel);
  target.Rel = rel.value_or(std::vector<std::string>{});
  f.integer("count", target.Count);
}

void decodeLink(JsonFields& f, Link& link) {
  f.integer("id", link.ID);
  f.text("url", link.URL);
  f.text("host", link.Host);
  f.integer("batchId", link.BatchID);
  f.text("batchName", link.BatchName);
  f.text("targetUrl", link.TargetURL);
  f.text("verdict", link.Verdict);
  f.texts("reasons", link.Reasons);
  f.integer("httpStatus", link.HTTPStatus);
  f.text("finalUrl", link.FinalURL);
  f.text("status", link.Status);
  f.integer("pingAttempts", link.PingAttempts);
  f.text("pingedAt", link.PingedAt);
  f.text("pingDetail", link.PingDetail);
  f.text("indexStatus", link.IndexStatus);
  f.text("indexDetail", link.IndexDetail);
  f.text("createdAt", link.CreatedAt);
  f.record("targetLink", link.Target, decodeTargetLink);
  f.texts("evidence", link.Evidence);
}

void decodeBatch(JsonFields& f, Batch& batch) {
  f.integer("id", batch.ID);
  f.text("name", batch.Name);
}

void decodeHistoryGroup(JsonFields& f, HistoryGroup& group) {
  f.integer("id", group.ID);
  f.text("name", group.Name);
  f.text("archivedAt", group.ArchivedAt);
  f.records("links", group.Links, decodeLink);
}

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
  orderedJson value;
  try {
    value = orderedJson::parse(withValidUTF8(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  State state;
  state.NextID = state.NextBatchID = state.NextGroupID = 0;
  JsonFields f(value);
  f.integer("nextId", state.NextID);
  f.integer("nextBatchId", state.NextBatchID);
  f.integer("nextGroupId", state.NextGroupID);
  std::optional<std::vector<Link>> links;
  std::optional<std::vector<Batch>> batches;
  std::optional<std::vector<HistoryGroup>> history;
  f.records("links", links, decodeLink);
  f.records("batches", batches, decodeBatch);
  f.records("history", history, decodeHistoryGroup);
  f.boolean("shortcutCreated", state.ShortcutCreated);
  if (f.typeError) return std::nullopt;

  state.Links = links.value_or(std::vector<Link>{});
  state.Batches = batches.value_or(std::vector<Batch>{});
  state.History = history.value_or(std::vector<HistoryGroup>{});
  repairCounters(state);
  return state;
}

}  // namespace tarnwick
