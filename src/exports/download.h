// The answer of every download: a file name for the browser's save dialog and the body.
#pragma once

#include <string>

#include "core/http.h"

namespace tarnwick {

// Status 200 with exactly the given Content-Type (no charset) and an attachment disposition.
inline void setDownload(Response& res, const char* contentType, const char* fileName,
                        std::string body) {
  res.status = 200;
  res.contentType = contentType;
  res.headers.push_back(
      {"Content-Disposition", std::string("attachment; filename=\"") + fileName + "\""});
  res.body = std::move(body);
}

}  // namespace tarnwick
