/*
 * Builds one fixed greeting for tests, so that a test states only the sid and, where it matters,
 * the application and device names; the strings are taken by value and moved into the result.
 */
#pragma once

#include "KorvalinStream/VXStreamHello.h"

#include <string>

namespace kr::test {

// The greeting of a "korvalin-mac" station on Linux.
inline VXStream::Hello stationHello(std::string sid, std::string appName = "Korvalin",
                                    std::string device = "Studio") {
    return {.app = "korvalin-mac",
            .an = std::move(appName),
            .kind = "output",
            .dev = std::move(device),
            .sid = std::move(sid),
            .codec = "pcm16",
            .ch = 2,
            .rate = 48000,
            .frames = 480,
            .tref = "out",
            .latNs = 0,
            .idx = 0,
            .os = "linux"};
}

} // namespace kr::test
