// Reading a request as the server does: the same bytes read whole and in small pieces must give
// the same request, refusals are 400 or 431, the body rule holds, and the request guard and the
// body decoders take whatever comes.
#include <algorithm>

#include "app/routes.h"
#include "app/server.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "history/endpoints.h"
#include "store/endpoints.h"

using namespace tarnwick;
using fuzzing::require;

namespace {

constexpr int port = 8797;

struct Reading {
  RequestReader::Step step = RequestReader::Step::needMore;
  int refusal = 0;
  bool keepAlive = false;
  bool headOnly = false;
  bool cut = false;
  Request request;
  std::string leftOver;  // what belongs to the next request
};

// Hands the bytes over `piece` at a time, as the connection would deliver them.
Reading readInPieces(std::string_view bytes, size_t piece) {
  RequestReader reader;
  Reading reading;
  std::string pending;
  size_t offered = 0;
  for (;;) {
    if (reading.step != RequestReader::Step::headRead) {
      if (offered == bytes.size()) break;
      size_t take = std::min(piece, bytes.size() - offered);
      pending.append(bytes.substr(offered, take));
      offered += take;
    }
    size_t used = 0;
    reading.step = reader.read(pending, used);
    require(used <= pending.size(), "never more bytes used than given");
    pending.erase(0, used);
    if (reading.step == RequestReader::Step::complete ||
        reading.step == RequestReader::Step::refused)
      break;
  }
  reading.refusal = reader.refusal();
  if (reading.step == RequestReader::Step::complete) {
    reading.keepAlive = reader.keepAlive();
    reading.headOnly = reader.headOnly();
    reading.cut = reader.bodyWasCut();
    reading.request = reader.take();
    reading.leftOver = pending + std::string(bytes.substr(offered));
  }
  return reading;
}

bool sameRequest(const Request& a, const Request& b) {
  return a.method == b.method && a.path == b.path && a.query == b.query && a.body == b.body &&
         a.headers == b.headers;
}

void checkComplete(const Reading& reading) {
  const Request& request = reading.request;
  require(!request.method.empty(), "a request has a method");
  require(request.body.size() <= maxBodyBytes + 1, "at most one byte more than a body may be");
  require(!reading.cut || !reading.keepAlive, "a cut body closes the connection");
  for (const auto& [name, value] : request.headers) {
    require(name == toLowerASCII(name), "header names are kept in lower case");
  }
  Response res;
  if (!guardRequest(request, port, res)) {
    require(res.status == 403 && res.body.ends_with("\n"), "a refused request gets 403");
    auto host = request.headers.find("host");
    auto origin = request.headers.find("origin");
    auto site = request.headers.find("sec-fetch-site");
    require(host != request.headers.end() || origin != request.headers.end() ||
                site != request.headers.end(),
            "a request without guarded headers passes");
  }
  addReq add;
  readBodyJSON(request, &add);
  archiveReq archive;
  readBodyJSON(request, &archive);
  idsReq ids;
  readBodyJSON(request, &ids);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 16 + 1;
  std::string_view bytes = fuzzing::asText(data + 1, size - 1);

  using Step = RequestReader::Step;
  Reading whole = readInPieces(bytes, bytes.size() + 1);
  Reading pieces = readInPieces(bytes, piece);
  for (const Reading* reading : {&whole, &pieces}) {
    if (reading->step != Step::refused) continue;
    require(reading->refusal == 400 || reading->refusal == 431, "a refusal is 400 or 431");
  }
  // A head that is still incomplete is checked only once its end has arrived when it comes in
  // pieces, but at once when it comes whole; so one may wait where the other refuses. A
  // request that one reads to its end, the other must read too.
  bool bothEnded = whole.step != Step::needMore && pieces.step != Step::needMore;
  require(!bothEnded || whole.step == pieces.step, "pieces and the whole end alike");
  require((whole.step == Step::complete) == (pieces.step == Step::complete),
          "a request read whole is read in pieces too");
  if (whole.step != Step::complete) return 0;
  require(sameRequest(whole.request, pieces.request), "pieces and the whole read alike");
  require(whole.keepAlive == pieces.keepAlive && whole.headOnly == pieces.headOnly &&
              whole.cut == pieces.cut && whole.leftOver == pieces.leftOver,
          "pieces and the whole leave the connection alike");
  checkComplete(whole);
  return 0;
}
