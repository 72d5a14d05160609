#include "Platform/Network/Url.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

TEST(Url, ShowsNeitherCredentialsNorQueryNorFragment) {
    const struct {
        const char* text;
        const char* scheme;
        const char* shown;
    } cases[] = {
        {"http://user:pa55@127.0.0.1:8080/ingest?token=s3cr3t#part", "http",
         "http://127.0.0.1:8080/ingest"},
        {"https://relay.example/in", "https", "https://relay.example/in"},
        {"HTTPS://Relay.example/in", "HTTPS", "https://Relay.example/in"},
        {"ftp://x", "ftp", "ftp://x/"},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->text(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->shown(), c.shown) << c.text;
    }
}

TEST(Url, RefusesWhatIsNoUrl) {
    for (const char* text : {"", "x", "x y", "http://x y/", "://x", "relay.example/in"})
        EXPECT_FALSE(Url::parse(text)) << text;
}

} // namespace
} // namespace kr
