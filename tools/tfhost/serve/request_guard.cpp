/*
 * Makes the secret of a run and judges requests against it and against the server's own names.
 * CheckSource compares the Host and Origin headers with the accepted names and port, and reads
 * what the browser says of the request's source. TokenMatches is a separate step, so the caller
 * decides which paths need the token. A guard does not change once built, so several threads may
 * ask it at once.
 */
#include "request_guard.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>

#include "failure.h"

namespace tfcli {

std::string NewToken()
{
  uint8_t bytes[24];
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so the rest is fetched until all 24 are
  // there.
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got <= 0) throw Failure("cannot read the system's random source for the token");
    filled += static_cast<size_t>(got);
  }
  std::string token;
  for (const uint8_t byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    token += digits;
  }
  return token;
}

RequestGuard::RequestGuard(std::string token, int port, std::vector<std::string> hosts)
    : m_token(std::move(token)), m_port(port), m_hosts(std::move(hosts))
{
}

bool RequestGuard::KnownHost(const std::string& host_and_port) const
{
  std::string port = ":";
  port.append(std::to_string(m_port));
  // With port 8765, "localhost:8765" leaves "localhost"; a bare ":8765" is too short and fails.
  if (host_and_port.size() <= port.size() || !host_and_port.ends_with(port)) return false;
  std::string_view host(host_and_port.data(), host_and_port.size() - port.size());
  // An IPv6 address stands in brackets in a Host header.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::find(m_hosts.begin(), m_hosts.end(), host) != m_hosts.end();
}

GuardVerdict RequestGuard::CheckSource(const std::string& host, const std::string& origin,
                                       const std::string& fetch_site) const
{
  if (host.empty()) return {false, "the request names no Host"};
  if (!KnownHost(host)) return {false, "the request is for the host \"" + host + "\", not for this server"};
  // An absent Origin is accepted, as browsers leave it out of many plain GET requests.
  if (!origin.empty()) {
    const std::string prefix = "http://";
    if (origin.rfind(prefix, 0) != 0 || !KnownHost(origin.substr(prefix.size())))
      return {false, "the request comes from a page of another site (Origin " + origin + ")"};
  }
  // "none" is what a browser sends when the user opened the address directly.
  if (!fetch_site.empty() && fetch_site != "same-origin" && fetch_site != "none")
    return {false, "the request comes from a page of another site (Sec-Fetch-Site " + fetch_site + ")"};
  return {true, ""};
}

bool RequestGuard::TokenMatches(const std::string& given) const
{
  if (given.size() != m_token.size()) return false;
  unsigned difference = 0;
  // Differences are gathered over the whole length instead of returning at the first one.
  for (size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned>(static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(m_token[i]));
  return difference == 0;
}

}  // namespace tfcli
