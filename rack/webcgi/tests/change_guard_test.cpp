// Which requests may change the unit: method, Origin or Referer, and where the
// session came from.
#include "rack/webcgi/request.h"
#include "rack/webcgi/tests/form_fixture.h"

#include <gtest/gtest.h>

namespace {

const char* const FORM = "application/x-www-form-urlencoded";

TEST(ChangeGuard, OnlyPostFromTheOwnHostWithTheFormSession)
{
    struct guard_case {
        const char* method;
        const char* origin;
        const char* referer;
        const char* host;
        const char* server_name;
        bool form_session;
        bool allowed;
    };
    const guard_case cases[] = {
        {"POST", "http://unit:8080", nullptr, "unit:8080", nullptr, true, true},
        {"POST", "http://UNIT:8080", nullptr, "unit:8080", nullptr, true, true},
        {"POST", nullptr, "http://unit:8080/cgi-bin/webcgi?session=Ab12cd", "unit:8080", nullptr, true, true},
        {"POST", nullptr, nullptr, "unit:8080", nullptr, true, true}, // a client naming no source
        {"POST", "http://[fe80::1]:80", nullptr, "[fe80::1]:80", nullptr, true, true},
        {"POST", "http://unit:8080", nullptr, nullptr, "unit", true, true},
        {"POST", "https://unit", nullptr, nullptr, "unit", true, true},
        {"GET", nullptr, nullptr, "unit:8080", nullptr, true, false},
        {"POST", "http://evil.example", nullptr, "unit:8080", nullptr, true, false},
        {"POST", "http://evil.example", "http://unit:8080/", "unit:8080", nullptr, true, false}, // Origin first
        {"POST", "null", nullptr, "unit:8080", nullptr, true, false},
        {"POST", "http://unit:9090", nullptr, "unit:8080", nullptr, true, false},
        {"POST", "http://unit.evil.example:8080", nullptr, "unit:8080", nullptr, true, false},
        {"POST", "http://unit:8080@evil.example", nullptr, "unit:8080", nullptr, true, false},
        {"POST", nullptr, "http://evil.example/?session=Ab12cd", "unit:8080", nullptr, true, false},
        {"POST", "http://unit:8080", nullptr, nullptr, nullptr, true, false}, // own host unknown
        {"POST", "http://evil.example:80", nullptr, nullptr, "unit", true, false},
        {"POST", "http://unit:8080", nullptr, "unit:8080", nullptr, false, false},
    };
    for (const auto& c : cases) {
        parse_request({{"REQUEST_METHOD", c.method}, {"QUERY_STRING", "a=1"}, {"CONTENT_TYPE", FORM},
                       {"CONTENT_LENGTH", "3"}},
                      "a=1");
        for (const char* name : {"HTTP_ORIGIN", "HTTP_HOST", "SERVER_NAME"})
            unsetenv(name);
        const std::pair<const char*, const char*> variables[] = {
            {"HTTP_ORIGIN", c.origin}, {"HTTP_REFERER", c.referer}, {"HTTP_HOST", c.host},
            {"SERVER_NAME", c.server_name}};
        for (const auto& [name, value] : variables)
            if (value)
                setenv(name, value, 1);
        const char* refusal = change_refusal(c.form_session);
        EXPECT_EQ(refusal == nullptr, c.allowed)
            << c.method << " origin " << (c.origin ? c.origin : "-") << " referer " << (c.referer ? c.referer : "-")
            << " host " << (c.host ? c.host : "-") << ": " << (refusal ? refusal : "allowed");
    }
}

} // namespace
