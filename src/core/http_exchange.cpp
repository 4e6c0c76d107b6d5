// The redirect loop both outgoing clients share, and the client's entry points. Redirects are
// followed here, hop by hop, rather than by the library, so that each hop gets the proxy of its
// own scheme and host (an http page that redirects to https takes the https proxy, a redirect
// to loopback goes direct) and so that a redirect whose target cannot be used fails the
// exchange instead of passing as an answer. Targets are resolved against the request URL as a
// browser resolves them (core/http_hops.h). A paced exchange passes each hop through its gate,
// so the page, every redirect hop, robots.txt and the search each wait their turn at their host.
#include "core/http_exchange.h"

#include <optional>
#include <utility>

#include "core/http_hops.h"

namespace tarnwick {

namespace hops {

namespace {

constexpr long maxRedirects = 10;

HttpResult failure(std::string why) {
  HttpResult result;
  result.Error = std::move(why);
  return result;
}

// The hold an answer from `host` asks for: 429 or 503 with a Retry-After that can be read.
std::optional<HostHold> pauseAskedFor(const std::string& host, const HopAnswer& answer) {
  if (answer.status != 429 && answer.status != 503) return std::nullopt;
  const std::string* value = headerValue(answer.headers, "Retry-After");
  if (!value) return std::nullopt;
  std::optional<std::chrono::seconds> wait =
      parseRetryAfter(*value, std::chrono::system_clock::now());
  if (!wait) return std::nullopt;
  return HostHold{host, Clock::now() + *wait};
}

HttpResult refusedByHold(HostHold hold) {
  auto left = std::chrono::ceil<std::chrono::seconds>(hold.Until - Clock::now());
  HttpResult result = failure("not sent: " + hold.Host + " is held for another " +
                              std::to_string(left.count()) + " s by its Retry-After");
  result.Hold = std::move(hold);
  return result;
}

}  // namespace

HttpResult exchange(const std::string& url, Method method, Clock::time_point deadline,
                    const Pacing& pacing, const OneHop& oneHop) {
  URLParts hop = withEscapes(splitURL(url));
  for (long hops = 0;; ++hops) {
    if (std::string why = unrequestable(hop); !why.empty())
      return failure(why + ": " + joinURL(hop));
    if (timeLeft(deadline).count() <= 0) return failure("time limit reached");
    std::string host;
    std::optional<HostGate::Ticket> ticket;  // open until this hop has ended
    if (pacing.Gate) {
      host = gateHostKey(hop);
      Clock::time_point arrived = Clock::now();
      HostGate::Entry entry = pacing.Gate->enter(host, pacing.LongestWait);
      if (!entry.Open) return refusedByHold({host, entry.HeldUntil});
      // Politeness is not the host's slowness: the wait does not use up the exchange's time.
      deadline += Clock::now() - arrived;
      ticket.emplace(std::move(*entry.Open));
    }
    HopAnswer answer = oneHop(hop, method, deadline);
    if (!answer.headersDone) return failure(std::move(answer.error));
    const std::string* location = headerValue(answer.headers, "Location");
    if (!followsRedirect(answer.status) || !location || location->empty()) {
      // The final response. A cap, a time limit or a broken connection while its body was
      // being read keeps the bytes that had arrived.
      HttpResult result;
      if (pacing.Gate) {
        result.Hold = pauseAskedFor(host, answer);
        // Recorded before the ticket closes, so that the next in line already meets it.
        if (result.Hold) pacing.Gate->hold(host, result.Hold->Until);
      }
      result.Responded = true;
      result.Status = answer.status;
      result.FinalURL = joinURL(hop);
      result.Headers = std::move(answer.headers);
      result.Body = std::move(answer.body);
      return result;
    }
    if (hops + 1 > maxRedirects) return failure("stopped after 10 redirects");
    hop = redirectTarget(hop, withEscapes(splitURL(*location)));
    if (method.post && answer.status != 307 && answer.status != 308) method = Method{};
  }
}

}  // namespace hops

HttpClient httpClient(std::chrono::milliseconds timeout, const NetworkSettings& network,
                      const Pacing& pacing) {
  return HttpClient{timeout, network, pacing};
}

HttpResult httpGet(const HttpClient& client, const std::string& url, const HeaderList& headers,
                   size_t bodyCap) {
  return hops::backendExchange(client, url, headers, hops::Method{}, bodyCap,
                               hops::Clock::now() + client.Timeout);
}

HttpResult httpPost(const HttpClient& client, const std::string& url,
                    const std::string& contentType, const std::string& body, size_t bodyCap) {
  return hops::backendExchange(client, url, {}, hops::Method{true, contentType, body}, bodyCap,
                               hops::Clock::now() + client.Timeout);
}

}  // namespace tarnwick
