// The data file as it may be found after a crash or an edit by hand: what decodes must encode
// and decode again to the same state, and its state answer must be JSON.
#include "fuzz_support.h"
#include "store/state_codec.h"

using namespace tarnwick;
using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<State> state = decodeStateFile(std::string(fuzzing::asText(data, size)));
  if (!state) return 0;
  std::string encoded = encodeStateFile(*state);
  std::optional<State> again = decodeStateFile(encoded);
  require(again.has_value(), "what was encoded decodes");
  require(encodeStateFile(*again) == encoded, "what was encoded decodes to the same state");
  require(again->NextID == state->NextID && again->NextBatchID == state->NextBatchID &&
              again->NextGroupID == state->NextGroupID,
          "the counters survive a save");

  std::string answer = encodeStateAnswer(*state, "a problem");
  orderedJson parsed = orderedJson::parse(answer, nullptr, false);
  require(!parsed.is_discarded() && parsed.is_object(), "the state answer is a JSON object");
  require(parsed["links"].size() == state->Links.size(), "the answer holds every queue link");
  require(parsed["history"].size() == state->History.size(), "the answer holds every group");
  return 0;
}
