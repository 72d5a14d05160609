/*
 * Moves the calling thread into a new namespace and back, using a descriptor of the old one that
 * stays open meanwhile.
 */
#include "support/ThreadNamespace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace kr::test {

namespace {

const char* procName(int kind) {
    return kind == CLONE_NEWNS ? "mnt" : "net";
}

} // namespace

// home_ is opened before unshare, since afterwards the same path would name the new namespace. It
// goes through thread-self because unshare moves only the calling thread.
ThreadNamespace::ThreadNamespace(int kind)
    : kind_(kind), home_(::open(("/proc/thread-self/ns/" + std::string(procName(kind))).c_str(),
                                O_RDONLY | O_CLOEXEC)),
      folder_(std::filesystem::current_path()) {
    entered_ = home_ >= 0 && ::unshare(kind) == 0;
}

ThreadNamespace::~ThreadNamespace() {
    if (entered_) {
        EXPECT_EQ(::setns(home_, kind_), 0) << "this thread is still in the namespace";
        // Going back to a mount namespace moves the thread to its root folder.
        std::error_code ignored;
        std::filesystem::current_path(folder_, ignored);
    }
    if (home_ >= 0) ::close(home_);
}

} // namespace kr::test
