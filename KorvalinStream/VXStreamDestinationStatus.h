/*
 * A plain value holding what one destination says about itself at one moment: its health, its
 * listeners, traffic counters and optional network details. Equality covers every field, so two
 * snapshots can be compared whole.
 */
#pragma once

#include "KorvalinStream/VXStreamListener.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// What one destination reports to the sender.
struct VXStreamDestinationStatus {
    // The destination's overall state; unavailable and failed carry a message.
    struct Health {
        enum class Case { off, starting, ready, unavailable, failed };
        Case kind = Case::off;
        std::string message;

        // These three leave the message empty, so two values of the same case made here compare
        // equal.
        static Health off() { return {Case::off, {}}; }
        static Health starting() { return {Case::starting, {}}; }
        static Health ready() { return {Case::ready, {}}; }
        static Health unavailable(std::string message) {
            return {Case::unavailable, std::move(message)};
        }
        static Health failed(std::string message) { return {Case::failed, std::move(message)}; }

        // The message counts too: failed("a") and failed("b") are different states although their
        // kind is the same.
        bool operator==(const Health&) const = default;
    };

    std::string id;
    Health health;
    std::vector<VXStreamListener> listeners;
    int64_t bytesSent = 0;
    int64_t queueDrops = 0;
    std::optional<uint16_t> loopbackPort;
    bool networkDenied = false;
    std::optional<std::string> nearbyFailure;
    std::optional<std::string> advertisedName;

    bool operator==(const VXStreamDestinationStatus&) const = default;
};

} // namespace kr
