// Which requests may change the unit: a form sent by POST from the unit's own
// pages, carrying its session itself.
#include "rack/webcgi/cgi_form.h"
#include "rack/webcgi/request.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// The host (with its port, if any) of an address "scheme://host[:port]/...";
// false when the text names none.
bool address_host(const char* address, const char** host, size_t* length)
{
    const char* scheme_end = strstr(address, "://");
    if (scheme_end == nullptr)
        return false;
    *host = scheme_end + 3;
    *length = strcspn(*host, "/?#");
    return *length > 0 && memchr(*host, '@', *length) == nullptr;
}

// The length of the host without its port ("[::1]:80" gives "[::1]").
size_t without_port(const char* host, size_t length)
{
    const char* bracket = static_cast<const char*>(memchr(host, ']', length));
    const char* from = bracket ? bracket : host;
    const char* colon = static_cast<const char*>(memchr(from, ':', length - (from - host)));
    return colon ? static_cast<size_t>(colon - host) : length;
}

bool same_text(const char* a, size_t a_length, const char* b, size_t b_length)
{
    return a_length == b_length && strncasecmp(a, b, a_length) == 0;
}

// Whether the request's Origin, or without one its Referer, names this unit's
// own host (HTTP_HOST, else SERVER_NAME); a request naming neither passes.
bool from_own_host()
{
    const char* origin = getenv("HTTP_ORIGIN");
    const char* source = origin && origin[0] ? origin : getenv("HTTP_REFERER");
    if (source == nullptr || source[0] == 0)
        return true;
    const char* host;
    size_t length;
    if (!address_host(source, &host, &length))
        return false;
    const char* own = getenv("HTTP_HOST");
    if (own && own[0])
        return same_text(host, length, own, strlen(own));
    own = getenv("SERVER_NAME");
    if (own == nullptr || own[0] == 0)
        return false;
    return same_text(host, without_port(host, length), own, without_port(own, strlen(own)));
}

} // namespace

const char* change_refusal(bool session_from_form)
{
    if (cgi_method() != CGI_METHOD_POST)
        return "changes are taken only from a form sent by POST";
    if (!from_own_host())
        return "changes are taken only from this unit's own pages";
    if (!session_from_form)
        return "changes need the session in the form that carries them";
    return nullptr;
}
