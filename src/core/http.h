// The HTTP exchange as handlers see it: plain records, independent of the server library,
// so that handlers can be called directly and the server swapped per platform.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_io.h"
#include "core/text_reader.h"

namespace tarnwick {

struct App;

struct Request {
  std::string method;
  std::string path;   // without the query string
  std::string query;  // raw, without "?"
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::unique_ptr<TextReader> bodyReader;  // in place of `body`: read out while it is sent
};

// The whole body, read out of `res.bodyReader` when the answer has one.
std::string bodyText(Response& res);

using Handler = void (*)(App&, const Request&, Response&);

// Every JSON answer: compact, one line feed at the end, "application/json", status 200.
void writeJSON(Response& res, const orderedJson& value);
void writeJSON(Response& res, const AnswerMap& map);

// Decodes the request body into `record` via its `decodeRecord(JsonFields&, T&)`.
// Never fails: a missing, cut (over 1 MiB) or malformed body leaves the record at zero,
// and a member of the wrong type stays zero while the others are filled.
template <class T>
void readBodyJSON(const Request& request, T* record) {
  *record = T{};
  orderedJson value = parseFirstJSONValue(request.body);
  JsonFields fields(value);
  decodeRecord(fields, *record);
}

// The first value of `key` in a raw query string, decoded the way HTML forms encode it
// ("+" is a space, %XX a byte). Pairs with a malformed escape or a ";" are skipped.
std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key);

// A file to save: status 200, exactly `contentType` (no charset), and Content-Disposition
// "attachment" with `fileName`, which must need no quoting.
void writeDownload(Response& res, const std::string& fileName, const std::string& contentType,
                   std::string body);

// The 404 answer of unknown paths and missing downloads.
void writeNotFound(Response& res);

}  // namespace tarnwick
