/*
 * Writes a ping's XML body, posts it and turns the reply into a yes or no. The caller builds the
 * payload first and passes it in, so one body can serve many services. From there pingServiceOnce
 * calls pingCall for one or two addresses, and pingCall leaves the verdict to pingReplyAccepted.
 */
#include "submission/xmlrpc.h"

#include <chrono>

#include "core/http_client.h"
#include "core/xml_escape.h"

namespace tarnwick {

std::string pingPayload(std::string_view method, std::string_view title, std::string_view pageURL,
                        std::string_view changesURL, std::string_view rssURL) {
  std::string body = "<?xml version=\"1.0\"?>\n<methodCall><methodName>";
  body += method;
  body += "</methodName><params>";
  // Escaping happens here, for values; the method name above goes in as given, so it must hold no
  // markup.
  auto param = [&body](std::string_view value) {
    body += "<param><value><string>";
    body += xmlEscape(value);
    body += "</string></value></param>";
  };
  param(title);
  param(pageURL);
  if (method == extendedPingMethod) {
    param(changesURL);
    param(rssURL);
  }
  body += "</params></methodCall>";
  return body;
}

bool pingReplyAccepted(long status, std::string_view body) {
  if (status != 200) return false;
  // An empty body is fine here, and a tag that straddles the cap is not found.
  std::string_view read = body.substr(0, pingReplyCap);
  return read.find("<methodResponse") != std::string_view::npos &&
         read.find("<fault>") == std::string_view::npos;
}

bool pingCall(const std::string& endpoint, const std::string& payload, const Settings& settings) {
  HttpClient client = httpClient(settings.timeLimits.ping, settings.network);
  HttpResult reply = httpPost(client, endpoint, "text/xml", payload, pingReplyCap);
  if (!reply.Responded) return false;
  return pingReplyAccepted(reply.Status, reply.Body);
}

bool pingServiceOnce(const pingService& svc, const std::string& payload, const Settings& settings) {
  if (pingCall(svc.Endpoint, payload, settings)) return true;
  return !svc.Fallback.empty() && pingCall(svc.Fallback, payload, settings);
}

}  // namespace tarnwick
