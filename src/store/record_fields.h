// Each record's members as the data file and the answers name them, in the order they are
// written: the one list that the data file's writer, the answers' value trees and the data
// file's decoder all read. A member added to a record in core/records.h is added to its list
// here, and nothing else changes: the member's type decides how it is written and read.
//
// `v.field(name, member)` is always written (a std::optional list as null while it has no
// value); `v.optionalField(name, member)` is left out while it has no value, so that records
// without it keep their bytes. Only the types of `FieldValue` can be members: any other type
// fails to compile in every visitor.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/heap_optional.h"
#include "core/records.h"

namespace tarnwick {

// `R` is `Record` itself or a const view of it, so that one list serves reading and writing.
template <class R, class Record>
concept RecordOf = std::same_as<std::remove_const_t<R>, Record>;

template <RecordOf<TargetLink> R, class Visitor>
void visitFields(R& target, Visitor&& v) {
  v.field("found", target.Found);
  v.field("href", target.Href);
  v.field("anchorText", target.AnchorText);
  v.field("rel", target.Rel);
  v.field("count", target.Count);
}

template <RecordOf<LinkWatch> R, class Visitor>
void visitFields(R& watch, Visitor&& v) {
  v.field("state", watch.State);
  v.field("since", watch.Since);
  v.field("checkedAt", watch.CheckedAt);
  v.field("misses", watch.Misses);
  v.field("cause", watch.Cause);
}

template <RecordOf<LinkChange> R, class Visitor>
void visitFields(R& change, Visitor&& v) {
  v.field("at", change.At);
  v.field("kind", change.Kind);
  v.field("from", change.From);
  v.field("to", change.To);
}

template <RecordOf<WatchSetting> R, class Visitor>
void visitFields(R& watch, Visitor&& v) {
  v.field("days", watch.Days);
  v.field("nextAt", watch.NextAt);
}

template <RecordOf<Link> R, class Visitor>
void visitFields(R& link, Visitor&& v) {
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
  v.optionalField("watch", link.Watch);
  v.optionalField("changes", link.Changes);
}

template <RecordOf<Batch> R, class Visitor>
void visitFields(R& batch, Visitor&& v) {
  v.field("id", batch.ID);
  v.field("name", batch.Name);
  v.optionalField("watch", batch.Watch);
}

template <RecordOf<HistoryGroup> R, class Visitor>
void visitFields(R& group, Visitor&& v) {
  v.field("id", group.ID);
  v.field("name", group.Name);
  v.field("archivedAt", group.ArchivedAt);
  v.field("links", group.Links);
  v.optionalField("watch", group.Watch);
}

// The data file's top level. The state answer names its lists in another order of its own.
template <RecordOf<State> R, class Visitor>
void visitFields(R& state, Visitor&& v) {
  v.field("nextId", state.NextID);
  v.field("nextBatchId", state.NextBatchID);
  v.field("nextGroupId", state.NextGroupID);
  v.field("links", state.Links);
  v.field("batches", state.Batches);
  v.field("history", state.History);
  v.field("shortcutCreated", state.ShortcutCreated);
}

// --- What a member can be

namespace fields_detail {
// Stands for any visitor where only the shape of a call matters.
struct AnyVisitor {
  template <class T>
  void field(const char*, T&);
  template <class T>
  void optionalField(const char*, T&);
};
}  // namespace fields_detail

// A record with a list above.
template <class R>
concept Fielded = requires(R& record) {
  visitFields(record, fields_detail::AnyVisitor{});
};

template <class T>
struct IsFieldValue : std::false_type {};
template <>
struct IsFieldValue<int64_t> : std::true_type {};
template <>
struct IsFieldValue<bool> : std::true_type {};
template <>
struct IsFieldValue<std::string> : std::true_type {};
template <>
struct IsFieldValue<std::vector<std::string>> : std::true_type {};  // null read as empty
template <>
struct IsFieldValue<std::optional<std::vector<std::string>>> : std::true_type {};
template <Fielded R>
struct IsFieldValue<HeapOptional<R>> : std::true_type {};
template <Fielded R>
struct IsFieldValue<std::optional<R>> : std::true_type {};
template <Fielded R>
struct IsFieldValue<RecordList<R>> : std::true_type {};
template <Fielded R>
struct IsFieldValue<std::optional<RecordList<R>>> : std::true_type {};
template <Fielded R>
struct IsFieldValue<std::vector<R>> : std::true_type {};
template <Fielded R>
struct IsFieldValue<HeapOptional<std::vector<R>>> : std::true_type {};

// The member types the codec writes and reads. Integers are int64_t only: a narrower one
// would change what the file can hold without a word.
template <class T>
concept FieldValue = IsFieldValue<std::remove_const_t<T>>::value;

}  // namespace tarnwick
