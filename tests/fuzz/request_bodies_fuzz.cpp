// Each JSON request body into its record, then through the handlers that change the state
// without going out to the network, over an App of its own in a temporary folder.
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <tuple>

#include "fuzz_support.h"
#include "history/endpoints.h"
#include "index/endpoints.h"
#include "json_compare.h"
#include "state_changes.h"
#include "store/endpoints.h"
#include "store/store.h"
#include "store/url.h"
#include "submission/endpoints.h"

using namespace tarnwick;
using fuzzing::require;
using testing::applyStateChanges;

namespace {

// Each tuple holds references into its record, so the record must outlive it, and == compares
// field by field. A field added to a record must be added here and in asJSON, or the round trip
// will not notice it.
auto fields(const addReq& r) { return std::tie(r.ListName, r.TargetURL, r.Text); }
auto fields(const archiveReq& r) { return std::tie(r.Scope, r.BatchID); }
auto fields(const groupLinkReq& r) { return std::tie(r.GroupID, r.LinkID); }
auto fields(const historyCheckReq& r) { return std::tie(r.GroupID, r.IDs); }
auto fields(const idsReq& r) { return std::tie(r.IDs); }
auto fields(const PingOneReq& r) { return std::tie(r.ID); }

// The keys must be the ones readBodyJSON looks for. Under a wrong key the second decode would miss
// the value, and the comparison would fail for a field that had been filled.
orderedJson asJSON(const addReq& r) {
  return {{"listName", r.ListName}, {"targetUrl", r.TargetURL}, {"text", r.Text}};
}
orderedJson asJSON(const archiveReq& r) { return {{"scope", r.Scope}, {"batchId", r.BatchID}}; }
orderedJson asJSON(const groupLinkReq& r) { return {{"groupId", r.GroupID}, {"linkId", r.LinkID}}; }
orderedJson asJSON(const historyCheckReq& r) { return {{"groupId", r.GroupID}, {"ids", r.IDs}}; }
orderedJson asJSON(const idsReq& r) { return {{"ids", r.IDs}}; }
orderedJson asJSON(const PingOneReq& r) { return {{"id", r.ID}}; }

// Decodes the body into a record, writes the record as a body again, and decodes that.
template <class Record>
void checkRoundTrip(const Request& request) {
  Record first;
  // Whatever this leaves in the record, after a broken body too, is the starting point; the check
  // is that it survives being written and read again.
  readBodyJSON(request, &first);
  Request again{.method = "POST", .path = request.path, .query = {}, .body = {}, .headers = {}};
  again.body = encodeJSON(asJSON(first));
  Record second;
  readBodyJSON(again, &second);
  require(fields(first) == fields(second), "a decoded record written out decodes the same");
}

struct Workspace {
  std::string folder;
  App app;
  Workspace() {
    // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
    // real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-fuzz-XXXXXX");
    require(mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
    folder = pattern;
    app.dataFile = folder + "/tarnwick_data.json";
  }
  ~Workspace() {
    // With an error code, a folder that cannot be removed is ignored instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// The queue's duplicate keys, kept from change to change, equal the keys worked out afresh.
void checkQueueKeys(App& app) {
  // One lock covers the sync and the comparison, so the links and the kept keys belong to the same
  // moment.
  std::lock_guard lock(app.mu);
  syncQueueKeysLocked(app);
  QueueKeys afresh;
  for (const Link& link : app.state.Links) {
    std::string key = dedupeKey(link.URL);
    // Counts links per key, so two links with one key give 2. This must come before the next line,
    // which moves the key away.
    ++afresh.linksWithKey[key];
    afresh.keyOfLink.emplace(link.ID, std::move(key));
  }
  require(app.queueKeys.keyOfLink == afresh.keyOfLink &&
              app.queueKeys.linksWithKey == afresh.linksWithKey,
          "the queue's kept duplicate keys equal the keys worked out afresh");
}

// A body read without nlohmann's reader reads as nlohmann reads it.
void checkPlainBody(const std::string& body) {
  std::string text = withValidUTF8(body);
  std::optional<orderedJson> plain = readPlainBody(text);
  if (!plain) return;
  require(testing::sameKindsAndValues(*plain, testing::firstValueByNlohmann(text)),
          "a plain body reads as nlohmann reads it");
}

// A page's copy of the state, kept by asking with the version it holds.
struct Page {
  orderedJson held;
  std::string version;
};

std::string stateAsked(App& app, const std::string& query, Response& res) {
  Request ask{.method = "GET", .path = "/api/state", .query = query, .body = {}, .headers = {}};
  handleState(app, ask, res);
  for (const auto& [name, value] : res.headers) {
    if (name == "ETag") return value.substr(2, value.size() - 3);
  }
  require(false, "a state answer carries its version");
  return "";
}

// Applying the change answer to the state the page held gives the state answer afresh.
void checkPoll(App& app, Page& page) {
  Response changes;
  std::string version = stateAsked(app, "since=" + page.version, changes);
  if (changes.status == 304) {
    require(version == page.version && bodyText(changes).empty(), "a 304 tells nothing new");
  } else {
    orderedJson answer = orderedJson::parse(bodyText(changes));
    page.held = answer.contains("since") ? applyStateChanges(std::move(page.held), answer)
                                         : std::move(answer);
  }
  page.version = version;
  Response fresh;
  require(stateAsked(app, "", fresh) == version, "the version stays while nothing changes");
  require(page.held == orderedJson::parse(bodyText(fresh)),
          "a change answer applied to the state held gives the state answer");
}

void checkAnswer(Response& res, bool hasOK) {
  require(res.status == 200, "a handler answers 200");
  std::string body = bodyText(res);
  // The empty test comes first because back() on an empty string is undefined.
  require(!body.empty() && body.back() == '\n', "an answer ends in a line feed");
  orderedJson parsed = orderedJson::parse(body, nullptr, false);
  require(!parsed.is_discarded() && parsed.is_object(), "an answer is a JSON object");
  require(!hasOK || parsed.contains("ok"), "a change answer says whether it went through");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Workspace* workspace = new Workspace;  // lives to the end: the saver joins at exit
  Request request{.method = "POST", .path = "/api/add", .query = {}, .body = {}, .headers = {}};
  request.body = std::string(fuzzing::asText(data, size));

  checkPlainBody(request.body);
  checkRoundTrip<addReq>(request);
  checkRoundTrip<archiveReq>(request);
  checkRoundTrip<groupLinkReq>(request);
  checkRoundTrip<historyCheckReq>(request);
  checkRoundTrip<idsReq>(request);
  checkRoundTrip<PingOneReq>(request);

  App& app = workspace->app;
  {
    std::lock_guard lock(app.mu);
    app.state = State{};
  }
  Page page;
  {
    Response whole;
    page.version = stateAsked(app, "", whole);
    page.held = orderedJson::parse(bodyText(whole));
  }
  using LocalHandler = void (*)(App&, const Request&, Response&);
  for (LocalHandler handler :
       {handleAdd, handleArchive, handleRestore, handleDeleteHistory, handleDeleteQueue}) {
    Response res;
    handler(app, request, res);
    checkAnswer(res, true);
    checkQueueKeys(app);
    checkPoll(app, page);
  }
  Response state;
  handleState(app, request, state);
  checkAnswer(state, false);
  return 0;
}
