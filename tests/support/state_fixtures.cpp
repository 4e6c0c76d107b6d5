/*
 * Builds links in their starting state and turns a State into data file text and back through the
 * program's own codec.
 */
#include "state_fixtures.h"

#include <gtest/gtest.h>

#include "store/state_codec.h"
#include "store/url.h"

namespace tarnwick::testing {

Link freshLink(int64_t id, const std::string& url, int64_t batchID, const std::string& batchName) {
  Link link;
  link.ID = id;
  link.URL = url;
  link.Host = hostOf(url);
  link.BatchID = batchID;
  link.BatchName = batchName;
  link.Verdict = verdictUnchecked;
  link.Status = statusQueued;
  link.IndexStatus = indexUnknown;
  link.CreatedAt = "2025-03-07 14:00";
  return link;
}

std::string dataFileFor(const State& state) { return encodeJSON(stateJSON(state), 2); }

State stateFromDataFile(const std::string& text) {
  std::optional<State> state = decodeStateFile(text);
  EXPECT_TRUE(state.has_value()) << "data file does not decode:\n" << text;
  // EXPECT_TRUE records the failure without ending the test, so the caller still needs a State and
  // gets an empty one.
  return state.value_or(State{});
}

}  // namespace tarnwick::testing
