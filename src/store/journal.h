// The change journal: beside a large data file, what changed since that file was written, so
// that a change is on disk in the time a few kilobytes take rather than the time the whole file
// takes (at 200,000 links the file is over 100 MB, and rewriting it durably takes longer than a
// user should wait for a click to answer). The saver writes the journal for every change, and
// its compactor writes the state into a new data file in the background a little later; a
// program that ends normally leaves the data file only.
//
// A journal holds one or two entries, each written against one data file as it is on disk (its
// length and CRC-32): the whole state as it is now, told as ranges of that file's links that are
// unchanged plus the links and everything else as they are now. Loading takes the entry written
// against the data file found; an entry for another file is stale and never applied. While a new
// data file is being written, the journal has an entry for the old file and one for the new one,
// so whichever of the two is on disk when the program stops finds its entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/records.h"
#include "store/state_codec.h"

namespace tarnwick {

// A data file as a journal entry is written against: what it is on disk, and what its lists of
// links held, so that a link of the state can be told to be the same as one of the file's.
struct JournalBase {
  uint64_t bytes = 0;
  uint32_t crc = 0;
  // The newest state version when the file's text was taken: a link stamped later has changed.
  uint64_t version = 0;

  struct Links {
    uint64_t origin = 0;        // `RecordList::origin` of the list the file was written from
    uint64_t changeNumber = 0;  // and its `changeNumber` then
    std::vector<int64_t> ids;   // in the file's order
    bool idsUnique = true;      // no link is told apart from another of the same id
    // Position of each id, worked out the first time a list lost links since the file.
    mutable std::unordered_map<int64_t, size_t> positions;
  };
  Links queue;
  std::unordered_map<int64_t, Links> groups;  // by group id
};

// What the lists of `state` hold now, as the base of a file written from this state in the same
// hold of `mu`; `bytes` and `crc` are the caller's to set from the text. Caller holds `mu`.
std::shared_ptr<JournalBase> captureJournalBase(const State& state);

// CRC-32 of a text given in pieces.
uint32_t crcOfPieces(const std::vector<std::string_view>& pieces);

// The journal's text: one entry for each of `bases` (one or two), each telling `state` against
// that base, written out after `mu` is released. Caller holds `mu`.
StateText journalText(const State& state, const std::vector<const JournalBase*>& bases);

enum class JournalRead {
  applied,     // `state` is now the state the entry told
  stale,       // no entry was written against this data file; `state` is unchanged
  unreadable,  // not a journal, or its entry does not fit the file; `state` is unchanged
};

// Takes the entry of journal `text` written against a data file of `bytes` bytes with CRC-32
// `crc` and puts the state it tells in the place of `state`, which was decoded from that file.
JournalRead applyJournal(std::string_view text, uint64_t bytes, uint32_t crc, State& state);

}  // namespace tarnwick
