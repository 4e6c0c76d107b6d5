#include "store/state_codec.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "core/lending_pool.h"
#include "core/parallel.h"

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
    object[key] = toJSON(value);
  }
  // A member that is left out, not written as null, while it has no value.
  // `value`: a std::optional or a HeapOptional.
  template <class Optional>
  void optionalField(const char* key, const Optional& value) {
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
  static orderedJson toJSON(const RecordList<T>& list) {
    orderedJson array = orderedJson::array();
    for (const T& element : list) array.push_back(toJSON(element));
    return array;
  }
  template <class List>
  static orderedJson toJSON(const std::optional<List>& list) {
    return list ? toJSON(*list) : orderedJson(nullptr);
  }
};

// Writes JSON text straight from the records, in the layout of `encodeJSON`. Lists of links
// reuse the remembered texts of their runs when they are still there (see `RecordList`), so a
// save or a state answer encodes only the runs that changed since the last one.
struct TextWriter {
  StateText& doc;
  int indent;  // 0: compact
  int depth = 0;
  bool first = true;

  std::string& out() { return doc.own; }

  void newline(int level) {
    if (indent == 0) return;
    out() += '\n';
    out().append(static_cast<size_t>(indent * level), ' ');
  }

  template <class T>
  void field(const char* key, const T& value) {
    out() += first ? '{' : ',';
    first = false;
    newline(depth + 1);
    // Keys are this program's own names: nothing in them needs escaping.
    out() += '"';
    out() += key;
    out() += indent == 0 ? "\":" : "\": ";
    write(value, depth + 1);
  }
  template <class Optional>
  void optionalField(const char* key, const Optional& value) {
    if (value) field(key, *value);
  }
  void close() {
    if (first) {
      out() += "{}";
      return;
    }
    newline(depth);
    out() += '}';
  }

  template <class Record, class Visit>
  void writeRecord(const Record& record, int level, Visit visit) {
    TextWriter nested{doc, indent, level};
    visit(record, nested);
    nested.close();
  }
  void write(int64_t n, int) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out().append(digits, end);
  }
  void write(bool b, int) { out() += b ? "true" : "false"; }
  void write(const std::string& s, int) { appendJSONString(out(), s); }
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
    if (links.empty()) {
      out() += "[]";
      return;
    }
    encodeForgottenRuns(links, level + 1);
    out() += '[';
    for (size_t k = 0; k * recordsPerRun < links.size(); ++k) {
      if (k > 0) out() += ',';
      newline(level + 1);
      if (indent == 0) {
        doc.appendShared(answerRun(links, k));
      } else {
        doc.appendShared(fileRun(links, k, level + 1));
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

  // Encodes the runs whose texts of this layout are not remembered, several at once when there
  // are many (the first save or answer after the start, a paste of thousands of links); one or
  // two are left to be encoded in order as they are laid out.
  template <class T>
  void encodeForgottenRuns(const RecordList<T>& links, int level) {
    constexpr size_t runsEach = 4;  // fewer are not worth starting a thread for
    size_t runs = (links.size() + recordsPerRun - 1) / recordsPerRun;
    links.runAt(runs - 1);  // the texts' places made before several threads fill them
    std::vector<size_t> forgotten;
    for (size_t k = 0; k < runs; ++k) {
      const EncodedRun& run = links.runAt(k);
      bool remembered =
          indent == 0 ? run.answer != nullptr : run.fileText != nullptr && run.fileDepth == level;
      if (!remembered) forgotten.push_back(k);
    }
    if (forgotten.size() < 2 * runsEach) return;
    runInParallel(forgotten.size(), runsEach, [&](size_t i) {
      if (indent == 0) {
        answerRun(links, forgotten[i]);
      } else {
        fileRun(links, forgotten[i], level);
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

  // The indented text of the `k`th run of records at this depth, remembered beside them.
  template <class T>
  std::shared_ptr<const std::string> fileRun(const RecordList<T>& links, size_t k, int level) {
    EncodedRun& run = links.runAt(k);
    if (run.fileText && run.fileDepth == level) return run.fileText;
    std::string text;
    writeRun(links, k, indent, level, text);
    run.fileText = std::make_shared<const std::string>(std::move(text));
    run.fileDepth = level;
    return run.fileText;
  }

  // The compact text of the `k`th run of records, compressed, remembered beside them.
  template <class T>
  static std::shared_ptr<const DeflatedText> answerRun(const RecordList<T>& links, size_t k) {
    EncodedRun& run = links.runAt(k);
    if (run.answer) return run.answer;
    std::string text;
    writeRun(links, k, 0, 0, text);
    run.answer = std::make_shared<const DeflatedText>(deflateText(text));
    return run.answer;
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

orderedJson linksJSON(const RecordList<Link>& links) { return TreeBuilder::toJSON(links); }

orderedJson stateJSON(const State& state) {
  TreeBuilder tree;
  visitState(state, tree);
  return tree.object;
}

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
  visitState(state, writer);
  writer.close();
  return doc;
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

StateText gatherLinksAnswer(const RecordList<Link>& links) {
  StateText doc;
  TextWriter writer{doc, 0};
  writer.field("links", links);
  writer.field("ok", true);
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
