#include "http/client.h"

namespace mavrel::http {
// Placeholder until the libcurl client lands.
Expected<Response> send(const Context&, const Request&) { return Error::msg("http client not built yet"); }
std::string reasonPhrase(int) { return ""; }
std::string Response::statusLine() const { return std::to_string(status); }
std::optional<std::string> Response::header(std::string_view) const { return std::nullopt; }
std::string BodyTooLarge::text() const { return "body too large"; }
std::string formEncode(std::vector<std::pair<std::string, std::string>>) { return ""; }
}  // namespace mavrel::http
