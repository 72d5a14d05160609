/*
 * Pins down how DiagRequest::parse turns raw bytes into a method and a target, or into nothing. A
 * table of exact inputs fixes the rules for spaces, line ends and UTF-8. Cut-off and random inputs
 * then check that parsing returns at all and that an accepted method is well formed.
 */
#include "Diag/DiagRequest.h"

#include <gtest/gtest.h>
#include <optional>
#include <random>

namespace kr {
namespace {

struct RequestCase {
    std::string bytes;
    // nullopt means parse must refuse the bytes; it equals no parsed request, not even one with
    // empty fields.
    std::optional<DiagRequest> expected;
};

TEST(DiagRequest, ReadsMethodAndTargetFromTheRequestLineOnly) {
    using R = DiagRequest;
    // The entry with a NUL passes its length, 16, because a plain literal would end at the NUL and
    // leave "GET /".
    const std::vector<RequestCase> cases = {
        {"GET /state HTTP/1.1\r\nHost: localhost\r\n\r\n", R{"GET", "/state"}},
        {"GET /stream", R{"GET", "/stream"}},                         // no line end at all
        {"\r\nGET / HTTP/1.1\r\n\r\n", R{"GET", "/"}},                // an empty line first
        {"  GET   /state?x=1  HTTP/1.1\r\n", R{"GET", "/state?x=1"}}, // runs of spaces
        {"get /\r\n", R{"get", "/"}},
        {"POST /state HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", R{"POST", "/state"}},
        {"GET /caf\xC3\xA9 HTTP/1.1\r\n", R{"GET", "/caf\xC3\xA9"}},
        {"GET /a\nHost: x\r\n", R{"GET", "/a\nHost:"}}, // a bare LF ends nothing
        {"GET\r\n/ HTTP/1.1\r\n", std::nullopt},        // the target is on the next line
        {"GET", std::nullopt},
        {"GET\t/state", std::nullopt}, // only spaces separate
        {"\r\n", std::nullopt},
        {"\r\n\r\n", std::nullopt},
        {"", std::nullopt},
        {"   \r\nGET / HTTP/1.1", std::nullopt}, // a blank, not empty, first line
        {"GET /\xFF HTTP/1.1\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nX: \xC3\r\n", std::nullopt}, // bad UTF-8 anywhere refuses
        {std::string("GET /\0x HTTP/1.1", 16), R{"GET", std::string("/\0x", 3)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiagRequest::parse(c.bytes), c.expected) << c.bytes;
}

TEST(DiagRequest, GarbageAndTruncatedRequestsNeverCrash) {
    const std::string valid = "GET /state HTTP/1.1\r\nHost: 127.0.0.1:9080\r\nAccept: */*\r\n\r\n";
    // Cuts run from the empty string to the whole request; results are dropped, since only
    // returning matters.
    for (size_t cut = 0; cut <= valid.size(); ++cut)
        (void)DiagRequest::parse(std::string_view(valid).substr(0, cut));

    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<size_t> length(0, 4096);
    const std::string alphabet = "GET /\r\n \xC3\xA9\xF0\x9F";
    for (int round = 0; round < 2000; ++round) {
        // Odd rounds keep the drawn length, 0 to 4096; even rounds fold it to 0 to 63, so 100
        // becomes 36.
        std::string bytes(length(random) % (round % 2 ? 4097 : 64), '\0');
        for (auto& b : bytes)
            b = round % 3 ? alphabet[byte(random) % alphabet.size()]
                          : static_cast<char>(byte(random));
        if (const auto request = DiagRequest::parse(bytes)) {
            EXPECT_FALSE(request->method.empty());
            EXPECT_EQ(request->method.find(' '), std::string::npos);
        }
    }
}

} // namespace
} // namespace kr
