// Who may drive tfhost serve: a request must name this server in its Host header (a page elsewhere that
// rebinds its own name to the loopback address names itself), come from this server's own pages when a
// browser says where it comes from (Origin, Sec-Fetch-Site), and carry the token of this run.
#pragma once

#include <string>
#include <vector>

namespace tfcli {

// A fresh token of 48 hex digits from the system's random source.
std::string NewToken();

struct GuardVerdict {
  bool allowed = false;
  std::string reason;  // why not, for the 403 answer
};

class RequestGuard {
 public:
  // `hosts`: the names and addresses the server answers to (without the port).
  RequestGuard(std::string token, int port, std::vector<std::string> hosts);

  // The Host, Origin and Sec-Fetch-Site headers as sent (empty when absent).
  GuardVerdict CheckSource(const std::string& host, const std::string& origin, const std::string& fetch_site) const;
  // The token, compared in time that does not depend on where it differs.
  bool TokenMatches(const std::string& given) const;

  const std::string& Token() const { return m_token; }

 private:
  bool KnownHost(const std::string& host_and_port) const;

  std::string m_token;
  int m_port;
  std::vector<std::string> m_hosts;
};

}  // namespace tfcli
