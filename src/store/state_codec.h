// The JSON forms of the state's records: the value trees of the answers, the data file's
// text and its decoder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/app.h"
#include "core/deflate.h"
#include "core/json_io.h"
#include "core/records.h"
#include "core/text_reader.h"

namespace tarnwick {

// JSON forms, members in declaration order.
orderedJson linkJSON(const Link& link);
orderedJson batchJSON(const Batch& batch);
orderedJson historyGroupJSON(const HistoryGroup& group);
orderedJson linksJSON(const RecordList<Link>& links);
orderedJson stateJSON(const State& state);

// A document written from the state: the small texts of its own, and the remembered texts of
// its links (shared with the state, never changed). Gathered while `mu` is held, joined into
// one text after it is released, so that a large state holds the lock only for the links
// that changed since they were last written: the data file shares the texts of runs of links,
// answers their compressed texts (`RecordList::encodedRuns`).
struct StateText {
  struct Shared {
    size_t ownBefore;  // how much of `own` comes before this text
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const DeflatedText> deflated;  // in place of `text`
  };
  std::string own;
  std::vector<Shared> shared;

  void appendShared(std::shared_ptr<const std::string> text);
  void appendShared(std::shared_ptr<const DeflatedText> deflated);
  size_t size() const;
  std::string join() const;
  // The same text as one gzip member.
  std::string gzip() const;
  // The same text as pieces in order, valid while this lives; only for texts shared plain.
  std::vector<std::string_view> pieces() const;
};

// Reads `doc` out a part at a time, plain or as one gzip member, never joined whole.
std::unique_ptr<TextReader> readStateText(StateText doc, bool gzipped);

// The data file: the text of `encodeJSON(stateJSON(state), 2)`. Caller holds `mu`.
StateText gatherStateFile(const State& state);
// For each list of links it names, which of its links to write (by position).
using LinkPicks = std::unordered_map<const RecordList<Link>*, std::vector<bool>>;
// Appends the data file's text of `state` in which each list of links that `picks` names holds
// only the links picked, in order (the journal's, store/journal.h). Caller holds `mu`.
void appendPickedStateFile(StateText& doc, const State& state, const LinkPicks& picks);
// The state answer with its final line feed: the answer map of the three lists, with
// "problem" last when it is not empty. Caller holds `mu`.
StateText gatherStateAnswer(const State& state, const std::string& problem);
// A first look at a large state, with its final line feed: the state answer's members with only
// the first `count` queue links and no history group, and beside them "first": true and
// "queueLength" (every queue link). It stands for no version of the state. Caller holds `mu`.
StateText gatherFirstLook(const State& state, size_t count, const std::string& problem);
// The answer {"links": [the queue], "ok": true} with its final line feed. Caller holds `mu`.
StateText gatherLinksAnswer(const RecordList<Link>& links);

// The state's change answer: what changed since version `since`, told at `version` (the
// state's version now, from `stateVersionLocked`), with its final line feed. The queue's links
// that joined or changed, the ids of those that left, every list, the history groups that
// joined or changed (a new one with all its links, others with their links that joined or
// changed and the ids of those that left), the ids of groups that left, and "problem" while it
// is not empty. Nothing when `since` is not a version whose changes can be told (older than
// what is kept, or not one this process gave out before `version`). Caller holds `mu`.
std::optional<StateText> gatherStateChanges(const State& state, const StateVersions& versions,
                                            uint64_t since, uint64_t version,
                                            const std::string& problem);

// The same texts joined at once (the state answer without its line feed).
std::string encodeStateFile(const State& state);
std::string encodeStateAnswer(const State& state, const std::string& problem = "");

// Decodes a data file's text, bytes that are not UTF-8 read as U+FFFD. Nothing when it is not
// JSON or any value anywhere has the wrong type; otherwise the state with missing lists empty
// and each counter raised to at least 1 and above the highest id of its kind in use.
std::optional<State> decodeStateFile(const std::string& text);

}  // namespace tarnwick
