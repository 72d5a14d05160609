#pragma once

#include "support/ThreadNamespace.h"

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kr::test {

// Everything a program prints until it ends; a failed run fails the test.
std::string runToEnd(const std::vector<std::string>& argv);

// This thread in a network namespace of its own, its loopback up and given
// the addresses named (standing in for the machine's addresses on the local
// network), until the object goes; the programs it starts meanwhile run there.
class PrivateNetwork {
public:
    explicit PrivateNetwork(const std::vector<std::string>& loopbackAddresses = {});
    bool entered() const { return network_.entered(); }

private:
    ThreadNamespace network_;
};

// The local addresses ("127.0.0.1:47490", "*:9000") that the process listens
// on, as ss prints them: TCP or UDP.
enum class Transport { tcp, udp };
std::set<std::string> listeningAddresses(pid_t pid, Transport transport);

} // namespace kr::test
