/*
 * Checks XML-RPC pings from the request text up to a service with its fallback. The first tests
 * compare escaping, payloads and the reply rule on plain strings. The later ones send real HTTP
 * requests to a fake server on loopback, which answers with a set reply per path and records what
 * it received. The sample replies below serve both the reply rule and the calls over HTTP, so the
 * two are held to the same verdicts.
 */
#include "submission/xmlrpc.h"

#include <gtest/gtest.h>

#include <string>

#include "running_binary.h"
#include "core/xml_escape.h"
#include "xmlrpc_fake.h"

namespace tarnwick::testing {

namespace {

// Moves on one character after a match, so overlapping matches would count too. The needle
// "<param>" does not match the enclosing "<params>", because the closing bracket is part of it.
size_t countOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

const std::string htmlPage = "<!DOCTYPE html><html><body><h1>Ping received</h1></body></html>";
const std::string faultReply =
    "<?xml version=\"1.0\"?><methodResponse><fault><value><struct>"
    "<member><name>faultCode</name><value><int>-32601</int></value></member>"
    "<member><name>faultString</name><value><string>no such method</string></value></member>"
    "</struct></value></fault></methodResponse>";
// Reports an error through its own flerror member but holds no "<fault>" tag, so the tests expect
// it to be accepted.
const std::string flerrorReply =
    "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>"
    "<member><name>flerror</name><value><boolean>1</boolean></value></member>"
    "<member><name>message</name><value><string>Too many pings</string></value></member>"
    "</struct></value></param></params></methodResponse>";

// A methodResponse whose "<fault>" starts at byte `at` of the body.
std::string faultAt(size_t at) {
  std::string body = "<methodResponse>";
  // The opening tag is 16 bytes long, so `at` must be at least 16, or the unsigned subtraction
  // wraps round. For 60000 it adds 59984 spaces.
  body.append(at - body.size(), ' ');
  return body + "<fault></fault></methodResponse>";
}

}  // namespace

// --- Request body

TEST(XmlEscape, ReplacesFiveCharactersInOnePass) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a & b", "a &amp; b"},
      {"<b>\"q\" 'a'</b>", "&lt;b&gt;&quot;q&quot; &apos;a&apos;&lt;/b&gt;"},
      {"&amp;", "&amp;amp;"},  // an entity in the input is escaped again
      {"caf\xC3\xA9\t\x01", "caf\xC3\xA9\t\x01"},
  };
  // One pass means that the ampersands the escaping itself writes are not escaped again. Bytes
  // outside the five characters, including UTF-8 sequences and control characters, pass through as
  // they are.
  for (const Case& c : cases) EXPECT_EQ(xmlEscape(c.in), c.out) << c.in;
}

// The last two arguments are given here to show that a plain ping leaves them out of the body.
TEST(PingPayload, PlainPingIsTwoEscapedStringParams) {
  std::string body = pingPayload("weblogUpdates.ping", "Tom & Jerry <3 > all",
                                 "https://example.com/a?x=1&y=2", "ignored", "ignored too");
  EXPECT_EQ(body,
            "<?xml version=\"1.0\"?>\n<methodCall><methodName>weblogUpdates.ping</methodName>"
            "<params><param><value><string>Tom &amp; Jerry &lt;3 &gt; all</string></value>"
            "</param><param><value><string>https://example.com/a?x=1&amp;y=2</string></value>"
            "</param></params></methodCall>");
}

// Parameters are told apart by position alone, so the empty third one must still be written, or
// the feed address would move into its place.
TEST(PingPayload, ExtendedPingIsFourStringParamsWithEmptyOnesKept) {
  std::string body = pingPayload("weblogUpdates.extendedPing", "A&B", "https://ex.com/?p=1&q=2", "",
                                 "https://ex.com/feed");
  EXPECT_EQ(body,
            "<?xml version=\"1.0\"?>\n<methodCall><methodName>weblogUpdates.extendedPing"
            "</methodName><params>"
            "<param><value><string>A&amp;B</string></value></param>"
            "<param><value><string>https://ex.com/?p=1&amp;q=2</string></value></param>"
            "<param><value><string></string></value></param>"
            "<param><value><string>https://ex.com/feed</string></value></param>"
            "</params></methodCall>");
}

// Only the exact extended name gives four parameters; another letter case or an empty name falls
// back to the two of a plain ping.
TEST(PingPayload, ParamCountDependsOnExactMethodName) {
  struct Case {
    std::string method;
    size_t params;
  } cases[] = {
      {"weblogUpdates.ping", 2},
      {"weblogUpdates.extendedPing", 4},
      {"weblogUpdates.ExtendedPing", 2},
      {"", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(countOf(pingPayload(c.method, "", "", "", ""), "<param>"), c.params) << c.method;
  }
}

// --- Reply acceptance

TEST(PingReplyAccepted, OnlyStatus200WithMethodResponseAndNoFault) {
  // The two cap cases pin the boundary to the byte. "<fault>" is 7 bytes long, so starting at
  // pingReplyCap - 7 it ends on the last byte looked at and refuses the reply; starting at the
  // cap, it lies wholly outside and is ignored.
  struct Case {
    const char* name;
    long status;
    std::string body;
    bool accepted;
  } cases[] = {
      {"success", 200, xmlrpcSuccess, true},
      {"fault", 200, faultReply, false},
      {"HTML page", 200, htmlPage, false},
      {"flerror 1 without fault", 200, flerrorReply, true},
      {"empty body", 200, "", false},
      {"success body with 500", 500, xmlrpcSuccess, false},
      {"success body with 201", 201, xmlrpcSuccess, false},
      {"tags are case-sensitive (fault)", 200, "<methodResponse><FAULT>", true},
      {"tags are case-sensitive (response)", 200, "<methodresponse>", false},
      {"fault ending at the cap", 200, faultAt(pingReplyCap - 7), false},
      {"fault starting at the cap", 200, faultAt(pingReplyCap), true},
  };
  for (const Case& c : cases) EXPECT_EQ(pingReplyAccepted(c.status, c.body), c.accepted) << c.name;
}

// --- One call over HTTP

TEST(PingCall, PostsTextXmlWithoutBrowserIdentity) {
  XmlRpcFake fake;
  // An empty FakeReply keeps its defaults, which the tests count on being an accepted answer.
  fake.reply("/RPC2", {});
  std::string payload = pingPayload("weblogUpdates.ping", "T", "https://example.com/");
  EXPECT_TRUE(pingCall(fake.url("/RPC2"), payload, {}));

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, payload);
  EXPECT_EQ(requests[0].headers["content-type"], "text/xml");
  // Indexing a missing header yields an empty string, so this holds both when no user agent is
  // sent and when another one is.
  EXPECT_EQ(requests[0].headers["user-agent"].find("Mozilla"), std::string::npos);
  EXPECT_EQ(requests[0].headers.count("accept-language"), 0u);
}

TEST(PingCall, AcceptsOnlyWhatTheReplyRuleAccepts) {
  struct Case {
    const char* name;
    FakeReply reply;
    bool accepted;
  } cases[] = {
      {"success", {200, xmlrpcSuccess}, true},
      {"fault", {200, faultReply}, false},
      {"HTML page", {200, htmlPage}, false},
      {"non-200 with a good body", {503, xmlrpcSuccess}, false},
      {"flerror 1 without fault", {200, flerrorReply}, true},
      {"fault inside the first 64 KiB", {200, faultAt(60000)}, false},
      {"fault beyond the first 64 KiB", {200, faultAt(pingReplyCap + 10)}, true},
  };
  XmlRpcFake fake;
  for (const Case& c : cases) {
    // The fake is shared by the cases, so this sets a new reply for the same path before each
    // call.
    fake.reply("/", c.reply);
    EXPECT_EQ(pingCall(fake.url("/"), "<x/>", {}), c.accepted) << c.name;
  }
}

TEST(PingCall, NoAnswerIsARefusal) {
  // The port was free a moment ago, so nothing is expected to listen there and the connection
  // fails.
  EXPECT_FALSE(pingCall("http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/", "<x/>", {}));
  EXPECT_FALSE(pingCall("not a url", "<x/>", {}));

  // A success that would arrive after the 5 s limit never counts.
  XmlRpcFake fake;
  // The delay is half a second past the limit, so the call has to give up before this otherwise
  // good reply arrives.
  fake.reply("/slow", {200, xmlrpcSuccess, std::chrono::milliseconds(5500)});
  EXPECT_FALSE(pingCall(fake.url("/slow"), "<x/>", {}));
}

// --- One service with its fallback

TEST(PingServiceOnce, FallbackOnlyAfterTheEndpointFailed) {
  XmlRpcFake fake;
  fake.reply("/ok", {});
  fake.reply("/refuses", {200, faultReply});
  fake.reply("/fallback", {});
  // Tries to this address never reach the fake, so an unreachable endpoint shows up below as a
  // lone "/fallback" request.
  std::string deadPort = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/";

  struct Case {
    const char* name;
    pingService svc;
    bool accepted;
    // Besides the order, this shows that an endpoint which accepts leaves the fallback uncalled
    // and that an empty fallback causes no second request.
    std::vector<std::string> paths;  // requests the fake saw, in order
  } cases[] = {
      {"endpoint accepts", {"S", fake.url("/ok"), fake.url("/fallback")}, true, {"/ok"}},
      {"endpoint refuses",
       {"S", fake.url("/refuses"), fake.url("/fallback")},
       true,
       {"/refuses", "/fallback"}},
      {"endpoint unreachable", {"S", deadPort, fake.url("/fallback")}, true, {"/fallback"}},
      {"both refuse",
       {"S", fake.url("/refuses"), fake.url("/refuses")},
       false,
       {"/refuses", "/refuses"}},
      {"no fallback", {"S", fake.url("/refuses"), ""}, false, {"/refuses"}},
  };
  // The fake's record grows across the cases, and `seen` marks where the current one begins. The
  // first case leaves 1 request, so the second reads from index 1, finds 2 and moves the mark to
  // 3.
  size_t seen = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(pingServiceOnce(c.svc, "<same/>", {}), c.accepted) << c.name;
    auto requests = fake.requests();
    std::vector<std::string> paths;
    for (size_t i = seen; i < requests.size(); ++i) {
      paths.push_back(requests[i].path);
      // The fallback must be sent the same payload as the endpoint.
      EXPECT_EQ(requests[i].body, "<same/>") << c.name;
    }
    seen = requests.size();
    EXPECT_EQ(paths, c.paths) << c.name;
  }
}

}  // namespace tarnwick::testing
