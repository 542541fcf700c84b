#pragma once
// Keeping credentials out of what the agent writes. Threat model: an operator
// pastes log lines, `--check` output and journal extracts into tickets and
// chats; none of that may carry a password, a client secret or the user
// information of a URL.
//
// Two rules, applied to every log line, standard output line and service log
// line (core/log.cpp, systemd/service_manager.cpp):
//  - the user information of every URL ("scheme://user:pass@host") is dropped;
//  - every text registered with hideInOutput() is replaced by "****".
// Thread-safe: secrets are registered at start-up and read by any thread.
//
// Presigned URLs (attachments, uploads) carry their signatures in the query:
// log lines, error texts, the task dump and the dry run show them without
// it (withoutQuery, urlsWithoutQuery). The task ledger keeps each task
// document, and `mavrel task` prints it, so redactDocument leaves in it no
// signature, no URL user information and no value of a secret key.
//
// A URL is found whichever way JSON writes its slashes ("https:\/\/h",
// "https:\u002F\u002Fh"): some encoders escape them all, and a URL they wrote
// must lose its secrets as a plain one does.
#include <string>
#include <string_view>
#include <vector>

namespace mavrel {

inline constexpr std::string_view kMask = "****";

// The URL with its user information dropped ("https://u:p@h/x" -> "https://h/x").
// Where user information ends is read generously: the last "@" of the URL
// (up to a blank, a quote or the end of the text), so that a password holding
// "@", "/" or "?" never shows, even when a parser would have read the URL
// differently. Every URL in a longer text is treated, slashes escaped or not
// (see above); other text is unchanged.
std::string withoutUserInfo(std::string_view text);

// `text` with each of `secrets` replaced by "****" and URL user information
// dropped. Secrets shorter than 3 characters are left alone: masking them
// would garble ordinary words without protecting anything.
std::string redactText(std::string_view text, const std::vector<std::string>& secrets);

// The URL without its query and fragment ("https://h/x?X-Amz-Signature=s#f"
// -> "https://h/x"); a text without "?" or "#" is returned as it is.
std::string withoutQuery(std::string_view url);

// The text with every http(s) URL in it (scheme in any case, slashes escaped
// or not) cut before its query string. A URL runs to a blank or to an
// unescaped quote, so that the URLs inside JSON strings are found too and a
// JSON string stays one; other text is unchanged.
std::string urlsWithoutQuery(std::string_view text);

// A JSON document with the user information of every URL dropped
// (withoutUserInfo), every http(s) URL cut before its query
// (urlsWithoutQuery), and the value under every key that names a secret
// ("password", "secret", "token", "credential", "authorization", "pwd",
// "apikey", any case, anywhere in the key) replaced whole by the string
// "****", whatever its type: a number, a list or an object under such a key
// is as secret as a string, and a string in its place keeps a valid document
// valid, so the ledger can still read the task back. Keys themselves are kept
// as they are. A text that does not open with "{" or "[" gets only the URL
// rules. A scan rather than a parse: the documents run to tens of MiB and
// keep their layout byte for byte otherwise.
std::string redactDocument(std::string_view body);

// Whether a key or variable name names a secret: it holds one of the words
// above, in any case ("SYNC_CLIENT_SECRET", "dbPassword").
bool namesSecret(std::string_view name);

// Registers a secret for every later output line (see above).
void hideInOutput(std::string_view secret);
// `text` as the output channels write it: redactText with the registered secrets.
std::string redacted(std::string_view text);
// Forgets every registered secret (tests).
void clearHiddenSecrets();

}  // namespace mavrel
