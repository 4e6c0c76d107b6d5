#include "store/state_codec.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "core/lending_pool.h"
#include "core/parallel.h"
#include "store/record_fields.h"

namespace tarnwick {

namespace {

// Scratch texts for writing runs of links, lent from one write to the next.
LendingPool<StateText>& scratchTexts() {
  static auto* pool = new LendingPool<StateText>;  // kept until the process ends
  return *pool;
}

// Builds a value tree.
struct TreeBuilder {
  orderedJson object = orderedJson::object();

  template <class T>
  void field(const char* key, const T& value) {
    static_assert(FieldValue<T>, "a member type the data file cannot hold");
    object[key] = toJSON(value);
  }
  // A member that is left out, not written as null, while it has no value.
  // `value`: a std::optional or a HeapOptional.
  template <class Optional>
  void optionalField(const char* key, const Optional& value) {
    static_assert(FieldValue<Optional>, "a member type the data file cannot hold");
    if (value) object[key] = toJSON(*value);
  }
  static orderedJson toJSON(int64_t n) { return n; }
  static orderedJson toJSON(bool b) { return b; }
  static orderedJson toJSON(const std::string& s) { return s; }
  template <Fielded R>
  static orderedJson toJSON(const R& record) {
    TreeBuilder tree;
    visitFields(record, tree);
    return tree.object;
  }
  template <class T>
  static orderedJson toJSON(const std::vector<T>& list) {
    orderedJson array = orderedJson::array();
    for (const T& element : list) array.push_back(toJSON(element));
    return array;
  }
  template <class T>
  static orderedJson toJSON(const RecordList<T>& list) {
    orderedJson array = orderedJson::array();
    for (const T& element : list) array.push_back(toJSON(element));
    return array;
  }
  template <class List>
  static orderedJson toJSON(const std::optional<List>& list) {
    return list ? toJSON(*list) : orderedJson(nullptr);
  }
  // No conversions: a member of any other type is a mistake in its record.
  template <class T>
  static orderedJson toJSON(const T&) = delete;
};

// What a change answer writes of a list of links: the records that changed since `since`.
struct ChangedLinks {
  const RecordList<Link>& links;
  uint64_t since;
};

// What a first look writes of the queue: its first `count` records.
struct LeadingLinks {
  const RecordList<Link>& links;
  size_t count;
};

// Writes JSON text straight from the records, in the layout of `encodeJSON`. Lists of links
// reuse the remembered texts of their runs when they are still there (see `RecordList`), so a
// save or a state answer encodes only the runs that changed since the last one.
struct TextWriter {
  StateText& doc;
  int indent;  // 0: compact
  int depth = 0;
  bool first = true;
  // Lists of links of which only some links are written (the journal's), by list.
  const LinkPicks* picks = nullptr;

  std::string& out() { return doc.own; }

  void newline(int level) {
    if (indent == 0) return;
    out() += '\n';
    out().append(static_cast<size_t>(indent * level), ' ');
  }

  template <class T>
  void field(const char* key, const T& value) {
    static_assert(FieldValue<T>, "a member type the data file cannot hold");
    member(key, value);
  }
  template <class Optional>
  void optionalField(const char* key, const Optional& value) {
    static_assert(FieldValue<Optional>, "a member type the data file cannot hold");
    if (value) member(key, *value);
  }
  template <class T>
  void member(const char* key, const T& value) {
    out() += first ? '{' : ',';
    first = false;
    newline(depth + 1);
    // Keys are this program's own names: nothing in them needs escaping.
    out() += '"';
    out() += key;
    out() += indent == 0 ? "\":" : "\": ";
    write(value, depth + 1);
  }
  void close() {
    if (first) {
      out() += "{}";
      return;
    }
    newline(depth);
    out() += '}';
  }

  void write(int64_t n, int) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out().append(digits, end);
  }
  void write(bool b, int) { out() += b ? "true" : "false"; }
  void write(const std::string& s, int) { appendJSONString(out(), s); }
  template <Fielded R>
  void write(const R& record, int level) {
    TextWriter nested{doc, indent, level};
    nested.picks = picks;
    visitFields(record, nested);
    nested.close();
  }
  // No conversions: a member of any other type is a mistake in its record.
  template <class T>
  void write(const T&, int) = delete;
  template <class List, class WriteElement>
  void writeList(const List& list, int level, WriteElement writeElement) {
    if (list.empty()) {
      out() += "[]";
      return;
    }
    out() += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out() += ',';
      newline(level + 1);
      writeElement(i, level + 1);
    }
    newline(level);
    out() += ']';
  }
  template <class T>
  void write(const std::vector<T>& list, int level) {
    writeList(list, level, [&](size_t i, int at) { write(list[i], at); });
  }
  // Lists of links and lists are written as runs whose texts are remembered (see `RecordList`).
  template <class T>
  void write(const RecordList<T>& links, int level) {
    if constexpr (std::is_same_v<T, Link>) {
      if (picks) {
        auto picked = picks->find(&links);
        if (picked != picks->end()) return writePicked(links, picked->second, level);
      }
    }
    if (links.empty()) {
      out() += "[]";
      return;
    }
    std::span<EncodedRun> runs = links.encodedRuns();
    encodeForgottenRuns(links, runs, level + 1);
    out() += '[';
    for (size_t k = 0; k < runs.size(); ++k) {
      if (k > 0) out() += ',';
      newline(level + 1);
      if (indent == 0) {
        doc.appendShared(answerRun(links, runs[k], k));
      } else {
        doc.appendShared(fileRun(links, runs[k], k, level + 1));
      }
    }
    newline(level);
    out() += ']';
  }
  template <class T>
  void write(const std::optional<T>& list, int level) {
    if (list) {
      write(*list, level);
    } else {
      out() += "null";
    }
  }
  // Compact only. A run whose records all changed is shared whole when its text is remembered.
  void write(const ChangedLinks& changed, int level) {
    const RecordList<Link>& links = changed.links;
    std::span<EncodedRun> runs = links.encodedRuns();
    out() += '[';
    bool any = false;
    auto comma = [&] {
      if (any) out() += ',';
      any = true;
    };
    for (size_t k = 0; k < runs.size(); ++k) {
      if (links.runChangedAt(k) <= changed.since) continue;
      size_t first = k * recordsPerRun, end = std::min(links.size(), first + recordsPerRun);
      bool whole = true;
      for (size_t i = first; i < end && whole; ++i) whole = links.changedAt(i) > changed.since;
      if (whole && runs[k].answer) {
        comma();
        doc.appendShared(runs[k].answer);
        continue;
      }
      for (size_t i = first; i < end; ++i) {
        if (links.changedAt(i) <= changed.since) continue;
        comma();
        write(links[i], level + 1);
      }
    }
    out() += ']';
  }

  // Indented only: the links `picked` names, in order. A run picked whole is shared as its
  // remembered text.
  void writePicked(const RecordList<Link>& links, const std::vector<bool>& picked, int level) {
    std::span<EncodedRun> runs = links.encodedRuns();
    out() += '[';
    bool any = false;
    auto next = [&] {
      if (any) out() += ',';
      any = true;
      newline(level + 1);
    };
    for (size_t k = 0; k < runs.size(); ++k) {
      size_t first = k * recordsPerRun, end = std::min(links.size(), first + recordsPerRun);
      size_t count =
          static_cast<size_t>(std::count(picked.begin() + static_cast<std::ptrdiff_t>(first),
                                         picked.begin() + static_cast<std::ptrdiff_t>(end), true));
      if (count == 0) continue;
      if (count == end - first) {
        next();
        doc.appendShared(fileRun(links, runs[k], k, level + 1));
        continue;
      }
      for (size_t i = first; i < end; ++i) {
        if (!picked[i]) continue;
        next();
        write(links[i], level + 1);
      }
    }
    if (any) newline(level);
    out() += ']';
  }

  // Compact only. Written afresh: a few hundred records cost less than compressing their runs.
  void write(const LeadingLinks& leading, int level) {
    size_t count = std::min(leading.count, leading.links.size());
    out() += '[';
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) out() += ',';
      write(leading.links[i], level + 1);
    }
    out() += ']';
  }

  // Encodes the runs whose texts of this layout are not remembered, several at once when there
  // are many (the first save or answer after the start, a paste of thousands of links); one or
  // two are left to be encoded in order as they are laid out.
  template <class T>
  void encodeForgottenRuns(const RecordList<T>& links, std::span<EncodedRun> runs, int level) {
    constexpr size_t runsEach = 4;  // fewer are not worth starting a thread for
    std::vector<size_t> forgotten;
    for (size_t k = 0; k < runs.size(); ++k) {
      const EncodedRun& run = runs[k];
      bool remembered =
          indent == 0 ? run.answer != nullptr : run.fileText != nullptr && run.fileDepth == level;
      if (!remembered) forgotten.push_back(k);
    }
    if (forgotten.size() < 2 * runsEach) return;
    runInParallel(forgotten.size(), runsEach, [&](size_t i) {
      size_t k = forgotten[i];
      if (indent == 0) {
        answerRun(links, runs[k], k);
      } else {
        fileRun(links, runs[k], k, level);
      }
    });
  }

  // The `k`th run of records as text of this layout, each record at depth `level`.
  template <class T>
  static void writeRun(const RecordList<T>& links, size_t k, int indent, int level,
                       std::string& text) {
    auto loan = scratchTexts().borrow();
    StateText& scratch = *loan;
    scratch.own.clear();
    TextWriter writer{scratch, indent, level};
    size_t first = k * recordsPerRun, end = std::min(links.size(), first + recordsPerRun);
    for (size_t i = first; i < end; ++i) {
      if (i > first) {
        scratch.own += ',';
        writer.newline(level);
      }
      writer.write(links[i], level);
    }
    // Copied once at its exact size: a string grown piece by piece would keep up to twice its
    // size for as long as it is kept.
    text = scratch.own;
  }

  // The indented text of the `k`th run of records at this depth, remembered in `run`.
  template <class T>
  std::shared_ptr<const std::string> fileRun(const RecordList<T>& links, EncodedRun& run, size_t k,
                                             int level) {
    if (run.fileText && run.fileDepth == level) return run.fileText;
    std::string text;
    writeRun(links, k, indent, level, text);
    run.fileText = std::make_shared<const std::string>(std::move(text));
    run.fileDepth = level;
    return run.fileText;
  }

  // The compact text of the `k`th run of records, compressed, remembered in `run`.
  template <class T>
  static std::shared_ptr<const DeflatedText> answerRun(const RecordList<T>& links, EncodedRun& run,
                                                       size_t k) {
    if (run.answer) return run.answer;
    std::string text;
    writeRun(links, k, 0, 0, text);
    run.answer = std::make_shared<const DeflatedText>(deflateText(text));
    return run.answer;
  }
};

}  // namespace

orderedJson linkJSON(const Link& link) { return TreeBuilder::toJSON(link); }
orderedJson batchJSON(const Batch& batch) { return TreeBuilder::toJSON(batch); }
orderedJson historyGroupJSON(const HistoryGroup& group) { return TreeBuilder::toJSON(group); }
orderedJson linksJSON(const RecordList<Link>& links) { return TreeBuilder::toJSON(links); }
orderedJson stateJSON(const State& state) { return TreeBuilder::toJSON(state); }

void StateText::appendShared(std::shared_ptr<const std::string> text) {
  shared.push_back({own.size(), std::move(text), nullptr});
}

void StateText::appendShared(std::shared_ptr<const DeflatedText> deflated) {
  shared.push_back({own.size(), nullptr, std::move(deflated)});
}

size_t StateText::size() const {
  size_t total = own.size();
  for (const Shared& piece : shared)
    total += piece.text ? piece.text->size() : piece.deflated->length;
  return total;
}

namespace {

// A part of a state text in order: plain, or a remembered compressed run.
struct Segment {
  std::string_view text;
  std::shared_ptr<const DeflatedText> deflated;
};

std::vector<Segment> segmentsOf(const StateText& doc) {
  std::vector<Segment> all;
  all.reserve(doc.shared.size() * 2 + 1);
  std::string_view own = doc.own;
  size_t from = 0;
  for (const StateText::Shared& piece : doc.shared) {
    all.push_back({own.substr(from, piece.ownBefore - from), nullptr});
    all.push_back(
        {piece.text ? std::string_view(*piece.text) : std::string_view(), piece.deflated});
    from = piece.ownBefore;
  }
  all.push_back({own.substr(from), nullptr});
  return all;
}

// Reads a state text out in order, plain or as one gzip member, inflating remembered runs of a
// plain text a part at a time.
class StateTextReader final : public TextReader {
 public:
  StateTextReader(StateText doc, bool gzipped) : doc_(std::move(doc)) {
    if (!gzipped) {
      segments_ = segmentsOf(doc_);
      size_ = doc_.size();
      return;
    }
    gzip_ = std::make_unique<GzipWriter>();
    for (const Segment& segment : segmentsOf(doc_)) {
      if (segment.deflated) {
        gzip_->add(segment.deflated);
      } else {
        gzip_->add(segment.text);
      }
    }
    for (std::string_view part : gzip_->finishInParts()) {
      segments_.push_back({part, nullptr});
      size_ += part.size();
    }
  }

  uint64_t size() const override { return size_; }

  size_t read(char* out, size_t room) override {
    size_t done = 0;
    while (done < room && next_ < segments_.size()) {
      const Segment& segment = segments_[next_];
      size_t n = 0;
      if (segment.deflated) {
        if (!inflating_) {
          if (!inflater_) inflater_ = std::make_unique<Inflater>();
          inflater_->start(*segment.deflated);
          inflating_ = true;
        }
        n = inflater_->read(out + done, room - done);
      } else {
        n = std::min(room - done, segment.text.size() - offset_);
        std::memcpy(out + done, segment.text.data() + offset_, n);
        offset_ += n;
      }
      done += n;
      if (n == 0 || (!segment.deflated && offset_ == segment.text.size())) {
        ++next_;
        offset_ = 0;
        inflating_ = false;
      }
    }
    return done;
  }

 private:
  StateText doc_;
  std::unique_ptr<GzipWriter> gzip_;  // the member's parts, when compressed
  std::vector<Segment> segments_;
  uint64_t size_ = 0;
  size_t next_ = 0;
  size_t offset_ = 0;  // into a plain segment
  bool inflating_ = false;
  std::unique_ptr<Inflater> inflater_;
};

}  // namespace

std::string StateText::join() const {
  StateTextReader reader(*this, false);
  return readWhole(reader);
}

std::string StateText::gzip() const {
  StateTextReader reader(*this, true);
  return readWhole(reader);
}

std::vector<std::string_view> StateText::pieces() const {
  std::vector<std::string_view> all;
  for (const Segment& segment : segmentsOf(*this)) all.push_back(segment.text);
  return all;
}

std::unique_ptr<TextReader> readStateText(StateText doc, bool gzipped) {
  return std::make_unique<StateTextReader>(std::move(doc), gzipped);
}

StateText gatherStateFile(const State& state) {
  StateText doc;
  TextWriter writer{doc, 2};
  visitFields(state, writer);
  writer.close();
  return doc;
}

void appendPickedStateFile(StateText& doc, const State& state, const LinkPicks& picks) {
  TextWriter writer{doc, 2};
  writer.picks = &picks;
  visitFields(state, writer);
  writer.close();
}

StateText gatherStateAnswer(const State& state, const std::string& problem) {
  // The keys in byte order, as an answer map would write them. "problem" is left out when
  // there is none, so that normal answers keep their bytes.
  StateText doc;
  TextWriter writer{doc, 0};
  writer.field("batches", state.Batches);
  writer.field("history", state.History);
  writer.field("links", state.Links);
  if (!problem.empty()) writer.field("problem", problem);
  writer.close();
  doc.own += '\n';
  return doc;
}

StateText gatherFirstLook(const State& state, size_t count, const std::string& problem) {
  StateText doc;
  TextWriter writer{doc, 0};
  writer.field("batches", state.Batches);
  writer.member("first", true);
  writer.member("history", std::vector<HistoryGroup>{});
  writer.member("links", LeadingLinks{state.Links, count});
  if (!problem.empty()) writer.field("problem", problem);
  writer.member("queueLength", static_cast<int64_t>(state.Links.size()));
  writer.close();
  doc.own += '\n';
  return doc;
}

StateText gatherLinksAnswer(const RecordList<Link>& links) {
  StateText doc;
  TextWriter writer{doc, 0};
  writer.field("links", links);
  writer.field("ok", true);
  writer.close();
  doc.own += '\n';
  return doc;
}

namespace {

// A history group as a change answer sends it: its own members, then the links that changed
// since `since` and the ids of those that left, or all its links when it is new since then.
void writeChangedGroup(TextWriter& writer, const HistoryGroup& group, bool isNew, uint64_t since) {
  writer.member("id", group.ID);
  writer.member("name", group.Name);
  writer.member("archivedAt", group.ArchivedAt);
  if (group.Watch) writer.member("watch", *group.Watch);
  if (isNew || !group.Links) {
    writer.member("links", group.Links);
    writer.member("removedLinks", std::vector<int64_t>{});
    return;
  }
  writer.member("links", ChangedLinks{*group.Links, since});
  writer.member("removedLinks", group.Links->removedSince(since));
}

bool canTellChangesSince(const State& state, const StateVersions& versions, uint64_t since) {
  if (!versions.started || !versions.idsUnique || since < versions.knownFrom) return false;
  if (versions.groups.size() != state.History.size()) return false;
  if (!state.Links.tellsChangesSince(since)) return false;
  for (size_t i = 0; i < state.History.size(); ++i) {
    const HistoryGroup& group = state.History[i];
    bool existed = versions.groups[i].joined <= since;
    if (existed && group.Links && !group.Links->tellsChangesSince(since)) return false;
  }
  return true;
}

}  // namespace

std::optional<StateText> gatherStateChanges(const State& state, const StateVersions& versions,
                                            uint64_t since, uint64_t version,
                                            const std::string& problem) {
  if (since >= version || !canTellChangesSince(state, versions, since)) return std::nullopt;
  StateText doc;
  TextWriter writer{doc, 0};
  writer.member("since", static_cast<int64_t>(since));
  writer.member("version", static_cast<int64_t>(version));
  writer.member("links", ChangedLinks{state.Links, since});
  writer.member("removedLinks", state.Links.removedSince(since));
  writer.member("batches", state.Batches);
  writer.out() += ",\"history\":[";
  bool any = false;
  for (size_t i = 0; i < state.History.size(); ++i) {
    const HistoryGroup& group = state.History[i];
    const StateVersions::SeenGroup& seen = versions.groups[i];
    bool isNew = seen.joined > since;
    bool changed =
        isNew || seen.changed > since || (group.Links && group.Links->lastChange() > since);
    if (!changed) continue;
    if (any) writer.out() += ',';
    any = true;
    TextWriter nested{doc, 0, 1};
    writeChangedGroup(nested, group, isNew, since);
    nested.close();
  }
  writer.out() += ']';
  std::vector<int64_t> removedGroups;
  for (const StateVersions::RemovedGroup& removed : versions.removedGroups) {
    if (removed.version > since) removedGroups.push_back(removed.id);
  }
  writer.member("removedGroups", removedGroups);
  if (!problem.empty()) writer.member("problem", problem);
  writer.close();
  doc.own += '\n';
  return doc;
}

std::string encodeStateFile(const State& state) { return gatherStateFile(state).join(); }

std::string encodeStateAnswer(const State& state, const std::string& problem) {
  std::string text = gatherStateAnswer(state, problem).join();
  text.pop_back();
  return text;
}

}  // namespace tarnwick
