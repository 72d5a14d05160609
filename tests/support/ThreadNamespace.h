#pragma once

#include <filesystem>

namespace kr::test {

// The calling thread in a new namespace of one kind (CLONE_NEWNET,
// CLONE_NEWNS) until the object goes, when it goes back to its own with its
// working folder; the programs it starts meanwhile inherit the new one.
// Threads it starts meanwhile stay there, and keep a mount namespace from
// being left. Entering needs CAP_SYS_ADMIN.
class ThreadNamespace {
public:
    explicit ThreadNamespace(int kind);
    ~ThreadNamespace();
    ThreadNamespace(const ThreadNamespace&) = delete;
    ThreadNamespace& operator=(const ThreadNamespace&) = delete;

    bool entered() const { return entered_; }

private:
    int kind_;
    int home_;
    std::filesystem::path folder_;
    bool entered_ = false;
};

} // namespace kr::test
