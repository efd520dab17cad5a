// Who may make a tag read-only. It cannot be undone, so it takes more than the
// other card routes: a page's origin must be one NFC_BRIDGE_ALLOWED_ORIGINS
// lists (the default that lets every origin use the reader never lets one
// lock a tag), "null" never is one even when listed (any sandboxed frame or
// file page sends it), and a request without Origin that Fetch Metadata marks
// cross-site (a form or an image of another site) is refused as "null".
// Requests without Origin and without Fetch Metadata (local programs, curl)
// pass, as they do for the other routes.
#pragma once

#include <optional>
#include <string>

#include "app/settings.hpp"
#include "http/context.hpp"

namespace app {

// "origin not allowed: ORIGIN" when the request may not lock a tag.
std::optional<std::string> lockRefusal(const Access& access, const http::Request& request);

}  // namespace app
