// The journal's text and reading it back (see journal.h). An entry is
//   {"base":{"bytes":B,"crc32":C},"queue":OPS,"groups":[OPS, ...],"state":STATE}
// where STATE is the data file's text of the state with only the links that are not the base's
// (their remembered texts shared, so that making it under `mu` encodes next to nothing),
// and each OPS tells one list of links in order: [first, last] is the base list's links at those
// positions, a number n the next n links of that list in STATE. The groups' OPS follow the
// history of STATE; a group's base list is the base file's group of the same id.
#include "store/journal.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "core/json_io.h"
#include "store/state_codec.h"

namespace tarnwick {

namespace {

constexpr size_t nowhere = std::numeric_limits<size_t>::max();

JournalBase::Links baseOf(const RecordList<Link>& links) {
  JournalBase::Links base;
  base.origin = links.origin();
  base.changeNumber = links.changeNumber();
  base.ids.reserve(links.size());
  for (const Link& link : links) base.ids.push_back(link.ID);
  std::vector<int64_t> sorted = base.ids;
  std::sort(sorted.begin(), sorted.end());
  base.idsUnique = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  return base;
}

size_t positionOf(const JournalBase::Links& base, int64_t id) {
  if (base.positions.empty() && !base.ids.empty()) {
    base.positions.reserve(base.ids.size());
    for (size_t i = 0; i < base.ids.size(); ++i) base.positions.emplace(base.ids[i], i);
  }
  auto found = base.positions.find(id);
  return found == base.positions.end() ? nowhere : found->second;
}

// Writes one list's OPS: runs of base positions that follow each other become one range.
class OpsWriter {
 public:
  explicit OpsWriter(std::string& out) : out_(out) { out_ += '['; }
  void base(size_t at) {
    endLiterals();
    if (from_ != nowhere && at == to_ + 1) {
      to_ = at;
      return;
    }
    endRange();
    from_ = to_ = at;
  }
  void literal() {
    endRange();
    ++literals_;
  }
  void finish() {
    endRange();
    endLiterals();
    out_ += ']';
  }

 private:
  void separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void endRange() {
    if (from_ == nowhere) return;
    separate();
    out_ += '[' + std::to_string(from_) + ',' + std::to_string(to_) + ']';
    from_ = nowhere;
  }
  void endLiterals() {
    if (literals_ == 0) return;
    separate();
    out_ += std::to_string(literals_);
    literals_ = 0;
  }

  std::string& out_;
  bool first_ = true;
  size_t from_ = nowhere, to_ = nowhere;
  size_t literals_ = 0;
};

// Tells `links` against `base` (null: a list the base file did not have): a link is the base's
// when its list is the one the file was written from (the same origin), it has not changed
// since, and the file holds its id once. The others are picked to be written in the entry.
void describeLinks(const RecordList<Link>& links, const JournalBase::Links* base, uint64_t version,
                   std::string& out, std::vector<bool>& picked) {
  OpsWriter ops(out);
  picked.assign(links.size(), false);
  bool usable = base && base->idsUnique && links.origin() == base->origin;
  // Nothing left the list since: its first links are the file's, at the same positions.
  bool inPlace = usable && links.onlyJoinedSince(base->changeNumber);
  for (size_t i = 0; i < links.size(); ++i) {
    size_t at = nowhere;
    if (usable && links.changedAt(i) <= version) {
      int64_t id = links[i].ID;
      if (!inPlace) {
        at = positionOf(*base, id);
      } else if (i < base->ids.size() && base->ids[i] == id) {
        at = i;
      }
    }
    if (at != nowhere) {
      ops.base(at);
    } else {
      ops.literal();
      picked[i] = true;
    }
  }
  ops.finish();
}

void appendEntry(const State& state, const JournalBase& base, StateText& doc) {
  std::string& out = doc.own;
  LinkPicks picks;
  out += "{\"base\":{\"bytes\":" + std::to_string(base.bytes) +
         ",\"crc32\":" + std::to_string(base.crc) + "},\"queue\":";
  describeLinks(state.Links, &base.queue, base.version, out, picks[&state.Links]);
  out += ",\"groups\":[";
  for (size_t g = 0; g < state.History.size(); ++g) {
    const HistoryGroup& group = state.History[g];
    if (g > 0) out += ',';
    if (!group.Links) {
      out += "[]";
      continue;
    }
    auto inBase = base.groups.find(group.ID);
    describeLinks(*group.Links, inBase == base.groups.end() ? nullptr : &inBase->second,
                  base.version, out, picks[&*group.Links]);
  }
  out += "],\"state\":";
  appendPickedStateFile(doc, state, picks);
  out += '}';
}

// --- Reading an entry back

struct Op {
  size_t first = 0, last = 0;  // a range of base positions, when `count` is 0
  size_t count = 0;            // else this many links of the entry's own
};

// The OPS of a list, checked against a base list of `baseSize` links of which `used` are taken
// already and `literalCount` links of the entry's own; false when they do not fit.
bool readOps(const orderedJson& value, size_t baseSize, std::vector<bool>& used,
             size_t literalCount, std::vector<Op>& ops) {
  if (!value.is_array()) return false;
  size_t literals = 0;
  for (const orderedJson& item : value) {
    Op op;
    if (item.is_number_unsigned()) {
      op.count = item.get<size_t>();
      if (op.count == 0 || op.count > literalCount - literals) return false;
      literals += op.count;
    } else if (item.is_array() && item.size() == 2 && item[0].is_number_unsigned() &&
               item[1].is_number_unsigned()) {
      op.first = item[0].get<size_t>();
      op.last = item[1].get<size_t>();
      if (op.first > op.last || op.last >= baseSize) return false;
      for (size_t at = op.first; at <= op.last; ++at) {
        if (used[at]) return false;
        used[at] = true;
      }
    } else {
      return false;
    }
    ops.push_back(op);
  }
  return literals == literalCount;
}

std::vector<Link> takeAll(RecordList<Link>& links) {
  return links.extractIf([](const Link&) { return true; });
}

RecordList<Link> assemble(const std::vector<Op>& ops, std::vector<Link>& base,
                          std::vector<Link>& literals, size_t& nextLiteral) {
  std::vector<Link> out;
  for (const Op& op : ops) {
    if (op.count == 0) {
      for (size_t at = op.first; at <= op.last; ++at) out.push_back(std::move(base[at]));
    } else {
      for (size_t i = 0; i < op.count; ++i) out.push_back(std::move(literals[nextLiteral++]));
    }
  }
  return RecordList<Link>(std::move(out));
}

const orderedJson* entryFor(const orderedJson& journal, uint64_t bytes, uint32_t crc) {
  const orderedJson* entries =
      journal.is_object() && journal.contains("entries") ? &journal["entries"] : nullptr;
  if (!entries || !entries->is_array()) return nullptr;
  for (const orderedJson& entry : *entries) {
    if (!entry.is_object() || !entry.contains("base")) continue;
    const orderedJson& base = entry["base"];
    if (base.is_object() && base.value("bytes", orderedJson()) == bytes &&
        base.value("crc32", orderedJson()) == crc)
      return &entry;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<JournalBase> captureJournalBase(const State& state) {
  auto base = std::make_shared<JournalBase>();
  base->version = latestStateVersion();
  base->queue = baseOf(state.Links);
  std::vector<int64_t> seen;
  for (const HistoryGroup& group : state.History) {
    if (!group.Links) continue;
    auto [at, added] = base->groups.try_emplace(group.ID, baseOf(*group.Links));
    if (!added) seen.push_back(group.ID);
  }
  // Two groups of one id cannot be told apart: neither is taken from the file.
  for (int64_t id : seen) base->groups.erase(id);
  return base;
}

uint32_t crcOfPieces(const std::vector<std::string_view>& pieces) {
  uLong crc = crc32_z(0L, Z_NULL, 0);
  for (std::string_view piece : pieces)
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
  return static_cast<uint32_t>(crc);
}

StateText journalText(const State& state, const std::vector<const JournalBase*>& bases) {
  StateText doc;
  doc.own = "{\"journal\":1,\"entries\":[";
  for (size_t i = 0; i < bases.size(); ++i) {
    if (i > 0) doc.own += ',';
    appendEntry(state, *bases[i], doc);
  }
  doc.own += "]}\n";
  return doc;
}

JournalRead applyJournal(std::string_view text, uint64_t bytes, uint32_t crc, State& state) {
  orderedJson journal = orderedJson::parse(text, nullptr, false);
  if (journal.is_discarded() || !journal.is_object() ||
      journal.value("journal", orderedJson()) != 1)
    return JournalRead::unreadable;
  const orderedJson* entry = entryFor(journal, bytes, crc);
  if (!entry) return JournalRead::stale;
  if (!entry->contains("state") || !entry->contains("queue") || !entry->contains("groups"))
    return JournalRead::unreadable;
  std::optional<State> told = decodeStateFile(encodeJSON((*entry)["state"]));
  const orderedJson& groupOps = (*entry)["groups"];
  if (!told || !groupOps.is_array() || groupOps.size() != told->History.size())
    return JournalRead::unreadable;

  // Checked whole before anything is taken from `state`.
  std::vector<bool> queueUsed(state.Links.size());
  std::vector<Op> queueOps;
  if (!readOps((*entry)["queue"], state.Links.size(), queueUsed, told->Links.size(), queueOps))
    return JournalRead::unreadable;
  std::unordered_map<int64_t, size_t> baseGroupAt;
  for (size_t g = 0; g < state.History.size(); ++g) baseGroupAt.try_emplace(state.History[g].ID, g);
  std::vector<std::vector<bool>> groupUsed(state.History.size());
  for (size_t g = 0; g < state.History.size(); ++g) {
    groupUsed[g].resize(state.History[g].Links ? state.History[g].Links->size() : 0);
  }
  std::vector<std::vector<Op>> opsOfGroup(told->History.size());
  std::vector<size_t> baseOfGroup(told->History.size(), nowhere);
  for (size_t g = 0; g < told->History.size(); ++g) {
    const HistoryGroup& group = told->History[g];
    auto inBase = baseGroupAt.find(group.ID);
    std::vector<bool> none;
    std::vector<bool>& used = inBase == baseGroupAt.end() ? none : groupUsed[inBase->second];
    size_t literalCount = group.Links ? group.Links->size() : 0;
    if (!readOps(groupOps[g], used.size(), used, literalCount, opsOfGroup[g]))
      return JournalRead::unreadable;
    if (inBase != baseGroupAt.end()) baseOfGroup[g] = inBase->second;
  }

  State result;
  result.NextID = told->NextID;
  result.NextBatchID = told->NextBatchID;
  result.NextGroupID = told->NextGroupID;
  result.ShortcutCreated = told->ShortcutCreated;
  result.Batches = std::move(told->Batches);
  std::vector<Link> baseQueue = takeAll(state.Links);
  std::vector<Link> toldQueue = takeAll(told->Links);
  size_t next = 0;
  result.Links = assemble(queueOps, baseQueue, toldQueue, next);
  std::vector<std::vector<Link>> baseGroups(state.History.size());
  for (size_t g = 0; g < state.History.size(); ++g) {
    if (state.History[g].Links) baseGroups[g] = takeAll(*state.History[g].Links);
  }
  for (size_t g = 0; g < told->History.size(); ++g) {
    HistoryGroup& group = told->History[g];
    std::vector<Link> noBase;
    std::vector<Link>& from = baseOfGroup[g] == nowhere ? noBase : baseGroups[baseOfGroup[g]];
    std::vector<Link> own = group.Links ? takeAll(*group.Links) : std::vector<Link>{};
    bool hadLinks = group.Links.has_value();
    next = 0;
    RecordList<Link> links = assemble(opsOfGroup[g], from, own, next);
    if (hadLinks || !links.empty()) group.Links = std::move(links);
    result.History.push_back(std::move(group));
  }
  state = std::move(result);
  return JournalRead::applied;
}

}  // namespace tarnwick
