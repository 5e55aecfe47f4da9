// The extra request headers of an HTTP exchange: built from the exchange's
// header setting, split into lines for the request, and shown in the log
// with their secrets masked; the same masking for the credentials of a URL.
#ifndef VORNLINK_TRANSPORT_HTTP_HEADERS_H_
#define VORNLINK_TRANSPORT_HTTP_HEADERS_H_

#include <string>
#include <string_view>
#include <vector>

#include "transport/transport_context.h"

namespace vornlink {

// What the log shows in place of a secret.
inline constexpr char kMaskedSecret[] = "********";

// The header block for `header_template` (the exchange's header setting,
// not "0"; lines separated by CR LF or LF):
//  - for the job validation (prefix "IJV"): "\r\nAuthorization: Basic "
//    + Base64 of user name, ":" and password + "\r\n" appended; logged 'h'
//    as "String to Encode" (the password masked) and "Encoded" (masked);
//  - with the dynamic-length flag "1": every "DynLength" replaced by the
//    number of bytes of `body_as_sent`, the query exactly as it goes out;
//    logged 'h' as "Query length is";
//  - then "\r\n\r\n" appended.
// Thread-safe; reads only `context`.
std::string BuildHttpHeaders(const std::string& header_template, const std::string& body_as_sent,
                             const TransportContext& context);

// Base64 of `bytes` (standard alphabet, "=" padding, no line breaks).
std::string Base64Encode(std::string_view bytes);

// The lines of a header block, split at CR LF or a bare LF, without their
// line ends; empty lines and lines without a ":" after a name are dropped.
std::vector<std::string> HeaderLines(std::string_view block);

// `block` with the value of every header that carries a credential
// (Authorization, Proxy-Authorization, Cookie, and any name holding "auth",
// "token", "key", "secret", "passw", "cookie", "session" or "credential",
// but not "idempotency") replaced by kMaskedSecret; an Authorization value keeps its scheme word
// ("Basic ********"). Line ends and everything else stay as they are.
std::string MaskHeaderSecrets(std::string_view block);

// `url` with the password of its user part ("scheme://user:password@host")
// replaced by kMaskedSecret: the user part is what stands before the last
// '@' ahead of the first '/', '?' or '#' after the scheme, the password what
// follows its first ':'. Anything else is returned as it is.
std::string MaskUrlPassword(std::string_view url);

}  // namespace vornlink

#endif  // VORNLINK_TRANSPORT_HTTP_HEADERS_H_
