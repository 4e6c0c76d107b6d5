// The table of XML-RPC ping services a submission is sent to.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

struct pingService {
  std::string Name;      // shown in results and the log; never sent
  std::string Endpoint;  // always tried first
  std::string Fallback;  // tried when Endpoint did not accept; empty when there is none
};

// The five public services, in the order results list them.
inline std::vector<pingService> defaultPingServices() {
  return {
      {"Ping-O-Matic", "https://rpc.pingomatic.com/RPC2", "http://rpc.pingomatic.com/"},
      {"Twingly", "https://rpc.twingly.com/", ""},
      {"blo.gs", "http://ping.blo.gs/", ""},
      {"FC2", "http://ping.fc2.com/", ""},
      {"Bloggerei", "https://www.bloggerei.de/ping/", ""},
  };
}

}  // namespace tarnwick
